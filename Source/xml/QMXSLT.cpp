#include "QMXSLT.h"

#include "QMDeepStack.h"
#include "QMFreeWith.h"
#include "QMXMLEntityLoader.h"
#include "QMXMLMessages.h"
#include "QMXMLParse.h"
#include "QMXMLSafety.h"
#include "QMXSLTLibrary.h"
#include "QMXSLTOutput.h"
#include "QMXSLTRun.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <stdexcept>

namespace {

// Stylesheets as xsltproc reads them: entities substituted (under libxml2's guard against their
// amplification, as every parse of ours).
constexpr int kStylesheetOptions = XML_PARSE_NOENT;
// Documents as xsltproc reads them: entities substituted, default attributes completed, the
// external DTD of a file loaded.
constexpr int kDocumentOptions = XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_DTDLOAD;

using QMXSLTStylesheet = QMOwned<xsltStylesheet, xsltFreeStylesheet>;
using QMXSLTContext = QMOwned<xsltTransformContext, xsltFreeTransformContext>;

// 0 when the folder of `path` exists, otherwise the errno value.  libxslt would create a missing
// folder for the output it is told of.
int OutputFolderError(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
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
    std::string uri = FileURI(folder);
    if (uri.back() != '/') uri += '/';
    xmlNodeSetBase(root, BAD_CAST uri.c_str());
}

// The messages and the "no result" line; a message that could not be kept fails the job.
std::string Report(const QMXMLMessageScope& messages, const char* address) {
    if (messages.Lost()) throw std::exception();
    return ReportXMLErrors(address);
}

std::string Transform(const std::string& xml, const std::string& stylesheet, const std::string& outputPath,
                      const std::string& address, QMXSLTAddress kind, const std::string& baseFolder, int& fileError) {
    QMParserDefaultsGuard defaults;
    QMXMLMessageScope messages;
    // What the stylesheet reads (xsl:include, xsl:import, document(), its entities) comes from
    // regular files by absolute path, or relative to `baseFolder` through the xml:base below.
    QMExternalLoadScope loads(QMExternalLoads::kLocalFiles);
    const char* documentAddress = address.empty() ? nullptr : address.c_str();
    std::string result;
    // Never without the preferences that keep transformations off the network.
    if (XSLTSecurityPrefs() == nullptr) throw std::runtime_error("XSLT is not started");

    std::string styleText = stylesheet;
    NormaliseLineEnds(styleText);
    const QMXMLParseRequest styleRequest{kStylesheetOptions, QMExternalLoads::kLocalFiles};
    QMXSLTRun run(styleText, styleRequest);
    QMXMLDoc styleDoc = ParseHostXML(styleText, styleRequest);
    QMXSLTStylesheet style;
    if (styleDoc) {
        SetStylesheetBase(styleDoc.get(), baseFolder);
        style.reset(xsltParseStylesheetDoc(styleDoc.get()));
        if (style) {
            styleDoc.release();  // the stylesheet owns its document now
            xmlFree(const_cast<xmlChar*>(style->doc->URL));
            style->doc->URL = xmlStrdup(BAD_CAST kStylesheetAddress);
            QMXSLTRun::GuardDepth(style.get());
        }
    }
    if (!style) return Report(messages, documentAddress);

    // A file is what its relative references resolve against; text and containers load nothing.
    const bool file = kind == QMXSLTAddress::kPath && !baseFolder.empty();
    const std::string documentURI = file ? FileURI(address) : std::string();
    QMXMLParseRequest documentRequest{kDocumentOptions};
    documentRequest.declaredEncoding = kind == QMXSLTAddress::kPath;
    if (file) {
        documentRequest.loads = QMExternalLoads::kLocalFiles;
        documentRequest.url = documentURI.c_str();
    }
    QMXMLDoc doc = ParseHostXML(xml, documentRequest);
    QMXSLTContext context;
    if (doc) context.reset(xsltNewTransformContext(style.get(), doc.get()));
    if (!context) return Report(messages, documentAddress);

    run.Prepare(context.get());
    // Files that document() reads are read as xsltproc reads them, in the encoding they declare.
    xsltSetCtxtParseOptions(context.get(), SafeParseOptions(kDocumentOptions));
    xsltSetCtxtSecurityPrefs(XSLTSecurityPrefs(), context.get());
    // Relative hrefs of exsl:document resolve against the output file, as with xsltproc -o; as a
    // URI, so that what its path holds means itself.
    const std::string outputURI = outputPath.empty() ? std::string() : FileURI(outputPath);
    QMXMLDoc output(xsltApplyStylesheetUser(style.get(), doc.get(), nullptr,
                                            outputURI.empty() ? nullptr : outputURI.c_str(), nullptr, context.get()));
    // A result made while libxml2 holds an error, or without a file it was to read, is no success.
    if (!output || xmlGetLastError() != nullptr || loads.Failed()) {
        result = Report(messages, documentAddress);
    } else if (!outputPath.empty()) {
        fileError = SaveResultToFile(outputPath, output.get(), style.get());
    } else {
        result = SaveResultToText(output.get(), style.get());
    }
    output.reset();
    xmlResetLastError();
    context.reset();
    if (messages.Lost()) throw std::exception();
    return result;
}

}  // namespace

std::string ApplyXSLT(const std::string& xml, const std::string& stylesheet, const std::string& outputPath,
                      const std::string& address, QMXSLTAddress kind, const std::string& baseFolder, int& fileError) {
    fileError = 0;
    xmlResetLastError();
    // No stylesheet, no job: a pair a solution leaves empty is not a failure to report.
    if (stylesheet.empty()) return std::string();
    if (!outputPath.empty()) {
        fileError = OutputFolderError(outputPath);
        if (fileError != 0) return std::string();
    }
    // libxslt recurses with the stylesheet's templates and the trees it copies.
    return OnDeepStack([&] { return Transform(xml, stylesheet, outputPath, address, kind, baseFolder, fileError); });
}
