#include "QMXSLT.h"

#include "QMXMLSafety.h"
#include "QMXSLTLibrary.h"
#include "QMXSLTOutput.h"
#include "QMText.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxslt/imports.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

thread_local std::string g_xslt_errors;
thread_local fmx::errcode g_xslt_error = 0;

namespace {

// A piece of a message longer than this is cut.
const std::size_t kMessageBufferSize = 10240;
// What a stylesheet given as text is called in messages.
const char kStylesheetAddress[] = "<FileMaker::Text::XSLT>";

thread_local int g_message_scope_depth = 0;
// The output path of the transformation running on this thread.
thread_local const std::string* g_output_path = nullptr;

class OutputPathScope {
   public:
    explicit OutputPathScope(const std::string& path) : previous_(g_output_path) { g_output_path = &path; }
    ~OutputPathScope() { g_output_path = previous_; }
    OutputPathScope(const OutputPathScope&) = delete;
    OutputPathScope& operator=(const OutputPathScope&) = delete;

   private:
    const std::string* previous_;
};

// 0 when the folder of `path` exists, otherwise the errno value.  libxslt would create a missing
// folder for the output it is told of.
int OutputFolderError(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// How many of the first `length` bytes of a cut message to keep so that no UTF-8 character is
// split: half a character would make the whole report fail as text.
std::size_t CutAtCharacter(const char* bytes, std::size_t length) {
    std::size_t lead = length;
    while (lead > 0 && length - lead < 4 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return length;
    const unsigned char first = static_cast<unsigned char>(bytes[lead - 1]);
    const std::size_t size = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return length - (lead - 1) < size ? lead - 1 : length;
}

struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct StylesheetFree {
    void operator()(xsltStylesheetPtr style) const { xsltFreeStylesheet(style); }
};
struct ContextFree {
    void operator()(xsltTransformContextPtr context) const { xsltFreeTransformContext(context); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// The parse options of every document and stylesheet of a transformation.
int TransformParseOptions() { return SafeParseOptions(XML_PARSE_HUGE | XML_PARSE_IGNORE_ENC); }

xmlDocPtr ParseText(const std::string& text, const char* address) {
    if (text.size() > std::size_t(INT_MAX)) {
        CollectXSLTError(nullptr, "document too large for the XML parser\n");
        return nullptr;
    }
    // Deep or large documents keep libxml2's "huge" mode unless they may declare entities.
    return xmlReadMemory(text.data(), int(text.size()), address, "UTF-8",
                         SafeParseOptionsFor(XML_PARSE_HUGE | XML_PARSE_IGNORE_ENC, text.data(), text.size()));
}

// Relative URIs of a stylesheet given as text resolve against `folder`: an xml:base on its
// xsl:stylesheet element, unless it carries one of its own.  A simplified stylesheet (a literal
// result element) gets none, as its attributes are copied into the result.
void SetStylesheetBase(xmlDocPtr doc, const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root == nullptr || root->ns == nullptr || !xmlStrEqual(root->ns->href, XSLT_NAMESPACE)) return;
    if (!xmlStrEqual(root->name, BAD_CAST "stylesheet") && !xmlStrEqual(root->name, BAD_CAST "transform")) return;
    if (xmlHasNsProp(root, BAD_CAST "base", XML_XML_NAMESPACE) != nullptr) return;
    std::string path = folder;
    if (path.back() != '/') path += '/';
    xmlChar* escaped = xmlURIEscapeStr(BAD_CAST path.c_str(), BAD_CAST "/");
    if (escaped == nullptr) throw std::bad_alloc();
    const std::string uri = std::string("file://") + reinterpret_cast<const char*>(escaped);
    xmlFree(escaped);
    xmlNodeSetBase(root, BAD_CAST uri.c_str());
}

}  // namespace

void CollectXSLTError(void* /*context*/, const char* format, ...) {
    char buffer[kMessageBufferSize];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (g_message_scope_depth == 0) {
        if (length > 0) std::fputs(buffer, stderr);
        return;
    }
    if (length < 0) {
        g_xslt_error = 7;
        return;
    }
    try {
        g_xslt_errors.append(buffer, CutAtCharacter(buffer, std::min(std::size_t(length), sizeof buffer - 1)));
    } catch (...) {
        std::fputs(buffer, stderr);
        g_xslt_error = 7;
    }
}

std::string ReportXMLErrors(const char* address) {
    std::string report;
    report.swap(g_xslt_errors);
    if (address != nullptr && *address != '\0') {
        report += "no result for ";
        report += address;
        report += '\n';
    }
    return report;
}

QMXSLTMessageScope::QMXSLTMessageScope() noexcept
    : previousContext_(xmlGenericErrorContext), previousHandler_(xmlGenericError) {
    xmlSetGenericErrorFunc(nullptr, CollectXSLTError);
    ++g_message_scope_depth;
}

QMXSLTMessageScope::~QMXSLTMessageScope() {
    --g_message_scope_depth;
    xmlSetGenericErrorFunc(previousContext_, previousHandler_);
}

bool InsideXSLTMessageScope() noexcept { return g_message_scope_depth > 0; }

bool IsXSLTOutputPath(const char* value) noexcept {
    return value != nullptr && g_output_path != nullptr && *g_output_path == value;
}

std::string ApplyXSLT(const std::string& xml, const std::string& stylesheet, const std::string& outputPath,
                      const std::string& address, QMXSLTAddress kind, const std::string& baseFolder, int& fileError) {
    fileError = 0;
    xmlResetLastError();
    g_xslt_error = 0;
    g_xslt_errors.clear();
    // No stylesheet, no job: a pair a solution leaves empty is not a failure to report.
    if (stylesheet.empty()) return std::string();
    if (!outputPath.empty()) {
        fileError = OutputFolderError(outputPath);
        if (fileError != 0) return std::string();
    }
    QMParserDefaultsGuard defaults;
    QMXSLTMessageScope messages;
    OutputPathScope outputScope(outputPath);
    const char* documentAddress = address.empty() ? nullptr : address.c_str();
    // A text handed to libxml2 as a URI would be escaped and refused beyond 1 MB.
    const char* documentURI = kind == QMXSLTAddress::kPath ? documentAddress : nullptr;
    std::string result;
    // Never without the preferences that keep transformations off the network.
    if (XSLTSecurityPrefs() == nullptr) throw std::runtime_error("XSLT is not started");

    std::string styleText = stylesheet;
    ConvertCRToLF(styleText);
    DocPtr styleDoc(ParseText(styleText, nullptr));
    std::unique_ptr<xsltStylesheet, StylesheetFree> style;
    if (styleDoc) {
        SetStylesheetBase(styleDoc.get(), baseFolder);
        style.reset(xsltParseStylesheetDoc(styleDoc.get()));
        if (style) {
            styleDoc.release();  // the stylesheet owns its document now
            xmlFree(const_cast<xmlChar*>(style->doc->URL));
            style->doc->URL = xmlStrdup(BAD_CAST kStylesheetAddress);
        }
    }
    if (!style) {
        result = ReportXMLErrors(documentAddress);
    } else {
        DocPtr doc(ParseText(xml, documentURI));
        std::unique_ptr<xsltTransformContext, ContextFree> context;
        if (doc) context.reset(xsltNewTransformContext(style.get(), doc.get()));
        if (!context) {
            result = ReportXMLErrors(documentAddress);
        } else {
            // Files that document() reads are bytes in the encoding they declare, not host text.
            xsltSetCtxtParseOptions(context.get(), TransformParseOptions() & ~XML_PARSE_IGNORE_ENC);
            xsltSetCtxtSecurityPrefs(XSLTSecurityPrefs(), context.get());
            // Relative hrefs of exsl:document resolve against the output file, as with xsltproc -o.
            const char* outputFile = outputPath.empty() ? nullptr : outputPath.c_str();
            DocPtr output(xsltApplyStylesheetUser(style.get(), doc.get(), nullptr, outputFile, nullptr, context.get()));
            if (!output || xmlGetLastError() != nullptr) {
                result = ReportXMLErrors(documentAddress);
            } else if (!outputPath.empty()) {
                fileError = SaveResultToFile(outputPath, output.get(), style.get());
            } else {
                result = SaveResultToText(output.get(), style.get());
            }
            output.reset();
            xmlResetLastError();
            context.reset();
        }
    }
    if (g_xslt_error != 0) throw std::exception();
    return result;
}
