#include "QMCurl.h"

#include "QMCurlOption.h"
#include "QMAtomicWrite.h"
#include "QMFileHelpers.h"
#include "QMFileRead.h"
#include "QMFrame.h"
#include "QMPlatform.h"
#include "QMHostCalls.h"
#include "QMText.h"

#include <Poco/String.h>
#include <Poco/URI.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ios>
#include <locale>
#include <mutex>
#include <optional>
#include <sstream>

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

size_t BodyCallback(char* data, size_t size, size_t count, void* buffer) noexcept {
    const size_t n = size * count;
    try {
        auto* bytes = static_cast<std::vector<char>*>(buffer);
        bytes->insert(bytes->end(), data, data + n);
        return n;
    } catch (...) {
        g_last_error = 7;
        return 0;  // libcurl ends the transfer with a write error
    }
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* buffer) noexcept {
    const size_t n = size * count;
    try {
        static_cast<std::string*>(buffer)->append(data, n);
        return n;
    } catch (...) {
        g_last_error = 7;
        return 0;
    }
}

size_t ReadMemoryCallback(char* destination, size_t size, size_t count, void* userData) noexcept {
    auto* cursor = static_cast<UploadCursor*>(userData);
    const size_t n = std::min(cursor->left, size * count);
    if (n != 0) std::memcpy(destination, cursor->position, n);
    cursor->position += n;
    cursor->left -= n;
    return n;
}

int SeekMemoryCallback(void* userData, curl_off_t offset, int origin) noexcept {
    auto* cursor = static_cast<UploadCursor*>(userData);
    if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    const size_t size = static_cast<size_t>(cursor->position + cursor->left - cursor->start);
    // Never past either end of the data.
    if (offset < 0 || static_cast<curl_off_t>(size) < offset) return CURL_SEEKFUNC_FAIL;
    cursor->position = cursor->start + offset;
    cursor->left = size - static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

size_t FileReadCallback(char* destination, size_t size, size_t count, void* userData) noexcept {
    std::FILE* file = static_cast<std::FILE*>(userData);
    const size_t n = std::fread(destination, size, count, file);
    if (n == 0 && std::ferror(file)) return CURL_READFUNC_ABORT;  // never a short body that looks whole
    return n;
}

int FileSeekCallback(void* userData, curl_off_t offset, int origin) noexcept {
    return fseeko(static_cast<std::FILE*>(userData), offset, origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

size_t FileWriteCallback(char* data, size_t size, size_t count, void* userData) noexcept {
    // Anything short of the whole block makes libcurl end the transfer with error 23.
    return static_cast<QMAtomicFile*>(userData)->TryWrite(data, size * count) ? size * count : 0;
}

// The transfer progress window, shared by every thread of the process.
std::mutex g_progress_mutex;
bool g_progress_dialog_shown = false;
std::optional<std::chrono::system_clock::time_point> g_progress_last_update;

std::wstring Megabytes(curl_off_t bytes) {
    std::wostringstream out;
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(1);
    out << static_cast<double>(bytes) / 1000000.0;
    return out.str();
}

int ProgressCallback(void*, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                     curl_off_t uploaded) noexcept {
    fmx::errcode answer = 0;
    try {
        std::lock_guard<std::mutex> lock(g_progress_mutex);
        const std::wstring label = downloadTotal > 0 ? L"Down" : L"Up";
        const curl_off_t total = downloadTotal > 0 ? downloadTotal : uploadTotal;
        const curl_off_t done = downloaded > 0 ? downloaded : uploaded;
        const bool finished = downloaded == downloadTotal;
        if (g_progress_dialog_shown) {
            const auto now = std::chrono::system_clock::now();
            if (finished || !g_progress_last_update ||
                std::chrono::duration_cast<std::chrono::microseconds>(now - *g_progress_last_update).count() > 200999) {
                const std::wstring text = label + L"loading... " + Megabytes(done) + L" MB" + L" of " + Megabytes(total) + L" MB";
                answer = UpdateProgressDialog(static_cast<long>(done + (finished ? 1 : 0)), text);
                g_progress_last_update = now;
            }
        } else if (!finished) {
            answer = OpenProgressDialog(label + L"load Progress", L"Starting " + label + L"load.", static_cast<long>(total));
        }
        g_progress_dialog_shown = !finished && answer == 0;
    } catch (...) {
        answer = 7;
    }
    g_last_error = answer;
    return answer;
}

// The bytes of a request body file.  Only regular files are read, opened without waiting: a FIFO,
// a device (/dev/stdin among them) or a folder is refused at once with the file functions' code,
// so the host thread never waits for a writer and never reads the host's input.
std::vector<char> ReadBodyFile(const std::string& path) {
    std::vector<char> bytes;
    const int code = ReadRegularFile(path, bytes);
    if (code == kNotARegularFile) throw QMPlugin_Exception(kNotARegularFile);
    if (code != 0) throw std::ios_base::failure("cannot read the body file " + path);
    return bytes;
}

// A file part of a form is checked as a body file is: a regular file this process can open.
void CheckFormFile(const std::string& path) {
    QMFileDescriptor file;
    const int code = OpenRegularFile(path, file);
    if (code == kNotARegularFile) throw QMPlugin_Exception(kNotARegularFile);
    if (code != 0) throw QMCurl_Exception(CURLE_READ_ERROR);
}

// Whether libcurl can parse `address` as a proxy address, reading it the way it does.
bool ParsesAsProxy(const std::string& address) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed) throw std::bad_alloc();
    return curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) ==
           CURLUE_OK;
}

// Text options naming a file that libcurl or its TLS and SSH libraries read during the transfer.
bool NamesFileToRead(CURLoption id) {
    switch (id) {
        case CURLOPT_COOKIEFILE:
        case CURLOPT_NETRC_FILE:
        case CURLOPT_CAINFO:
        case CURLOPT_CAPATH:
        case CURLOPT_ISSUERCERT:
        case CURLOPT_PROXY_ISSUERCERT:
        case CURLOPT_CRLFILE:
        case CURLOPT_SSLCERT:
        case CURLOPT_SSLKEY:
        case CURLOPT_SSH_PUBLIC_KEYFILE:
        case CURLOPT_SSH_PRIVATE_KEYFILE:
        case CURLOPT_SSH_KNOWNHOSTS: return true;
        default: return false;
    }
}

// Whether reading `path` through option `id` would read the host's standard input: libcurl
// reads cookies from it for "-", and names such as /dev/stdin lead to it for every option.
bool ReadsStandardInput(CURLoption id, const std::string& path) {
    if (id == CURLOPT_COOKIEFILE && path == "-") return true;
    struct stat input {};
    struct stat named {};
    return ::fstat(0, &input) == 0 && ::stat(path.c_str(), &named) == 0 && input.st_dev == named.st_dev &&
           input.st_ino == named.st_ino;
}

// The file of a download: written beside the target and moved over it only after a complete,
// successful transfer, so a failure leaves the old file as it was and no partial file behind.
// A device or a pipe is written into as it is.
class DownloadFile {
   public:
    // Throws QMCurl_Exception(23) when the target cannot be written.
    explicit DownloadFile(const std::string& path) : file(Open(path)) {}

    QMAtomicFile* Sink() const { return file.get(); }

    // Moves the complete file over the target; answers 0, or 23 when that fails.
    int Commit() {
        try {
            file->Commit();
            return 0;
        } catch (const QMPlugin_Exception&) {
            return CURLE_WRITE_ERROR;
        }
    }

   private:
    static std::unique_ptr<QMAtomicFile> Open(const std::string& path) {
        // A file the process may not write is refused as opening it would be.
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && (S_ISDIR(status.st_mode) || ::access(path.c_str(), W_OK) != 0))
            throw QMCurl_Exception(CURLE_WRITE_ERROR);
        try {
            return std::make_unique<QMAtomicFile>(path, SpecialTarget::kWriteInPlace);
        } catch (const QMPlugin_Exception&) {
            throw QMCurl_Exception(CURLE_WRITE_ERROR);
        }
    }

    std::unique_ptr<QMAtomicFile> file;
};

}  // namespace

bool BreaksHeaderLine(const std::string& text) noexcept { return text.find_first_of("\r\n") != std::string::npos; }

std::string QMCurl::Escaped(const std::string& text) const {
    std::unique_ptr<char, void (*)(void*)> escaped(
        curl_easy_escape(handle.get(), text.data(), static_cast<int>(text.size())), curl_free);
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
    if (publishOutcome) {
        g_last_error = static_cast<fmx::errcode>(lastError);
        g_http_response_code = responseCode;
        g_http_response_headers = std::move(responseHeaders);
        g_http_custom_headers.clear();
    }
    handle.reset();
    form.reset();
}

void QMCurl::StopWhen(std::function<bool()> check) {
    stopped = std::move(check);
    EasySetOpt(CURLOPT_XFERINFOFUNCTION, &StopCallback);
    EasySetOpt(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    // No progress window: the callback only asks whether to go on.
    EasySetOpt(CURLOPT_NOPROGRESS, 0L);
}

int QMCurl::StopCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    try {
        return static_cast<QMCurl*>(self)->stopped() ? 1 : 0;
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
        postFieldsAvailable = postFieldsSize = size;
    } else if (parameters.find("=@") == std::string::npos) {
        const curl_off_t size = static_cast<curl_off_t>(parameters.size());
        EasySetOpt(CURLOPT_POSTFIELDS, parameters.c_str());
        EasySetOpt(CURLOPT_POSTFIELDSIZE_LARGE, size);
        postFieldsAvailable = postFieldsSize = size;
    } else {
        form.reset(curl_mime_init(handle.get()));
        if (!form) throw std::bad_alloc();
        std::string::size_type pieceStart = 0;
        for (;;) {
            const std::string::size_type ampersand = parameters.find('&', pieceStart);
            const std::string piece = parameters.substr(pieceStart, ampersand - pieceStart);
            const std::string::size_type equals = piece.find('=');
            const std::string name = piece.substr(0, equals);
            std::string value;
            if (equals != std::string::npos) value = piece.substr(equals + 1, piece.find('=', equals + 1) - equals - 1);
            curl_mimepart* part = curl_mime_addpart(form.get());
            if (part == nullptr) throw std::bad_alloc();
            if (!value.empty() && value[0] == '@') {
                // A file part that cannot be read fails the request before anything is sent.
                const std::string path = value.substr(1);
                CheckFormFile(path);
                const CURLcode code = curl_mime_filedata(part, path.c_str());
                if (code != CURLE_OK) throw QMCurl_Exception(code);
            } else {
                const CURLcode code = curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED);
                if (code != CURLE_OK) throw QMCurl_Exception(code);
            }
            const CURLcode code = curl_mime_name(part, name.c_str());
            if (code != CURLE_OK) throw QMCurl_Exception(code);
            if (ampersand == std::string::npos) break;
            pieceStart = ampersand + 1;
        }
        EasySetOpt(CURLOPT_MIMEPOST, form.get());
    }
}

void QMCurl::SetProxy(const QMServerSettings& proxy) {
    std::string address = JoinNonEmpty(proxy.host, proxy.port, ":");
    if (address.empty()) return;
    // The credentials go into the proxy address, percent-escaped: libcurl decodes its separate
    // proxy user and password options again for every connection of a transfer (and a
    // challenge with connections not reused takes two), which would change a "%41" in them.
    if (!proxy.username.empty()) {
        std::string credentials = Escaped(proxy.username);
        if (!proxy.password.empty()) credentials += ":" + Escaped(proxy.password);
        const std::string::size_type scheme = address.find("://");
        std::string withCredentials = address;
        withCredentials.insert(scheme == std::string::npos ? 0 : scheme + 3, credentials + "@");
        // libcurl quotes an address it cannot parse in its trace: that one goes without them.
        if (ParsesAsProxy(withCredentials)) address = std::move(withCredentials);
    }
    EasySetOpt(CURLOPT_PROXY, address.c_str());
    EasySetOpt(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
}

void QMCurl::SetCustomHeaders(const std::map<std::string, std::string>& headers) {
    headerList.reset();
    for (const auto& header : headers) {
        if (header.first.empty()) continue;
        // A header that would break its line never goes out, nor does the request.
        if (BreaksHeaderLine(header.first) || BreaksHeaderLine(header.second)) {
            throw QMCurl_Exception(CURLE_BAD_FUNCTION_ARGUMENT);
        }
        // "Name;" is libcurl's form of a header with an empty value; "Name" alone would remove it.
        const std::string line = header.second.empty() ? header.first + ";" : header.first + ": " + header.second;
        curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
        if (grown == nullptr) throw std::bad_alloc();
        headerList.release();
        headerList.reset(grown);
    }
    if (headerList) EasySetOpt(CURLOPT_HTTPHEADER, headerList.get());
}

void QMCurl::SetProgress() {
    lastError = curl_easy_setopt(handle.get(), CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    if (lastError != CURLE_OK && lastError != CURLE_UNKNOWN_OPTION) throw QMCurl_Exception(lastError);
    EasySetOpt(CURLOPT_NOPROGRESS, 1L);
}

void QMCurl::ApplyOptions(const std::map<std::string, std::shared_ptr<QMCurlOption>>& options) {
    const auto checkPostFieldsSize = [this](curl_off_t size) {
        // libcurl reads that many bytes through the post-fields pointer.
        if (postFieldsAvailable >= 0 && size > postFieldsAvailable) throw QMCurl_Exception(CURLE_BAD_FUNCTION_ARGUMENT);
        postFieldsSize = size;
    };
    for (const auto& entry : options) {
        const QMCurlOption& option = *entry.second;
        const int type = option.Type();
        if (type != kCurlOptionText && type != kCurlOptionNumber && type != kCurlOptionLargeNumber &&
            type != kCurlOptionAuthMask) {
            continue;
        }
        const CURLoption id = static_cast<CURLoption>(QMCurlOption::OptionId(option.Name()));
        if (type == kCurlOptionText) {
            const std::string text = option.Text();
            if (id == CURLOPT_COPYPOSTFIELDS) {
                // libcurl copies the size it was told, or up to the first 0 byte.
                const curl_off_t copied =
                    postFieldsSize < 0 ? static_cast<curl_off_t>(std::strlen(text.c_str())) : postFieldsSize;
                if (copied > static_cast<curl_off_t>(text.size())) throw QMCurl_Exception(CURLE_BAD_FUNCTION_ARGUMENT);
                EasySetOpt(id, text.c_str());
                postFieldsAvailable = copied;
            } else {
                if (NamesFileToRead(id) && ReadsStandardInput(id, text)) {
                    throw QMCurl_Exception(CURLE_BAD_FUNCTION_ARGUMENT);
                }
                EasySetOpt(id, text.c_str());
            }
        } else if (type == kCurlOptionLargeNumber) {
            if (id == CURLOPT_POSTFIELDSIZE_LARGE) checkPostFieldsSize(option.LargeNumber());
            EasySetOpt(id, static_cast<curl_off_t>(option.LargeNumber()));
        } else {
            if (id == CURLOPT_POSTFIELDSIZE) checkPostFieldsSize(option.Number());
            EasySetOpt(id, static_cast<long>(option.Number()));
        }
    }
    // A server host has nobody to show progress to.
    if (!HostHasUserInterface()) EasySetOpt(CURLOPT_NOPROGRESS, 1L);
}

void QMCurl::ReceiveIntoMemory() {
    EasySetOpt(CURLOPT_WRITEFUNCTION, &BodyCallback);
    EasySetOpt(CURLOPT_WRITEDATA, &bodyBuffer);
}

void QMCurl::SetUploadFile() {
    // Opened without waiting (a FIFO would block the host thread until a writer came), and
    // taken only when it is a regular file.
    QMFileDescriptor descriptor;
    struct stat status {};
    const int opened = OpenRegularFile(filename, descriptor, &status);
    if (opened == ENOENT || opened == ENOTDIR || opened == kNotARegularFile) throw QMCurl_Exception(17);
    if (opened != 0) throw QMCurl_Exception(opened);
    file.reset(::fdopen(descriptor.get(), "rb"));
    if (!file) throw QMCurl_Exception(FailureErrno());
    descriptor.Release();
    EasySetOpt(CURLOPT_READFUNCTION, &FileReadCallback);
    EasySetOpt(CURLOPT_READDATA, file.get());
    EasySetOpt(CURLOPT_SEEKFUNCTION, &FileSeekCallback);
    EasySetOpt(CURLOPT_SEEKDATA, file.get());
    EasySetOpt(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(status.st_size));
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
        std::optional<DownloadFile> target;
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

std::vector<char> QMCurl::Upload() {
    try {
        ReceiveIntoMemory();
        EasySetOpt(CURLOPT_UPLOAD, 1L);
        EasySetOpt(CURLOPT_URL, url.c_str());
        if (!filename.empty()) {
            SetUploadFile();
        } else {
            SetUploadMemory();
        }
        Perform();
    } catch (const QMCurl_Exception& e) {
        lastError = e.Code();
    }
    return std::move(result);
}

std::vector<char> QMCurl::HttpDelete() {
    try {
        ReceiveIntoMemory();
        EasySetOpt(CURLOPT_CUSTOMREQUEST, "DELETE");
        EasySetOpt(CURLOPT_URL, url.c_str());
        Perform();
    } catch (const QMCurl_Exception& e) {
        lastError = e.Code();
    }
    return std::move(result);
}

std::vector<char> QMCurl::FtpDelete() {
    const Poco::URI address(url);
    const std::string scheme = address.getScheme();
    const std::string path = address.getPath();
    try {
        ReceiveIntoMemory();
        // A decoded line break would end the command and send the rest as one of its own, a 0
        // byte would cut the name short: neither names a file to remove.
        if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            throw QMCurl_Exception(CURLE_URL_MALFORMAT);
        }
        std::string command;
        if (Poco::icompare(scheme, "sftp") == 0) {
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
    } catch (const QMCurl_Exception& e) {
        lastError = e.Code();
    }
    return std::move(result);
}
