/*
 * Defines the variables that hold one thread's network settings and last results, so that requests
 * on different threads do not share them. FindResponseHeader works only on the text it is given,
 * cutting it into lines and gathering the matching values.
 */
#include "QMTransferState.h"

#include "QMASCII.h"
#include "QMCurlOption.h"
#include "QMValueList.h"


thread_local int g_http_response_code = 0;
thread_local std::string g_http_response_headers;
thread_local QMCurlTrace g_curl_trace;
thread_local std::map<std::string, std::string> g_http_custom_headers;
thread_local QMServerSettings g_proxy_settings;
thread_local std::map<std::string, std::shared_ptr<QMCurlOption>> g_curl_options;
thread_local QMTransferInfo g_curl_info;
thread_local std::map<std::string, std::string> g_smtp_headers;

bool InitCurlThreadLocals() noexcept {
    // Naming one member builds them all: they are defined together in this file.
    static_cast<void>(g_http_response_headers.size());
    return true;
}

std::string FindResponseHeader(const std::string& headers, const std::string& name) {
    std::string lines;
    lines.reserve(headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // Only the CR of a CR LF pair is dropped; a lone CR stays part of its line.
        if (headers[i] == '\r' && i + 1 < headers.size() && headers[i + 1] == '\n') continue;
        lines += headers[i];
    }
    const QMValueList<std::string> list(lines, "\n", false, false);
    const std::string prefix = name + ": ";
    std::string found;
    bool first = true;
    for (const std::string& line : list.values) {
        if (!StartsWithIgnoringASCIICase(line, prefix)) continue;
        // A flag decides, not found.empty(), so an empty first value still counts: "" and "b" give
        // "\rb".
        if (!first) found += '\r';
        found.append(line, prefix.size(), std::string::npos);
        first = false;
    }
    return found;
}
