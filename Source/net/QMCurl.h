// One network transfer over libcurl's easy interface: the handle, what goes
// out, what comes back and the outcome, which the object publishes to the
// thread it ends on (error code, response code, response-header text).
#ifndef QM_CURL_H
#define QM_CURL_H

#include "QMCurlCallbacks.h"
#include "QMFreeWith.h"
#include "QMRequestBody.h"
#include "QMTransferState.h"

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

class QMCurlOption;

// The user agent of every request, also named by the mail header X-Mailer.
inline constexpr char kUserAgent[] = "libcurl-agent-quillmate-plugin/5.0.0";

// A libcurl result code or one of the request's own codes; the request keeps it as its error.
class QMCurl_Exception : public std::runtime_error {
   public:
    explicit QMCurl_Exception(int code) : std::runtime_error("QMCurl_Exception"), code_(code) {}
    virtual int Code() const { return code_; }

   private:
    int code_;
};

// Whether a header name or value holds a CR or LF, which would end its line and start another.
bool BreaksHeaderLine(const std::string& text) noexcept;

enum class QMCurlMethod : int { DELETE = 0, GET = 1, POST = 2, PUT = 3, PATCH = 4, FTP_UPLOAD = 5, FTP_DELETE = 6 };

class QMCurl {
   public:
    // The defaults of every request only (the mail session starts from here).
    QMCurl();
    // A whole request with the calling thread's proxy, custom headers and libcurl options.
    // Throws QMCurl_Exception (an option libcurl refuses, a body part that cannot be read),
    // std::bad_alloc, std::ios_base::failure for a body file ("@path") that cannot be read, and
    // QMPlugin_Exception(kNotARegularFile) for a body or form file that is no regular file.
    QMCurl(const std::string& url, QMCurlMethod method, const std::string& filename, const std::string& username,
           const std::string& password, const std::string& parameters, const std::vector<char>& uploadData);
    // Publishes the outcome to the thread it ends on and empties that thread's custom headers.
    ~QMCurl();
    QMCurl(const QMCurl&) = delete;
    QMCurl& operator=(const QMCurl&) = delete;

    // Each runs one transfer and answers the body; a failure is kept as the request's error and
    // answers no bytes.
    std::vector<char> Download();  // GET, POST and PATCH, into memory or into `filename`
    std::vector<char> HttpPut();
    std::vector<char> Upload();  // `filename`, or the upload data when there is no file name
    std::vector<char> HttpDelete();
    std::vector<char> FtpUpload() { return Upload(); }
    // Removes the remote file the URL's path names ("dele" over FTP and FTPS, "rm" over SFTP).
    // A URL that does not parse throws the parser's exception.
    std::vector<char> FtpDelete();

    // Ends the transfer (error 42) once `stopped` answers true; asked while the transfer runs,
    // about once a second at least.  Work of the plug-in's own uses it to end with shutdown.
    void StopWhen(std::function<bool()> stopped);
    // Whether the object publishes its outcome to the thread it ends on (it does unless told
    // otherwise): a request handed to another thread publishes nothing until that thread sends
    // it, so that whichever thread ends it unsent keeps its own state.
    void PublishOutcome(bool publish) noexcept { publishOutcome_ = publish; }

    int LastError() const noexcept { return lastError; }
    int ResponseCode() const noexcept { return responseCode; }
    const std::string& ResponseHeaders() const noexcept { return responseHeaders; }

   protected:
    void Init();
    // Passes one option with exactly the type libcurl reads for it; a refusal throws.
    template <class Value>
    void EasySetOpt(CURLoption option, Value value) {
        static_assert(std::is_same<Value, long>::value || std::is_pointer<Value>::value ||
                          std::is_same<Value, std::nullptr_t>::value,
                      "libcurl reads long, curl_off_t or a pointer");
        lastError = curl_easy_setopt(handle.get(), option, value);
        if (lastError != CURLE_OK) throw QMCurl_Exception(lastError);
    }
    void SetCredentials();
    void SetPostData();
    void SetProxy(const QMServerSettings& proxy);
    std::string Escaped(const std::string& text) const;
    void SetCustomHeaders(const std::map<std::string, std::string>& headers);
    void SetProgress();
    void ApplyOptions(const std::map<std::string, std::shared_ptr<QMCurlOption>>& options);
    void SetUploadFile();
    void SetUploadMemory();
    void ReceiveIntoMemory();
    // libcurl reads the (empty) memory cursor again, as after Init: nothing a finished upload
    // pointed it at is read by a later transfer on the handle.
    void RestoreReadDefaults();
    void Perform();
    // Runs the work of one method: a failure is kept as the request's error instead of thrown;
    // answers the body (none after a failure).
    std::vector<char> Transfer(const std::function<void()>& work);
    CURL* Handle() const noexcept { return handle.get(); }
    static int StopCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept;

    using SListFree = QMFreeWith<curl_slist_free_all>;

    // Declared before the handle so that the handle is cleaned up first.
    QMMimeForm form;
    std::unique_ptr<curl_slist, SListFree> headerList;
    std::unique_ptr<curl_slist, SListFree> quoteList;
    QMUploadSource file;
    QMOwned<CURL, curl_easy_cleanup> handle;

    std::string url;
    std::string username;
    std::string password;
    QMCurlMethod method = QMCurlMethod::GET;
    std::string filename;
    std::vector<char> uploadData;
    QMUploadCursor cursor;
    std::string parameters;
    std::vector<char> postFileData;  // one 0 byte after the body, not counted
    // What libcurl may read through its post-fields pointer, and the size it was told to read
    // (-1: up to the first 0 byte); a larger size is refused.
    curl_off_t postFieldsAvailable_ = -1;
    curl_off_t postFieldsSize_ = -1;
    std::string headerBuffer;
    std::vector<char> bodyBuffer;
    std::vector<char> result;
    int responseCode = 0;
    std::string responseHeaders;
    int lastError = 0;
    std::function<bool()> stopped_;
    // False while a derived object's construction fails (an object that was never whole
    // publishes nothing when it ends), and while a request waits for the thread that sends it.
    bool publishOutcome_ = true;
};

#endif  // QM_CURL_H
