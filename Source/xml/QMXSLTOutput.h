// Serialising a transformation's result as the stylesheet's xsl:output asks, to text or a file.
#ifndef QM_XSLT_OUTPUT_H
#define QM_XSLT_OUTPUT_H

#include <libxml/tree.h>
#include <libxslt/xsltInternals.h>

#include <string>

// The result as UTF-8 text (no re-encoding: the declaration keeps the stylesheet's encoding name).
std::string SaveResultToText(xmlDocPtr result, xsltStylesheetPtr style);

// The result in the stylesheet's output encoding, written to a new file beside `path` that
// replaces it only when complete.  Answers 0 or the errno value of the failure (nothing is left
// behind then).
int SaveResultToFile(const std::string& path, xmlDocPtr result, xsltStylesheetPtr style);

#endif  // QM_XSLT_OUTPUT_H
