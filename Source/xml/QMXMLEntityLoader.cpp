/*
 * Decides, for each external entity libxml2 asks for, whether the calling thread may load it, and
 * opens it as a local file if so. The permission comes from the innermost QMExternalLoadScope on
 * the thread; LoadExternal checks it first, then sorts the URL with LocalPath, then opens the
 * file. Whatever is turned down with a message goes through Refuse, which gathers the text and
 * marks the open scopes as failed.
 */
#include "QMXMLEntityLoader.h"

#include "QMFileRead.h"
#include "QMXMLMessages.h"
#include "QMXMLOwned.h"

#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The innermost open scope of this thread; the others hang behind it through outer_.
thread_local QMExternalLoadScope* g_loads = nullptr;

enum class Where { kLocal, kRelative, kElsewhere };

// The local path a URL names: a file: URI (unescaped) or an absolute path.
Where LocalPath(const char* url, std::string& path) {
    if (strncasecmp(url, "file:", 5) == 0) {
        const QMXMLURI uri(xmlParseURI(url));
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
    // An append that runs out of memory leaves the message cut short; it is still gathered and the
    // load still noted.
    GatherXMLText(message.data(), message.size());
    NoteFailedLoad();
}

// The frame's OpenRegularFile, of a path libxml2 may have handed on escaped (it opens files
// itself so): 0 or the errno value.
int OpenReferencedFile(const std::string& path, QMFileDescriptor& file) {
    // The path is tried as it stands first, so a file whose real name contains "%20" is preferred
    // to the one its unescaped form names.
    const int code = OpenRegularFile(path, file);
    if (code != ENOENT || path.find('%') == std::string::npos) return code;
    const QMOwned<char, QMXMLFree> unescaped(xmlURIUnescapeString(path.c_str(), 0, nullptr));
    return unescaped ? OpenRegularFile(unescaped.get(), file) : code;
}

xmlParserInputPtr LoadExternal(const char* url, const char* /*id*/, xmlParserCtxtPtr context) {
    if (url == nullptr) return nullptr;
    // Tested before the URL is looked at, so that even an absolute path is refused here.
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
    QMFileDescriptor file;
    const int code = OpenReferencedFile(path, file);
    if (code != 0) {
        Refuse(url, code == kNotARegularFile ? "not a regular file" : nullptr);
        return nullptr;
    }
    xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateFd(file.get(), XML_CHAR_ENCODING_NONE);
    if (buffer == nullptr) {
        Refuse(url, nullptr);
        return nullptr;
    }
    // The buffer closes the descriptor when it is freed.
    file.Release();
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

void NoteFailedLoad() noexcept {
    for (QMExternalLoadScope* scope = g_loads; scope != nullptr; scope = scope->outer_) scope->failed_ = true;
}

// The destructor puts outer_ back as the innermost scope, so scopes must end in the reverse of the
// order they began, on the thread that opened them.
QMExternalLoadScope::QMExternalLoadScope(QMExternalLoads loads) noexcept : loads_(loads), outer_(g_loads) {
    g_loads = this;
}

QMExternalLoadScope::~QMExternalLoadScope() { g_loads = outer_; }

QMExternalLoads CurrentExternalLoads() noexcept { return g_loads != nullptr ? g_loads->loads_ : QMExternalLoads::kNone; }

void InstallSafeEntityLoader() { xmlSetExternalEntityLoader(LoadExternal); }
