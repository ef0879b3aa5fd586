// Per-thread state of the network functions: the settings earlier calls made
// for the next requests, the results of the last request, the trace of its
// transfer and the transfer information of the last successful transfer.
#ifndef QM_TRANSFER_STATE_H
#define QM_TRANSFER_STATE_H

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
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

// libcurl's debug output of the transfers since the last request object was built on the thread.
// Informational and header events are kept whole; of the data of one transfer only the first
// kDataLimit bytes are shown, followed by a line that says how many were left out.
class QMCurlTrace {
   public:
    static constexpr std::size_t kDataLimit = 1024 * 1024;

    void Clear() noexcept;
    // The data budget is per transfer.
    void BeginTransfer() noexcept;
    void EndTransfer();
    // One libcurl debug event (informational text, header or data).
    void Append(curl_infotype type, const char* data, std::size_t size);

    const std::string& Text() const noexcept { return text; }

   private:
    void AppendDump(const char* label, std::size_t size, const char* data, std::size_t shown);

    std::string text;
    // Between a mail login's AUTH command and the server's last answer to it, every line sent is
    // a credential (a user name, a password, a challenge's response) and is masked whole.
    bool inLogin = false;
    std::size_t dataShown = 0;
    std::uint64_t dataLeftOut = 0;
};

// The libcurl debug function of every request: appends to the performing thread's trace.
int CurlTraceCallback(CURL* handle, curl_infotype type, char* data, std::size_t size, void* userData) noexcept;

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
// The information texts of one finished transfer, one for each item libcurl is asked for (by
// the item's name, such as "CURLINFO_RESPONSE_CODE"); none before the first transfer.
class QMTransferInfo {
   public:
    // The item's text; "" for a name that is no item, or when nothing was collected.
    std::string Text(const std::string& name) const;
    // Every item as (name, text), in the order libcurl is asked for them; none when nothing was
    // collected.
    std::vector<std::pair<std::string, std::string>> Items() const;
    void swap(QMTransferInfo& other) noexcept { values_.swap(other.values_); }

   private:
    friend long CollectInfo(CURL* handle);
    std::vector<std::string> values_;  // in the order of the item table
};

// The information of the last successful transfer performed on this thread.
extern thread_local QMTransferInfo g_curl_info;
// Extra mail header name to value for the next mail message.
extern thread_local std::map<std::string, std::string> g_smtp_headers;

// Builds the calling thread's transfer state on its first call (later calls do nothing) and
// answers true: state that publishes into it is built after it, and so destroyed before it.
bool InitCurlThreadLocals() noexcept;

// Replaces the thread's transfer information with that of `handle`'s finished transfer and
// answers its response code.  A query libcurl refuses leaves its text empty.
long CollectInfo(CURL* handle);

// The value of every line of `headers` named `name` (compared ignoring case), joined with CR.
std::string FindResponseHeader(const std::string& headers, const std::string& name);

#endif  // QM_TRANSFER_STATE_H
