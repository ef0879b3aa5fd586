#include "QMRequestBody.h"

#include "QMCurl.h"
#include "QMErrorCodes.h"
#include "QMFileHelpers.h"
#include "QMFileRead.h"
#include "QMFrame.h"

#include <sys/stat.h>

#include <cerrno>
#include <ios>
#include <new>

namespace {

// A file part of a form is checked as a body file is: a regular file this process can open.
void CheckFormFile(const std::string& path) {
    QMFileDescriptor file;
    const int code = OpenRegularFile(path, file);
    if (code == kNotARegularFile) throw QMPlugin_Exception(kNotARegularFile);
    if (code != 0) throw QMCurl_Exception(CURLE_READ_ERROR);
}

}  // namespace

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

QMMimeForm MultipartForm(CURL* handle, const std::string& parameters) {
    QMMimeForm form(curl_mime_init(handle));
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
    return form;
}

QMUploadSource OpenUploadSource(const std::string& path, curl_off_t& size) {
    // Opened without waiting (a FIFO would block the host thread until a writer came), and
    // taken only when it is a regular file.
    QMFileDescriptor descriptor;
    struct stat status {};
    const int opened = OpenRegularFile(path, descriptor, &status);
    if (opened == ENOENT || opened == ENOTDIR || opened == kNotARegularFile) throw QMCurl_Exception(QMError::kUploadSourceMissing);
    if (opened != 0) throw QMCurl_Exception(opened);
    QMUploadSource file(::fdopen(descriptor.get(), "rb"));
    if (!file) throw QMCurl_Exception(FailureErrno());
    descriptor.Release();
    size = static_cast<curl_off_t>(status.st_size);
    return file;
}
