// Owners of what libxml2 hands out, and libxml2's strings taken as text.
#ifndef QM_XML_OWNED_H
#define QM_XML_OWNED_H

#include "QMFreeWith.h"

#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xpath.h>

#include <string>

// libxml2's xmlFree is a hook (a variable), which an owner cannot name: it calls this instead.
inline void QMXMLFree(void* memory) noexcept { xmlFree(memory); }

using QMXMLString = QMOwned<xmlChar, QMXMLFree>;
using QMXMLBuffer = QMOwned<xmlBuffer, xmlBufferFree>;
using QMXMLOutput = QMOwned<xmlOutputBuffer, xmlOutputBufferClose>;
using QMXMLDoc = QMOwned<xmlDoc, xmlFreeDoc>;
using QMXMLURI = QMOwned<xmlURI, xmlFreeURI>;
using QMXPathContext = QMOwned<xmlXPathContext, xmlXPathFreeContext>;
using QMXPathObject = QMOwned<xmlXPathObject, xmlXPathFreeObject>;

// Takes a string libxml2 allocated; "" for none.
inline std::string TakeXMLString(xmlChar* bytes) {
    const QMXMLString owned(bytes);
    return owned ? std::string(reinterpret_cast<const char*>(owned.get())) : std::string();
}

#endif  // QM_XML_OWNED_H
