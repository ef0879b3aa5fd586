// One XSLT transformation.
#ifndef QM_XSLT_H
#define QM_XSLT_H

#include <string>

// How the document of a transformation is named.
enum class QMXSLTAddress {
    kPath,  // the address is the document's path: libxml2 resolves its relative URIs against it
    kText,  // the address is the document's text itself, named only in reports
};

// Transforms `xml` with `stylesheet`, on a deep stack of the plug-in's own.  With an output path
// the result is written to that file (replacing it only when complete) and "" is answered;
// without one the serialised result is answered.  An empty stylesheet does nothing and answers
// "".  A stylesheet or document that does not parse or compile, a transformation without result,
// one after which libxml2 holds an error and one during which a file could not be loaded answer
// the gathered messages ending in "no result for " + address.
// With kPath the bytes of `xml` (a file's or a container's) are read in the encoding they declare
// (UTF-8 without one).  With a `baseFolder` (absolute) as well, the document is the file
// `address`: its external entities and DTD load from regular files, and relative URIs the
// stylesheet reads resolve against `baseFolder`.  Otherwise (text, a container) the document
// loads nothing and relative URIs are refused, never resolved against the working directory.  Relative output hrefs resolve against the output
// path.  `fileError` receives 0, or the errno value when the output file cannot be written.
// Throws std::exception when a message could not be gathered.
std::string ApplyXSLT(const std::string& xml, const std::string& stylesheet, const std::string& outputPath,
                      const std::string& address, QMXSLTAddress kind, const std::string& baseFolder, int& fileError);

#endif  // QM_XSLT_H
