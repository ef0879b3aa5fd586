// XPath queries over an XML document given as text, answered as text.
#ifndef QM_XPATH_H
#define QM_XPATH_H

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <string>

// What a query answers.
enum class QMXPathMode {
    kFirstNodeAsXML = 0,   // the first node serialised, children indented
    kEveryNodeAsText = 1,  // every node's string value in document order, joined with CR
    kAsText = 4,           // the string value of the answer (first node, boolean, number, string)
};

// Evaluates `expression` over `xml` with the prefixes of `namespaces` ("prefix=uri" pairs separated
// by spaces).  A document that does not parse, a malformed expression, an unknown prefix or any
// other error or warning libxml2 records answers libxml2's message instead.
std::string XPathQuery(const std::string& xml, const std::string& expression, const std::string& namespaces,
                       QMXPathMode mode);

// Frees the document kept for the next query (before the XML libraries stop).
void ForgetXPathDocuments();

// Registers every "prefix=uri" pair of `list` with the context; 0 when all were registered, -1
// when a pair lacks "=" or registration failed (the pairs before it stay registered).
int RegisterNamespaces(xmlXPathContextPtr context, const xmlChar* list);

std::string XPathObjectToString(xmlXPathObjectPtr object);
// The first node of the answer serialised; the gathered messages when the answer is no node set
// or libxml2 recorded an error.
std::string XPathNodeToXML(xmlDocPtr doc, xmlXPathObjectPtr object);
// Every node's string value in document order, joined with CR.
std::string NodeSetToText(xmlNodeSetPtr nodes);

#endif  // QM_XPATH_H
