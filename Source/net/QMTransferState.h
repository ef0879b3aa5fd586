// Per-thread state of the network functions: the settings earlier calls made
// for the next requests, the results of the last request, the trace of its
// transfer and the transfer information of the last successful transfer.
#ifndef QM_TRANSFER_STATE_H
#define QM_TRANSFER_STATE_H

#include "QMTrace.h"
#include "QMTransferInfo.h"

#include <curl/curl.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QMCurlOption;

// A server (or proxy) and the credentials for it.
struct QMServerSettings {
    std::string host;
    std::string port;
    std::string username;
    std::string password;
};

// The response code of the last request object that ended on this thread.
extern thread_local int g_http_response_code;
// Every header line of every response of that request's transfer, as received.
extern thread_local std::string g_http_response_headers;
extern thread_local QMCurlTrace g_curl_trace;
// Header name to value, sent with the next request object built on this thread only.
extern thread_local std::map<std::string, std::string> g_http_custom_headers;
// The proxy of every whole request built on this thread.
extern thread_local QMServerSettings g_proxy_settings;
// libcurl options for every later request, keyed by the name as the user typed it.
extern thread_local std::map<std::string, std::shared_ptr<QMCurlOption>> g_curl_options;
// The information of the last successful transfer performed on this thread.
extern thread_local QMTransferInfo g_curl_info;
// Extra mail header name to value for the next mail message.
extern thread_local std::map<std::string, std::string> g_smtp_headers;

// Builds the calling thread's transfer state on its first call (later calls do nothing) and
// answers true: state that publishes into it is built after it, and so destroyed before it.
bool InitCurlThreadLocals() noexcept;

// The value of every line of `headers` named `name` (compared ignoring case), joined with CR.
std::string FindResponseHeader(const std::string& headers, const std::string& name);

#endif  // QM_TRANSFER_STATE_H
