#include "QMXMLEntityLoader.h"

#include "QMXMLMessages.h"

#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

thread_local QMExternalLoadScope* t_loads = nullptr;

struct URIFree {
    void operator()(xmlURIPtr uri) const { xmlFreeURI(uri); }
};
struct CharFree {
    void operator()(char* text) const { xmlFree(text); }
};

enum class Where { kLocal, kRelative, kElsewhere };

// The local path a URL names: a file: URI (unescaped) or an absolute path.
Where LocalPath(const char* url, std::string& path) {
    if (strncasecmp(url, "file:", 5) == 0) {
        const std::unique_ptr<xmlURI, URIFree> uri(xmlParseURI(url));
        if (!uri || uri->path == nullptr || uri->path[0] != '/') return Where::kElsewhere;
        if (uri->server != nullptr && *uri->server != '\0' && strcasecmp(uri->server, "localhost") != 0) {
            return Where::kElsewhere;
        }
        path = uri->path;
        return Where::kLocal;
    }
    if (url[0] == '/') {
        path = url;
        return Where::kLocal;
    }
    // A scheme ("http:", "ftp:", ...) comes before any slash.
    const std::size_t colon = std::strcspn(url, ":/");
    if (url[colon] == ':') return Where::kElsewhere;
    return Where::kRelative;
}

void Refuse(const char* url, const char* reason) {
    std::string message = "I/O warning : failed to load external entity \"";
    try {
        message += url;
        message += '"';
        if (reason != nullptr) {
            message += ": ";
            message += reason;
        }
        message += '\n';
    } catch (...) {
    }
    GatherXMLText(message.data(), message.size());
    NoteFailedLoad();
}

// OpenRegularFile, of a path libxml2 may have handed on escaped (it opens files itself so).
int OpenReferencedFile(const std::string& path) {
    int fd = OpenRegularFile(path.c_str());
    if (fd < 0 && errno == ENOENT && path.find('%') != std::string::npos) {
        const std::unique_ptr<char, CharFree> unescaped(xmlURIUnescapeString(path.c_str(), 0, nullptr));
        if (unescaped) fd = OpenRegularFile(unescaped.get());
    }
    return fd;
}

xmlParserInputPtr LoadExternal(const char* url, const char* /*id*/, xmlParserCtxtPtr context) {
    if (url == nullptr) return nullptr;
    if (CurrentExternalLoads() == QMExternalLoads::kNone) {
        Refuse(url, "XML given as text loads no external entity");
        return nullptr;
    }
    std::string path;
    switch (LocalPath(url, path)) {
        case Where::kLocal: break;
        case Where::kRelative: Refuse(url, "relative URI refused, it has no base"); return nullptr;
        case Where::kElsewhere: Refuse(url, "only local files are read"); return nullptr;
    }
    const int fd = OpenReferencedFile(path);
    if (fd < 0) {
        Refuse(url, errno == EINVAL || errno == EISDIR ? "not a regular file" : nullptr);
        return nullptr;
    }
    // The buffer closes the descriptor when it is freed.
    xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateFd(fd, XML_CHAR_ENCODING_NONE);
    if (buffer == nullptr) {
        ::close(fd);
        Refuse(url, nullptr);
        return nullptr;
    }
    xmlParserInputPtr input = xmlNewIOInputStream(context, buffer, XML_CHAR_ENCODING_NONE);
    if (input == nullptr) {
        xmlFreeParserInputBuffer(buffer);
        Refuse(url, nullptr);
        return nullptr;
    }
    // What references inside the loaded text resolve against.
    input->filename = reinterpret_cast<const char*>(xmlStrdup(BAD_CAST url));
    return input;
}

}  // namespace

int OpenRegularFile(const char* path) noexcept {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    const int error = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (error == 0) return fd;
    ::close(fd);
    errno = error;
    return -1;
}

void NoteFailedLoad() noexcept {
    for (QMExternalLoadScope* scope = t_loads; scope != nullptr; scope = scope->outer_) scope->failed_ = true;
}

QMExternalLoadScope::QMExternalLoadScope(QMExternalLoads loads) noexcept : loads_(loads), outer_(t_loads) {
    t_loads = this;
}

QMExternalLoadScope::~QMExternalLoadScope() { t_loads = outer_; }

QMExternalLoads CurrentExternalLoads() noexcept { return t_loads != nullptr ? t_loads->loads_ : QMExternalLoads::kNone; }

void InstallSafeEntityLoader() { xmlSetExternalEntityLoader(LoadExternal); }
