#include "QMXMLDocument.h"

#include "QMFrame.h"
#include "QMText.h"
#include "QMXMLErrorCapture.h"
#include "QMXMLSafety.h"

#include <Poco/DOM/AutoPtr.h>
#include <Poco/DOM/DOMBuilder.h>
#include <Poco/DOM/DOMWriter.h>
#include <Poco/DOM/Document.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/XML/XMLException.h>
#include <Poco/XML/XMLWriter.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <sstream>

thread_local std::string g_xml_validation_errors;

namespace {

// Entities substituted, the DTD loaded and its default attributes completed, as xmllint does
// for canonical output.
constexpr int kDocumentOptions = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_HUGE;

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Document = std::unique_ptr<xmlDoc, DocFree>;

struct BytesFree {
    void operator()(xmlChar* p) const { xmlFree(p); }
};

// Host text is UTF-8 whatever its declaration says.
Document ParseHostText(const std::string& text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    const int options = SafeParseOptionsFor(kDocumentOptions | XML_PARSE_IGNORE_ENC, text.data(), text.size());
    return Document(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options));
}

}  // namespace

void CollectValidationError(void*, const char* format, ...) {
    char buffer[10240];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (length < 0) {
        RecordError(7);
        return;
    }
    try {
        // A message cut at the buffer's end keeps whole characters only: half a character
        // would fail the whole report as text.
        const std::size_t kept = std::min(std::size_t(length), sizeof buffer - 1);
        g_xml_validation_errors.append(buffer, CompleteUTF8Length(buffer, kept));
    } catch (...) {
        std::fputs(buffer, stderr);
        RecordError(7);
    }
}

std::string ValidateXMLSchema(const std::string& xml, const std::string& schema) {
    g_xml_validation_errors.clear();
    QMParserDefaultsGuard defaults;
    // Every message of the call, those of the schema text's own parse too, is gathered; the
    // thread's handlers are given back afterwards.
    QMXMLErrorCapture capture(CollectValidationError);
    const Document schemaDocument = ParseHostText(schema);
    if (!schemaDocument) return g_xml_validation_errors;
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewDocParserCtxt(schemaDocument.get());
    if (parser == nullptr) return g_xml_validation_errors;
    capture.SetContext(parser);
    if (xmlSchemaPtr compiled = xmlSchemaParse(parser)) {
        if (xmlSchemaValidCtxtPtr validation = xmlSchemaNewValidCtxt(compiled)) {
            capture.SetContext(validation);
            xmlSchemaSetValidErrors(validation, CollectValidationError, CollectValidationError, validation);
            if (const Document document = ParseHostText(xml)) xmlSchemaValidateDoc(validation, document.get());
            xmlSchemaFreeValidCtxt(validation);
        }
        xmlSchemaFree(compiled);
    }
    xmlSchemaFreeParserCtxt(parser);
    return g_xml_validation_errors;
}

std::string CanonicalXML(const std::string& xml) {
    QMParserDefaultsGuard defaults;
    QMXMLErrorCapture quiet(nullptr);
    const Document document = ParseHostText(xml);
    // A tree too deep to serialise counts as one that does not parse.
    if (!document || DeeperThan(reinterpret_cast<const xmlNode*>(document.get()), kMaxTreeDepth)) return std::string();
    xmlChar* bytes = nullptr;
    const int length = xmlC14NDocDumpMemory(document.get(), nullptr, XML_C14N_1_1, nullptr, 1, &bytes);
    const std::unique_ptr<xmlChar, BytesFree> owned(bytes);
    if (length <= 0) throw QMPlugin_Exception(length);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

namespace {

// POCO's DOM builder that refuses trees its writer could not walk: writing and releasing a
// document both recurse one level a frame.
class DepthLimitedBuilder : public Poco::XML::DOMBuilder {
   public:
    using Poco::XML::DOMBuilder::DOMBuilder;

   protected:
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override {
        if (++depth_ > kMaxTreeDepth) throw Poco::XML::XMLException("elements nested too deeply");
        Poco::XML::DOMBuilder::startElement(uri, localName, qname, attributes);
    }
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override {
        --depth_;
        Poco::XML::DOMBuilder::endElement(uri, localName, qname);
    }

   private:
    int depth_ = 0;
};

}  // namespace

std::string TidyXML(const std::string& xml) {
    Poco::AutoPtr<Poco::XML::Document> document;
    try {
        // As DOMParser::parseString builds its document, with a depth limit.
        Poco::XML::SAXParser parser;
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
        DepthLimitedBuilder builder(parser);
        document = builder.parseMemoryNP(xml.data(), xml.size());
    } catch (const Poco::XML::XMLException&) {
        throw QMPlugin_Exception(718);
    }
    Poco::XML::DOMWriter writer;
    writer.setNewLine("\r");
    writer.setOptions(Poco::XML::XMLWriter::CANONICAL_XML | Poco::XML::XMLWriter::PRETTY_PRINT |
                      Poco::XML::XMLWriter::PRETTY_PRINT_ATTRIBUTES);
    std::ostringstream out;
    writer.writeNode(out, document);
    return out.str();
}
