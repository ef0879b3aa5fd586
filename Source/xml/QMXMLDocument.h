// Whole-document checks and forms: schema validation, Canonical XML 1.1 and
// pretty printing.
#ifndef QM_XML_DOCUMENT_H
#define QM_XML_DOCUMENT_H

#include <string>

// The messages of the current validation on this thread; emptied by every validation.
extern thread_local std::string g_xml_validation_errors;

// "" when the document is valid against the schema, otherwise the messages gathered.
std::string ValidateXMLSchema(const std::string& xml, const std::string& schema);
// printf-style libxml2 handler that appends to g_xml_validation_errors.
void CollectValidationError(void* context, const char* format, ...);
// The Canonical XML 1.1 form with comments; "" when the text does not parse or nests elements
// deeper than kMaxTreeDepth.
std::string CanonicalXML(const std::string& xml);
// One element a line indented by tabs, each attribute on a line of its own, lines ended by CR,
// no XML declaration; text that does not parse, or nests elements deeper than kMaxTreeDepth,
// throws QMPlugin_Exception(718).
std::string TidyXML(const std::string& xml);

#endif  // QM_XML_DOCUMENT_H
