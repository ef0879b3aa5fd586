#include "QMTransferState.h"

#include "QMCurlOption.h"
#include "QMSecrets.h"
#include "QMValueList.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <locale>
#include <vector>

thread_local int g_http_response_code = 0;
thread_local std::string g_http_response_headers;
thread_local QMCurlTrace g_curl_trace;
thread_local std::map<std::string, std::string> g_http_custom_headers;
thread_local QMServerSettings g_proxy_settings;
thread_local std::map<std::string, std::shared_ptr<QMCurlOption>> g_curl_options;
thread_local QMTransferInfo g_curl_info;
thread_local std::map<std::string, std::string> g_smtp_headers;

namespace {

// Bytes 0x20 to 0x7F show as themselves, every other byte as ".".
char Printable(char byte) {
    const unsigned char c = static_cast<unsigned char>(byte);
    return c >= 0x20 && c <= 0x7F ? byte : '.';
}

bool IsCRLF(const char* data, std::size_t size, std::size_t i) {
    return i + 1 < size && data[i] == '\r' && data[i + 1] == '\n';
}

const char* LabelOf(curl_infotype type) {
    switch (type) {
        case CURLINFO_HEADER_IN: return "<= Recv header";
        case CURLINFO_HEADER_OUT: return "=> Send header";
        case CURLINFO_DATA_IN: return "<= Recv data";
        case CURLINFO_DATA_OUT: return "=> Send data";
        case CURLINFO_SSL_DATA_IN: return "<= Recv SSL data";
        case CURLINFO_SSL_DATA_OUT: return "=> Send SSL data";
        default: return nullptr;
    }
}

// An SMTP (or POP3) login begins with the command "AUTH".
bool StartsLogin(const char* data, std::size_t size) {
    static const char kAuth[] = "auth ";
    if (size < 5) return false;
    for (std::size_t i = 0; i < 5; ++i) {
        if (std::tolower(static_cast<unsigned char>(data[i])) != kAuth[i]) return false;
    }
    return true;
}

// Every line of `data` masked whole, its line end kept.
std::string MaskedLines(const char* data, std::size_t size) {
    std::string out;
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = start;
        while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
        out += MaskSecret(std::string(data + start, end - start));
        std::size_t next = end;
        while (next < size && (data[next] == '\r' || data[next] == '\n')) ++next;
        out.append(data + end, next - end);
        start = next;
    }
    return out;
}

}  // namespace

bool InitCurlThreadLocals() noexcept {
    // Naming one member builds them all: they are defined together in this file.
    static_cast<void>(g_http_response_headers.size());
    return true;
}

void QMCurlTrace::Clear() noexcept {
    std::string().swap(text);  // a large trace gives its memory back
    inLogin = false;
    dataShown = 0;
    dataLeftOut = 0;
}

void QMCurlTrace::BeginTransfer() noexcept {
    dataShown = 0;
    dataLeftOut = 0;
}

void QMCurlTrace::EndTransfer() {
    if (dataLeftOut != 0) {
        text += "== Info: " + std::to_string(dataLeftOut) + " bytes of data left out of the trace\n";
    }
    BeginTransfer();
}

void QMCurlTrace::Append(curl_infotype type, const char* data, std::size_t size) {
    if (type == CURLINFO_TEXT) {
        text += "== Info: ";
        text += MaskAddressPasswords(std::string(data, size));
        return;
    }
    const char* label = LabelOf(type);
    if (label == nullptr) return;
    if (type == CURLINFO_HEADER_OUT) {
        const std::string masked = inLogin ? MaskedLines(data, size) : MaskCredentialHeaders(data, size);
        if (StartsLogin(data, size)) inLogin = true;
        AppendDump(label, masked.size(), masked.data(), masked.size());
    } else if (type == CURLINFO_HEADER_IN) {
        // "334" asks for the next line of the login; any other answer ends it.
        if (inLogin && !(size >= 3 && std::equal(data, data + 3, "334"))) inLogin = false;
        AppendDump(label, size, data, size);
    } else {
        // Data: only what is left of this transfer's budget is shown.
        if (dataShown >= kDataLimit) {
            dataLeftOut += size;
            return;
        }
        const std::size_t shown = std::min(size, kDataLimit - dataShown);
        dataShown += shown;
        dataLeftOut += size - shown;
        AppendDump(label, size, data, shown);
    }
}

// The heading with the event's size, then lines of at most 64 bytes of the first `shown` bytes,
// each with the offset of its first byte; a CR LF pair ends a line and is never shown.
void QMCurlTrace::AppendDump(const char* label, std::size_t size, const char* data, std::size_t shown) {
    char digits[24];
    text.reserve(text.size() + 48 + shown + (shown / 64 + 1) * 8);
    text += label;
    text += ", ";
    text.append(digits, std::to_chars(digits, digits + sizeof digits, size).ptr);
    text += " bytes (";
    if (size != 0) {
        text += "0x";
        text.append(digits, std::to_chars(digits, digits + sizeof digits, size, 16).ptr);
    } else {
        text += "00";
    }
    text += ")\r";
    std::size_t i = 0;
    while (i < shown) {
        char* const offsetEnd = std::to_chars(digits, digits + sizeof digits, i, 16).ptr;
        const std::size_t offsetLength = std::size_t(offsetEnd - digits);
        if (offsetLength < 4) text.append(4 - offsetLength, '0');
        text.append(digits, offsetEnd);
        text += ": ";
        // Up to 64 bytes, ended early by a CR LF pair, which is skipped and never shown.
        const std::size_t lineEnd = std::min(shown, i + 64);
        std::size_t end = i;
        while (end < lineEnd && !IsCRLF(data, shown, end)) ++end;
        const std::size_t start = text.size();
        text.append(data + i, end - i);
        for (std::size_t k = start; k < text.size(); ++k) text[k] = Printable(text[k]);
        const bool pairEnded = end < lineEnd;
        const bool fullLine = end - i == 64;
        i = pairEnded ? end + 2 : end;
        if (!pairEnded && fullLine && IsCRLF(data, shown, i)) i += 2;
        text += '\r';
    }
}

int CurlTraceCallback(CURL*, curl_infotype type, char* data, std::size_t size, void*) noexcept {
    try {
        g_curl_trace.Append(type, data, size);
    } catch (...) {
        // A trace that cannot grow loses this event; the transfer goes on.
    }
    return 0;
}

namespace {

enum class InfoKind { kLong, kDouble, kOffT, kString, kAddress, kSList, kCertInfo, kSocket, kPointer };

struct InfoItem {
    const char* name;
    CURLINFO info;
    InfoKind kind;
};

// The protocol item is deprecated in favour of the scheme, but solutions still ask for it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
const InfoItem kInfoItems[] = {
    {"CURLINFO_EFFECTIVE_METHOD", CURLINFO_EFFECTIVE_METHOD, InfoKind::kString},
    {"CURLINFO_EFFECTIVE_URL", CURLINFO_EFFECTIVE_URL, InfoKind::kAddress},
    {"CURLINFO_RESPONSE_CODE", CURLINFO_RESPONSE_CODE, InfoKind::kLong},
    {"CURLINFO_REFERER", CURLINFO_REFERER, InfoKind::kAddress},
    {"CURLINFO_HTTP_CONNECTCODE", CURLINFO_HTTP_CONNECTCODE, InfoKind::kLong},
    {"CURLINFO_HTTP_VERSION", CURLINFO_HTTP_VERSION, InfoKind::kLong},
    {"CURLINFO_FILETIME", CURLINFO_FILETIME, InfoKind::kLong},
    {"CURLINFO_FILETIME_T", CURLINFO_FILETIME_T, InfoKind::kOffT},
    {"CURLINFO_TOTAL_TIME", CURLINFO_TOTAL_TIME, InfoKind::kDouble},
    {"CURLINFO_TOTAL_TIME_T", CURLINFO_TOTAL_TIME_T, InfoKind::kOffT},
    {"CURLINFO_NAMELOOKUP_TIME", CURLINFO_NAMELOOKUP_TIME, InfoKind::kDouble},
    {"CURLINFO_NAMELOOKUP_TIME_T", CURLINFO_NAMELOOKUP_TIME_T, InfoKind::kOffT},
    {"CURLINFO_CONNECT_TIME", CURLINFO_CONNECT_TIME, InfoKind::kDouble},
    {"CURLINFO_CONNECT_TIME_T", CURLINFO_CONNECT_TIME_T, InfoKind::kOffT},
    {"CURLINFO_APPCONNECT_TIME", CURLINFO_APPCONNECT_TIME, InfoKind::kDouble},
    {"CURLINFO_APPCONNECT_TIME_T", CURLINFO_APPCONNECT_TIME_T, InfoKind::kOffT},
    {"CURLINFO_PRETRANSFER_TIME", CURLINFO_PRETRANSFER_TIME, InfoKind::kDouble},
    {"CURLINFO_PRETRANSFER_TIME_T", CURLINFO_PRETRANSFER_TIME_T, InfoKind::kOffT},
    {"CURLINFO_STARTTRANSFER_TIME", CURLINFO_STARTTRANSFER_TIME, InfoKind::kDouble},
    {"CURLINFO_STARTTRANSFER_TIME_T", CURLINFO_STARTTRANSFER_TIME_T, InfoKind::kOffT},
    {"CURLINFO_REDIRECT_TIME", CURLINFO_REDIRECT_TIME, InfoKind::kDouble},
    {"CURLINFO_REDIRECT_TIME_T", CURLINFO_REDIRECT_TIME_T, InfoKind::kOffT},
    {"CURLINFO_REDIRECT_COUNT", CURLINFO_REDIRECT_COUNT, InfoKind::kLong},
    {"CURLINFO_REDIRECT_URL", CURLINFO_REDIRECT_URL, InfoKind::kAddress},
    {"CURLINFO_SIZE_UPLOAD_T", CURLINFO_SIZE_UPLOAD_T, InfoKind::kOffT},
    {"CURLINFO_SIZE_DOWNLOAD_T", CURLINFO_SIZE_DOWNLOAD_T, InfoKind::kOffT},
    {"CURLINFO_SPEED_DOWNLOAD_T", CURLINFO_SPEED_DOWNLOAD_T, InfoKind::kOffT},
    {"CURLINFO_SPEED_UPLOAD_T", CURLINFO_SPEED_UPLOAD_T, InfoKind::kOffT},
    {"CURLINFO_HEADER_SIZE", CURLINFO_HEADER_SIZE, InfoKind::kLong},
    {"CURLINFO_REQUEST_SIZE", CURLINFO_REQUEST_SIZE, InfoKind::kLong},
    {"CURLINFO_SSL_VERIFYRESULT", CURLINFO_SSL_VERIFYRESULT, InfoKind::kLong},
    {"CURLINFO_PROXY_ERROR", CURLINFO_PROXY_ERROR, InfoKind::kLong},
    {"CURLINFO_PROXY_SSL_VERIFYRESULT", CURLINFO_PROXY_SSL_VERIFYRESULT, InfoKind::kLong},
    {"CURLINFO_SSL_ENGINES", CURLINFO_SSL_ENGINES, InfoKind::kSList},
    {"CURLINFO_CONTENT_LENGTH_DOWNLOAD_T", CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, InfoKind::kOffT},
    {"CURLINFO_CONTENT_LENGTH_UPLOAD_T", CURLINFO_CONTENT_LENGTH_UPLOAD_T, InfoKind::kOffT},
    {"CURLINFO_CONTENT_TYPE", CURLINFO_CONTENT_TYPE, InfoKind::kString},
    {"CURLINFO_RETRY_AFTER", CURLINFO_RETRY_AFTER, InfoKind::kOffT},
    {"CURLINFO_PRIVATE", CURLINFO_PRIVATE, InfoKind::kString},
    {"CURLINFO_HTTPAUTH_AVAIL", CURLINFO_HTTPAUTH_AVAIL, InfoKind::kLong},
    {"CURLINFO_PROXYAUTH_AVAIL", CURLINFO_PROXYAUTH_AVAIL, InfoKind::kLong},
    {"CURLINFO_OS_ERRNO", CURLINFO_OS_ERRNO, InfoKind::kLong},
    {"CURLINFO_NUM_CONNECTS", CURLINFO_NUM_CONNECTS, InfoKind::kLong},
    {"CURLINFO_PRIMARY_IP", CURLINFO_PRIMARY_IP, InfoKind::kString},
    {"CURLINFO_PRIMARY_PORT", CURLINFO_PRIMARY_PORT, InfoKind::kLong},
    {"CURLINFO_LOCAL_IP", CURLINFO_LOCAL_IP, InfoKind::kString},
    {"CURLINFO_LOCAL_PORT", CURLINFO_LOCAL_PORT, InfoKind::kLong},
    {"CURLINFO_COOKIELIST", CURLINFO_COOKIELIST, InfoKind::kSList},
    {"CURLINFO_ACTIVESOCKET", CURLINFO_ACTIVESOCKET, InfoKind::kSocket},
    {"CURLINFO_FTP_ENTRY_PATH", CURLINFO_FTP_ENTRY_PATH, InfoKind::kString},
    {"CURLINFO_CERTINFO", CURLINFO_CERTINFO, InfoKind::kCertInfo},
    {"CURLINFO_TLS_SSL_PTR", CURLINFO_TLS_SSL_PTR, InfoKind::kPointer},
    {"CURLINFO_CONDITION_UNMET", CURLINFO_CONDITION_UNMET, InfoKind::kLong},
    {"CURLINFO_RTSP_SESSION_ID", CURLINFO_RTSP_SESSION_ID, InfoKind::kString},
    {"CURLINFO_RTSP_CLIENT_CSEQ", CURLINFO_RTSP_CLIENT_CSEQ, InfoKind::kLong},
    {"CURLINFO_RTSP_SERVER_CSEQ", CURLINFO_RTSP_SERVER_CSEQ, InfoKind::kLong},
    {"CURLINFO_RTSP_CSEQ_RECV", CURLINFO_RTSP_CSEQ_RECV, InfoKind::kLong},
    {"CURLINFO_PROTOCOL", CURLINFO_PROTOCOL, InfoKind::kLong},
    {"CURLINFO_SCHEME", CURLINFO_SCHEME, InfoKind::kString},
};
#pragma GCC diagnostic pop

// Numbers are written as the classic locale writes them, whatever locale the host process runs
// in: plain decimal digits, and fixed six decimals for seconds.
template <class Number>
std::string Classic(Number value) {
    char digits[32];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, written.ptr);
}

std::string FixedSix(double value) {
    char digits[400];  // the largest double has 309 digits before the point
    const std::to_chars_result written =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    return std::string(digits, written.ptr);
}

std::string InfoLong(CURL* handle, CURLINFO info) {
    long value = 0;
    return curl_easy_getinfo(handle, info, &value) == CURLE_OK ? Classic(value) : std::string();
}

std::string InfoDouble(CURL* handle, CURLINFO info) {
    double value = 0;
    if (curl_easy_getinfo(handle, info, &value) != CURLE_OK) return std::string();
    return value == 0 ? std::string("0") : FixedSix(value);
}

std::string InfoOffT(CURL* handle, CURLINFO info) {
    curl_off_t value = 0;
    return curl_easy_getinfo(handle, info, &value) == CURLE_OK ? Classic(value) : std::string();
}

std::string InfoString(CURL* handle, CURLINFO info) {
    char* value = nullptr;
    if (curl_easy_getinfo(handle, info, &value) != CURLE_OK || value == nullptr) return std::string();
    return value;
}

struct SListFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

std::string InfoSList(CURL* handle, CURLINFO info) {
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(handle, info, &raw) != CURLE_OK) return std::string();
    std::unique_ptr<curl_slist, SListFree> list(raw);
    std::string text;
    for (const curl_slist* item = list.get(); item != nullptr; item = item->next) {
        text += item->data;
        text += '\n';
    }
    return text;
}

std::string InfoCertInfo(CURL* handle, CURLINFO info) {
    curl_certinfo* certificates = nullptr;
    if (curl_easy_getinfo(handle, info, &certificates) != CURLE_OK || certificates == nullptr) return std::string();
    std::string text;
    for (int i = 0; i < certificates->num_of_certs; ++i) {
        for (const curl_slist* line = certificates->certinfo[i]; line != nullptr; line = line->next) {
            text += line->data;
            text += '\n';
        }
    }
    return text;
}

std::string InfoSocket(CURL* handle, CURLINFO info) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, info, &socket) != CURLE_OK) return std::string();
    return Classic(static_cast<long>(socket));
}

std::string InfoText(CURL* handle, const InfoItem& item) {
    switch (item.kind) {
        case InfoKind::kLong: return InfoLong(handle, item.info);
        case InfoKind::kDouble: return InfoDouble(handle, item.info);
        case InfoKind::kOffT: return InfoOffT(handle, item.info);
        case InfoKind::kString: return InfoString(handle, item.info);
        case InfoKind::kAddress: return MaskAddressPasswords(InfoString(handle, item.info));
        case InfoKind::kSList: return InfoSList(handle, item.info);
        case InfoKind::kCertInfo: return InfoCertInfo(handle, item.info);
        case InfoKind::kSocket: return InfoSocket(handle, item.info);
        case InfoKind::kPointer: return "3";
    }
    return std::string();
}

}  // namespace

long CollectInfo(CURL* handle) {
    QMTransferInfo collected;
    collected.values_.reserve(std::size(kInfoItems));
    for (const InfoItem& item : kInfoItems) collected.values_.push_back(InfoText(handle, item));
    g_curl_info.swap(collected);
    return std::strtol(g_curl_info.Text("CURLINFO_RESPONSE_CODE").c_str(), nullptr, 10);
}

std::string QMTransferInfo::Text(const std::string& name) const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (name == kInfoItems[i].name) return values_[i];
    }
    return std::string();
}

std::vector<std::pair<std::string, std::string>> QMTransferInfo::Items() const {
    std::vector<std::pair<std::string, std::string>> items;
    items.reserve(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i) items.emplace_back(kInfoItems[i].name, values_[i]);
    return items;
}

std::string FindResponseHeader(const std::string& headers, const std::string& name) {
    std::string lines;
    lines.reserve(headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (headers[i] == '\r' && i + 1 < headers.size() && headers[i + 1] == '\n') continue;
        lines += headers[i];
    }
    const QMValueList<std::string> list(lines, "\n", false, false);
    const std::string prefix = name + ": ";
    const std::locale locale;
    std::string found;
    bool first = true;
    for (const std::string& line : list.values) {
        if (line.size() < prefix.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < prefix.size() && same; ++i) {
            same = std::toupper(line[i], locale) == std::toupper(prefix[i], locale);
        }
        if (!same) continue;
        if (!first) found += '\r';
        found.append(line, prefix.size(), std::string::npos);
        first = false;
    }
    return found;
}
