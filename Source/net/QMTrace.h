// The trace of a request's transfers, as QM_CurlTrace shows it: libcurl's debug events, with
// credentials masked and data cut to a budget.
#ifndef QM_TRACE_H
#define QM_TRACE_H

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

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

    const std::string& Text() const noexcept { return text_; }

   private:
    void AppendDump(const char* label, std::size_t size, const char* data, std::size_t shown);

    std::string text_;
    // Between a mail login's AUTH command and the server's last answer to it, every line sent is
    // a credential (a user name, a password, a challenge's response) and is masked whole.
    bool inLogin_ = false;
    std::size_t dataShown_ = 0;
    std::uint64_t dataLeftOut_ = 0;
};

// The libcurl debug function of every request: appends to the performing thread's trace.
int CurlTraceCallback(CURL* handle, curl_infotype type, char* data, std::size_t size, void* userData) noexcept;

#endif  // QM_TRACE_H
