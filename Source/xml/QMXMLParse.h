// The one way XML the host hands over as text (documents, schemas, stylesheets) becomes a
// libxml2 tree, and the helpers that name files to libxml2.
#ifndef QM_XML_PARSE_H
#define QM_XML_PARSE_H

#include "QMXMLEntityLoader.h"
#include "QMXMLOwned.h"

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>

struct QMXMLParseRequest {
    int options = 0;                                 // what the parse asks for, made safe
    QMExternalLoads loads = QMExternalLoads::kNone;  // what it may read besides the text
    const char* url = nullptr;                       // the document's address: its base
    bool declaredEncoding = false;                   // the bytes of a file: read in the encoding
                                                     // they declare (UTF-8 when they declare none)
};

// Parses `text`: UTF-8 whatever its declaration says (unless `declaredEncoding`), with the
// options made safe (never the network; "huge" mode only without entity declarations), no
// external DTD subset unless files may be loaded.  Refuses, with the reason gathered as a message
// and kept in `refusal`, an empty text ("Document is empty"), one larger than libxml2 takes and a
// tree nested deeper than kMaxTreeDepth ("elements nested too deeply").
QMXMLDoc ParseHostXML(const std::string& text, const QMXMLParseRequest& request, std::string* refusal = nullptr);

// The absolute file: URI of `path` (relative to the working folder), every character a URI
// reserves escaped: how a file's path becomes what relative references resolve against, so that
// blanks, "#", "?", "%" or letters outside ASCII in it mean themselves.
std::string FileURI(const std::string& path);

// Line ends as an XML parser reads them: CR LF and a lone CR become LF.
void NormaliseLineEnds(std::string& text);

// Whether the bytes begin with a byte order mark, are UTF-16 or UTF-32 by their first
// character, or open with an XML declaration that names an encoding.
bool DeclaresEncoding(const char* data, std::size_t size) noexcept;

#endif  // QM_XML_PARSE_H
