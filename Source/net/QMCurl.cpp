#include "QMCurl.h"

#include "QMASCII.h"
#include "QMCurlCallbacks.h"
#include "QMErrorCodes.h"
#include "QMFrame.h"
#include "QMRequestBody.h"

#include <Poco/URI.h>

#include <pwd.h>
#include <unistd.h>

#include <mutex>
#include <optional>

namespace {

// libcurl's global state is set up once per process; a failed set-up is tried again.
void InitialiseLibcurlOnce() {
    static std::mutex mutex;
    static bool initialised = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (initialised) return;
    const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK) throw QMCurl_Exception(code);
    initialised = true;
}

// HTTP functions speak HTTP alone, for the request and for redirects, so that an address
// such as file:// never reads or writes local files.
const char* ProtocolsOf(QMCurlMethod method) {
    switch (method) {
        case QMCurlMethod::FTP_UPLOAD:
        case QMCurlMethod::FTP_DELETE: return "ftp,ftps,sftp";
        default: return "http,https";
    }
}

// The known-hosts file SFTP host keys are checked against unless a user option names another:
// the one OpenSSH uses for the user the host runs as.  Without a home folder nothing is known, so
// every key is refused.
std::string DefaultKnownHostsFile() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return "/dev/null";
    }
    return std::string(found->pw_dir) + "/.ssh/known_hosts";
}

// The path of an SFTP "rm" command: absolute as the URL names it (a path beginning "/~/" is
// taken from the home folder, as libcurl takes it for transfers), in double quotes with quotes
// and backslashes escaped, so that blanks and quotes stay part of the name.
std::string QuotedSftpPath(const std::string& path) {
    std::string plain = path;
    if (plain.compare(0, 3, "/~/") == 0) plain.erase(0, 3);
    std::string quoted = "\"";
    for (const char c : plain) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

bool BreaksHeaderLine(const std::string& text) noexcept { return text.find_first_of("\r\n") != std::string::npos; }

std::string QMCurl::Escaped(const std::string& text) const {
    const QMOwned<char, curl_free> escaped(curl_easy_escape(handle.get(), text.data(), static_cast<int>(text.size())));
    if (!escaped) throw std::bad_alloc();
    return escaped.get();
}

QMCurl::QMCurl() { Init(); }

QMCurl::QMCurl(const std::string& url_, QMCurlMethod method_, const std::string& filename_,
               const std::string& username_, const std::string& password_, const std::string& parameters_,
               const std::vector<char>& uploadData_) {
    Init();
    url = url_;
    method = method_;
    filename = filename_;
    uploadData = uploadData_;
    username = username_;
    password = password_;
    parameters = parameters_;
    SetCredentials();
    EasySetOpt(CURLOPT_HEADERDATA, &headerBuffer);
    EasySetOpt(CURLOPT_HEADERFUNCTION, &HeaderCallback);
    if (method == QMCurlMethod::PATCH) {
        EasySetOpt(CURLOPT_CUSTOMREQUEST, "PATCH");
    } else if (method == QMCurlMethod::POST) {
        EasySetOpt(CURLOPT_POST, 1L);
    }
    SetPostData();
    SetProxy(g_proxy_settings);
    SetCustomHeaders(g_http_custom_headers);
    SetProgress();
    EasySetOpt(CURLOPT_USERAGENT, kUserAgent);
    // No connection outlives the request: its handle ends with it.  FTP's is closed only then,
    // so that the server's goodbye (221) does not replace the transfer's own code (226).
    if (method != QMCurlMethod::FTP_UPLOAD && method != QMCurlMethod::FTP_DELETE) {
        EasySetOpt(CURLOPT_FORBID_REUSE, 1L);
    }
    EasySetOpt(CURLOPT_PROTOCOLS_STR, ProtocolsOf(method));
    EasySetOpt(CURLOPT_REDIR_PROTOCOLS_STR, ProtocolsOf(method));
    // The response-header text and the trace keep the HTTP/1.1 form unless a user option asks.
    EasySetOpt(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // libcurl checks no SFTP host key unless it is given a known-hosts file: without one a
    // stranger's server would be sent the password.
    if (method == QMCurlMethod::FTP_UPLOAD || method == QMCurlMethod::FTP_DELETE) {
        EasySetOpt(CURLOPT_SSH_KNOWNHOSTS, DefaultKnownHostsFile().c_str());
    }
    ApplyOptions(g_curl_options);
}

QMCurl::~QMCurl() {
    file.reset();
    if (publishOutcome_) {
        g_last_error = static_cast<fmx::errcode>(lastError);
        g_http_response_code = responseCode;
        g_http_response_headers = std::move(responseHeaders);
        g_http_custom_headers.clear();
    }
    handle.reset();
    form.reset();
}

void QMCurl::StopWhen(std::function<bool()> check) {
    stopped_ = std::move(check);
    EasySetOpt(CURLOPT_XFERINFOFUNCTION, &StopCallback);
    EasySetOpt(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    // No progress window: the callback only asks whether to go on.
    EasySetOpt(CURLOPT_NOPROGRESS, 0L);
}

int QMCurl::StopCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    try {
        return static_cast<QMCurl*>(self)->stopped_() ? 1 : 0;
    } catch (...) {
        return 1;
    }
}

void QMCurl::Init() {
    InitialiseLibcurlOnce();
    handle.reset(curl_easy_init());
    if (!handle) throw std::bad_alloc();
    EasySetOpt(CURLOPT_SSL_VERIFYPEER, 1L);
    EasySetOpt(CURLOPT_SSL_VERIFYHOST, 2L);
    EasySetOpt(CURLOPT_DEBUGFUNCTION, &CurlTraceCallback);
    EasySetOpt(CURLOPT_VERBOSE, 1L);
    g_curl_trace.Clear();
    headerBuffer.clear();
    bodyBuffer.clear();
    // libcurl's own defaults would read the host's standard input and write its output.
    RestoreReadDefaults();
    ReceiveIntoMemory();
}

void QMCurl::RestoreReadDefaults() {
    EasySetOpt(CURLOPT_READFUNCTION, &ReadMemoryCallback);
    EasySetOpt(CURLOPT_READDATA, &cursor);
}

void QMCurl::SetCredentials() {
    if (username.empty()) return;
    EasySetOpt(CURLOPT_USERNAME, username.c_str());
    EasySetOpt(CURLOPT_PASSWORD, password.c_str());
    EasySetOpt(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
}

void QMCurl::SetPostData() {
    if (method != QMCurlMethod::POST && parameters.empty()) return;
    if (!parameters.empty() && parameters[0] == '@') {
        parameters.erase(0, 1);
        postFileData = ReadBodyFile(parameters);
        const curl_off_t size = static_cast<curl_off_t>(postFileData.size());
        postFileData.push_back('\0');  // nothing reads past the body, not even a text reader
        EasySetOpt(CURLOPT_POSTFIELDS, postFileData.data());
        EasySetOpt(CURLOPT_POSTFIELDSIZE_LARGE, size);
        postFieldsAvailable_ = postFieldsSize_ = size;
    } else if (parameters.find("=@") == std::string::npos) {
        const curl_off_t size = static_cast<curl_off_t>(parameters.size());
        EasySetOpt(CURLOPT_POSTFIELDS, parameters.c_str());
        EasySetOpt(CURLOPT_POSTFIELDSIZE_LARGE, size);
        postFieldsAvailable_ = postFieldsSize_ = size;
    } else {
        form = MultipartForm(handle.get(), parameters);
        EasySetOpt(CURLOPT_MIMEPOST, form.get());
    }
}

void QMCurl::SetProgress() {
    lastError = curl_easy_setopt(handle.get(), CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    if (lastError != CURLE_OK && lastError != CURLE_UNKNOWN_OPTION) throw QMCurl_Exception(lastError);
    EasySetOpt(CURLOPT_NOPROGRESS, 1L);
}

void QMCurl::ReceiveIntoMemory() {
    EasySetOpt(CURLOPT_WRITEFUNCTION, &BodyCallback);
    EasySetOpt(CURLOPT_WRITEDATA, &bodyBuffer);
}

void QMCurl::SetUploadFile() {
    curl_off_t size = 0;
    file = OpenUploadSource(filename, size);
    EasySetOpt(CURLOPT_READFUNCTION, &FileReadCallback);
    EasySetOpt(CURLOPT_READDATA, file.get());
    EasySetOpt(CURLOPT_SEEKFUNCTION, &FileSeekCallback);
    EasySetOpt(CURLOPT_SEEKDATA, file.get());
    EasySetOpt(CURLOPT_INFILESIZE_LARGE, size);
}

void QMCurl::SetUploadMemory() {
    EasySetOpt(CURLOPT_READFUNCTION, &ReadMemoryCallback);
    cursor.start = cursor.position = uploadData.data();
    cursor.left = uploadData.size();
    EasySetOpt(CURLOPT_READDATA, &cursor);
    EasySetOpt(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(uploadData.size()));
    EasySetOpt(CURLOPT_SEEKFUNCTION, &SeekMemoryCallback);
    EasySetOpt(CURLOPT_SEEKDATA, &cursor);
}

void QMCurl::Perform() {
    g_curl_trace.BeginTransfer();
    const CURLcode code = curl_easy_perform(handle.get());
    try {
        g_curl_trace.EndTransfer();
    } catch (const std::bad_alloc&) {
        // The trace only loses its closing line.
    }
    lastError = code;
    if (code != CURLE_OK) throw QMCurl_Exception(code);
    responseCode = static_cast<int>(CollectInfo(handle.get()));
    responseHeaders = std::move(headerBuffer);
    headerBuffer.clear();
    result = std::move(bodyBuffer);
    bodyBuffer.clear();
}

std::vector<char> QMCurl::Download() {
    try {
        std::optional<QMDownloadFile> target;
        if (!filename.empty()) {
            target.emplace(filename);
            EasySetOpt(CURLOPT_WRITEFUNCTION, &FileWriteCallback);
            EasySetOpt(CURLOPT_WRITEDATA, target->Sink());
        } else {
            ReceiveIntoMemory();
        }
        EasySetOpt(CURLOPT_URL, url.c_str());
        // A body that cannot be kept makes no successful transfer: the information stays.
        QMTransferInfo previousInfo;
        if (target) previousInfo = g_curl_info;
        Perform();
        if (target) {
            const int code = target->Commit();
            if (code != 0) {
                g_curl_info.swap(previousInfo);
                throw QMCurl_Exception(code);
            }
        }
    } catch (const QMCurl_Exception& e) {
        // A failed request has no response, no header text and no body.
        lastError = e.Code();
        responseCode = 0;
        responseHeaders.clear();
        result.clear();
    }
    return std::move(result);
}

std::vector<char> QMCurl::HttpPut() { return Upload(); }

std::vector<char> QMCurl::Transfer(const std::function<void()>& work) {
    try {
        work();
    } catch (const QMCurl_Exception& e) {
        lastError = e.Code();
    }
    return std::move(result);
}

std::vector<char> QMCurl::Upload() {
    return Transfer([this] {
        ReceiveIntoMemory();
        EasySetOpt(CURLOPT_UPLOAD, 1L);
        EasySetOpt(CURLOPT_URL, url.c_str());
        if (!filename.empty()) {
            SetUploadFile();
        } else {
            SetUploadMemory();
        }
        Perform();
    });
}

std::vector<char> QMCurl::HttpDelete() {
    return Transfer([this] {
        ReceiveIntoMemory();
        EasySetOpt(CURLOPT_CUSTOMREQUEST, "DELETE");
        EasySetOpt(CURLOPT_URL, url.c_str());
        Perform();
    });
}

std::vector<char> QMCurl::FtpDelete() {
    const Poco::URI address(url);
    const std::string scheme = address.getScheme();
    const std::string path = address.getPath();
    return Transfer([&] {
        ReceiveIntoMemory();
        // A decoded line break would end the command and send the rest as one of its own, a 0
        // byte would cut the name short: neither names a file to remove.
        if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            throw QMCurl_Exception(QMError::kURLPathRefused);
        }
        std::string command;
        if (EqualsIgnoringASCIICase(scheme, "sftp")) {
            // An SFTP path is absolute: without its "/" it would name a file in the home folder.
            command = "rm " + QuotedSftpPath(path);
        } else {
            command = "dele " + (path.empty() ? path : path.substr(1));
        }
        curl_slist* commands = curl_slist_append(nullptr, command.c_str());
        if (commands == nullptr) throw std::bad_alloc();
        quoteList.reset(commands);
        EasySetOpt(CURLOPT_QUOTE, quoteList.get());
        const std::string server = scheme + "://" + address.getAuthority();
        EasySetOpt(CURLOPT_URL, server.c_str());
        Perform();
    });
}
