// Whole-document checks and forms: schema validation, Canonical XML 1.1 and
// pretty printing.
#ifndef QM_XML_DOCUMENT_H
#define QM_XML_DOCUMENT_H

#include <string>

// "" when the document is valid against the schema, otherwise the messages gathered (an empty
// document or schema among them).  A message that cannot be kept records 7.
std::string ValidateXMLSchema(const std::string& xml, const std::string& schema);
// The Canonical XML 1.1 form with comments; "" when the text does not parse or nests elements
// deeper than kMaxTreeDepth.
std::string CanonicalXML(const std::string& xml);
// One element a line indented by tabs, each attribute on a line of its own, lines ended by CR
// (a CR in text as "&#xD;"), no XML declaration; the text is read as UTF-8 whatever it declares.
// Text that does not parse, or nests elements deeper than kMaxTreeDepth, throws
// QMPlugin_Exception(718).
std::string TidyXML(const std::string& xml);

#endif  // QM_XML_DOCUMENT_H
