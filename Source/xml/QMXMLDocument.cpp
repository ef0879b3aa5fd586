#include "QMXMLDocument.h"

#include "QMErrorCodes.h"
#include "QMFrame.h"
#include "QMXMLMessages.h"
#include "QMXMLOwned.h"
#include "QMXMLParse.h"
#include "QMXMLSafety.h"

#include <Poco/SAX/LexicalHandler.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/XML/XMLException.h>
#include <Poco/XML/XMLWriter.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <memory>
#include <sstream>

namespace {

// Entities substituted, the DTD loaded and its default attributes completed, as xmllint does
// for canonical output; XML given as text loads no external subset.
constexpr int kDocumentOptions = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR;

}  // namespace

std::string ValidateXMLSchema(const std::string& xml, const std::string& schema) {
    QMParserDefaultsGuard defaults;
    // Every message of the call, those of the schema text's own parse too, is the result.
    QMXMLMessageScope messages;
    // A schema given as text has no base: it includes and imports files by absolute path only.
    const QMXMLDoc schemaDocument =
        ParseHostXML(schema, QMXMLParseRequest{kDocumentOptions, QMExternalLoads::kLocalFiles});
    if (schemaDocument) {
        QMExternalLoadScope includes(QMExternalLoads::kLocalFiles);
        if (xmlSchemaParserCtxtPtr parser = xmlSchemaNewDocParserCtxt(schemaDocument.get())) {
            if (xmlSchemaPtr compiled = xmlSchemaParse(parser)) {
                if (xmlSchemaValidCtxtPtr validation = xmlSchemaNewValidCtxt(compiled)) {
                    xmlSchemaSetValidErrors(validation, GatherXMLMessage, GatherXMLMessage, nullptr);
                    if (const QMXMLDoc document = ParseHostXML(xml, QMXMLParseRequest{kDocumentOptions})) {
                        xmlSchemaValidateDoc(validation, document.get());
                    }
                    xmlSchemaFreeValidCtxt(validation);
                }
                xmlSchemaFree(compiled);
            }
            xmlSchemaFreeParserCtxt(parser);
        }
    }
    // The result would lack what could not be kept.
    if (messages.Lost()) RecordError(QMError::kOutOfMemory);
    return messages.Take();
}

std::string CanonicalXML(const std::string& xml) {
    QMXMLMessageScope quiet;
    // A text that does not parse, or nests too deeply, has no canonical form.
    const QMXMLDoc document = ParseHostXML(xml, QMXMLParseRequest{kDocumentOptions});
    if (!document) return std::string();
    xmlChar* bytes = nullptr;
    const int length = xmlC14NDocDumpMemory(document.get(), nullptr, XML_C14N_1_1, nullptr, 1, &bytes);
    const QMXMLString owned(bytes);
    if (length <= 0) throw QMPlugin_Exception(length);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

namespace {

// POCO's writer fed straight from its parser: no document is built, so no name pool fills up
// and nothing recurses one level a frame.
class TidyWriter : public Poco::XML::XMLWriter {
   public:
    explicit TidyWriter(std::ostream& out)
        : Poco::XML::XMLWriter(out, Poco::XML::XMLWriter::CANONICAL_XML | Poco::XML::XMLWriter::PRETTY_PRINT |
                                        Poco::XML::XMLWriter::PRETTY_PRINT_ATTRIBUTES) {
        setNewLine("\r");
    }

    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override {
        // As deep as the other XML functions go.
        if (++depth_ > kMaxTreeDepth) throw Poco::XML::XMLException("elements nested too deeply");
        Poco::XML::XMLWriter::startElement(uri, localName, qname, attributes);
    }
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override {
        --depth_;
        Poco::XML::XMLWriter::endElement(uri, localName, qname);
    }
    void startCDATA() override {
        inCDATA_ = true;
        Poco::XML::XMLWriter::startCDATA();
    }
    void endCDATA() override {
        inCDATA_ = false;
        Poco::XML::XMLWriter::endCDATA();
    }
    // A CR written as it is would be read back as a line feed.
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override {
        if (inCDATA_) return Poco::XML::XMLWriter::characters(ch, start, length);
        int from = start;
        for (int i = start; i < start + length; ++i) {
            if (ch[i] != '\r') continue;
            Poco::XML::XMLWriter::characters(ch, from, i - from);
            rawCharacters("&#xD;");
            from = i + 1;
        }
        Poco::XML::XMLWriter::characters(ch, from, start + length - from);
    }

   private:
    int depth_ = 0;
    bool inCDATA_ = false;
};

}  // namespace

std::string TidyXML(const std::string& xml) {
    std::ostringstream out;
    try {
        TidyWriter writer(out);
        Poco::XML::SAXParser parser;
        // Host text is UTF-8 whatever its declaration says.
        parser.setEncoding("UTF-8");
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
        parser.setContentHandler(&writer);
        parser.setDTDHandler(&writer);
        parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
                           static_cast<Poco::XML::LexicalHandler*>(&writer));
        parser.parseMemoryNP(xml.data(), xml.size());
    } catch (const Poco::XML::XMLException&) {
        throw QMPlugin_Exception(QMError::kXMLNotParsed);
    }
    return out.str();
}
