/*
 * Answers an XPath query over an XML text with a string. XPathQuery takes the parsed document from
 * ParseQueryDocument, registers the caller's namespace prefixes, evaluates the expression and
 * renders the answer as its mode asks. Failures travel through libxml2's last-error record rather
 * than through return values, so that record must be empty when a query starts, and whatever
 * stands in it at the end replaces the result. The one state shared between queries is the last
 * kept document, reached only under a mutex and held through shared pointers.
 */
#include "QMXPath.h"

#include "QMXMLMessages.h"
#include "QMXMLOwned.h"
#include "QMXMLParse.h"
#include "QMXMLSafety.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xpathInternals.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace {

const char* DocumentAddress(xmlDocPtr doc) {
    return doc != nullptr ? reinterpret_cast<const char*>(doc->URL) : nullptr;
}

// The last document a query parsed, kept for the next query over the same text: solutions ask
// many questions of one document, and parsing it is most of a query's work.  Shared read-only
// (evaluating XPath never changes a document).  Only documents that parsed without a message and
// have no DTD, whose entities could stand for files that change, are kept; large ones are not.
struct ParsedDocument {
    // Takes ownership of the parsed document once construction succeeds; the last shared pointer
    // to go frees it.
    ParsedDocument(const std::string& source, xmlDocPtr parsed) : text(source), doc(parsed) {}
    ~ParsedDocument() { xmlFreeDoc(doc); }
    ParsedDocument(const ParsedDocument&) = delete;
    ParsedDocument& operator=(const ParsedDocument&) = delete;
    const std::string text;
    const xmlDocPtr doc;
};
// 4 << 20 is 4194304 bytes; a text of exactly that size is still kept.
const std::size_t kLargestKeptDocument = std::size_t(4) << 20;
std::mutex g_kept_mutex;
// Never destroyed at exit: libxml2 may be gone by then.
std::shared_ptr<const ParsedDocument>& KeptDocument() {
    static auto* kept = new std::shared_ptr<const ParsedDocument>();
    return *kept;
}

// Answers null, with the reason in `refusal`, when the text gives no document. The lock covers
// only the lookup and the replacement, so a long parse holds up no other query.
std::shared_ptr<const ParsedDocument> ParseQueryDocument(const std::string& xml, std::string& refusal) {
    {
        std::lock_guard<std::mutex> lock(g_kept_mutex);
        const std::shared_ptr<const ParsedDocument>& kept = KeptDocument();
        if (kept && kept->text.size() == xml.size() && std::memcmp(kept->text.data(), xml.data(), xml.size()) == 0) {
            return kept;
        }
    }
    // Results in XML form are dumped one stack frame a level: the depth is bounded.
    QMXMLDoc parsedDoc = ParseHostXML(xml, QMXMLParseRequest{}, &refusal);
    if (!parsedDoc) return nullptr;
    // From here until the shared object exists, no owner frees the document but the handler below.
    xmlDocPtr doc = parsedDoc.release();
    std::shared_ptr<const ParsedDocument> parsed;
    try {
        // The document must be numbered before it is published: numbering writes into its
        // elements, which other threads may read once it is kept.
        const bool keep = xml.size() <= kLargestKeptDocument && xmlGetLastError() == nullptr &&
                          doc->intSubset == nullptr && doc->extSubset == nullptr;
        // Numbering the elements once makes every later comparison of document order cheap.
        if (keep) xmlXPathOrderDocElems(doc);
        // A document that is not kept carries an empty text, which spares a second copy of a large
        // input.
        parsed = std::make_shared<const ParsedDocument>(keep ? xml : std::string(), doc);
        if (keep) {
            std::lock_guard<std::mutex> lock(g_kept_mutex);
            KeptDocument() = parsed;
        }
    } catch (...) {
        // If the object was never made, its destructor will not run and the document is freed
        // here; otherwise `parsed` frees it as the exception leaves.
        if (!parsed) xmlFreeDoc(doc);
        throw;
    }
    return parsed;
}

}  // namespace

std::string XPathQuery(const std::string& xml, const std::string& expression, const std::string& namespaces,
                       QMXPathMode mode) {
    xmlResetLastError();
    QMParserDefaultsGuard defaults;
    QMXMLMessageScope messages;
    std::string result;

    std::string refusal;
    // Held to the end of the query: the nodes in the answer point into this document, even if
    // another thread replaces the kept one meanwhile.
    const std::shared_ptr<const ParsedDocument> parsed = ParseQueryDocument(xml, refusal);
    const xmlDocPtr doc = parsed ? parsed->doc : nullptr;
    if (doc) {
        QMXPathContext context(xmlXPathNewContext(doc));
        if (context) {
            // A malformed list does not end the query; prefixes registered before the bad entry
            // stay usable.
            if (!namespaces.empty()) RegisterNamespaces(context.get(), BAD_CAST namespaces.c_str());
            QMXPathObject answer(xmlXPathEvalExpression(BAD_CAST expression.c_str(), context.get()));
            if (answer) {
                switch (mode) {
                    case QMXPathMode::kAsText: result = XPathObjectToString(answer.get()); break;
                    case QMXPathMode::kEveryNodeAsText:
                        result = answer->type == XPATH_NODESET ? NodeSetToText(answer->nodesetval)
                                                               : XPathObjectToString(answer.get());
                        break;
                    case QMXPathMode::kFirstNodeAsXML: result = XPathNodeToXML(doc, answer.get()); break;
                }
            }
        }
    }
    // A recorded error wins even over a result already built. The message is copied before the
    // reset, which frees it.
    if (const xmlError* error = xmlGetLastError()) {
        // libxml2's message alone.
        result = error->message != nullptr ? error->message : "";
        xmlResetLastError();
    } else if (!parsed) {
        // A document refused before libxml2 saw it (empty, too deep) answers why, as XSLT does.
        result = refusal;
    }
    return result;
}

// Reads "prefix=uri" entries separated by spaces; an empty list succeeds, an entry without "="
// answers -1. With "a=urn:x b=urn:y" the first "=" is at 1 and the space at 7, so the URI is the 5
// characters from 2, and the next entry starts at 8. Later "=" signs in an entry belong to its
// URI.
int RegisterNamespaces(xmlXPathContextPtr context, const xmlChar* list) {
    const std::string text(reinterpret_cast<const char*>(list));
    std::string::size_type at = 0;
    for (;;) {
        at = text.find_first_not_of(' ', at);
        if (at == std::string::npos) return 0;
        const std::string::size_type equals = text.find('=', at);
        if (equals == std::string::npos) return -1;
        const std::string prefix = text.substr(at, equals - at);
        const std::string::size_type end = text.find(' ', equals + 1);
        const std::string uri =
            text.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
        if (xmlXPathRegisterNs(context, BAD_CAST prefix.c_str(), BAD_CAST uri.c_str()) != 0) return -1;
        if (end == std::string::npos) return 0;
        at = end + 1;
    }
}

// A node set gives the string value of its first node in document order, or an empty string when
// it has none.
std::string XPathObjectToString(xmlXPathObjectPtr object) {
    switch (object->type) {
        case XPATH_NODESET: return TakeXMLString(xmlXPathCastNodeSetToString(object->nodesetval));
        case XPATH_BOOLEAN: return TakeXMLString(xmlXPathCastBooleanToString(object->boolval));
        case XPATH_NUMBER: return TakeXMLString(xmlXPathCastNumberToString(object->floatval));
        case XPATH_STRING:
            return object->stringval != nullptr ? std::string(reinterpret_cast<const char*>(object->stringval))
                                                : std::string();
        default: return std::string();
    }
}

std::string XPathNodeToXML(xmlDocPtr doc, xmlXPathObjectPtr object) {
    QMXMLBuffer buffer(xmlBufferCreate());
    // An error left by the evaluation counts as a failure here too, and is reported instead of a
    // node.
    bool failed = xmlGetLastError() != nullptr;
    std::string result;
    if (!buffer || failed || object->type != XPATH_NODESET) {
        result = ReportXMLErrors(DocumentAddress(doc));
    } else if (object->nodesetval != nullptr && object->nodesetval->nodeNr > 0) {
        const int written = xmlNodeDump(buffer.get(), doc, object->nodesetval->nodeTab[0], 0, 1);
        failed = xmlGetLastError() != nullptr;
        const xmlChar* content = xmlBufferContent(buffer.get());
        if (failed || written <= 0 || content == nullptr) {
            result = ReportXMLErrors(DocumentAddress(doc));
        } else {
            result.assign(reinterpret_cast<const char*>(content), std::size_t(written));
        }
    }
    // Clearing the error lets the report built here reach the caller; XPathQuery would otherwise
    // replace it with the bare message.
    if (failed) xmlResetLastError();
    return result;
}

std::string NodeSetToText(xmlNodeSetPtr nodes) {
    if (nodes == nullptr || nodes->nodeNr == 0) return std::string();
    if (nodes->nodeNr > 1) xmlXPathNodeSetSort(nodes);
    std::string text;
    bool first = true;
    for (int i = 0; i < nodes->nodeNr; ++i) {
        QMXMLString value(xmlXPathCastNodeToString(nodes->nodeTab[i]));
        if (!value) continue;
        // Tested by flag, not by index, so that skipped nodes leave no stray separator. An empty
        // value still counts: "a", "" and "b" give two carriage returns between a and b.
        if (!first) text += '\r';
        text += reinterpret_cast<const char*>(value.get());
        first = false;
    }
    return text;
}

// Drops only the kept reference: a query still using the document keeps it alive until it ends.
void ForgetXPathDocuments() {
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    KeptDocument().reset();
}
