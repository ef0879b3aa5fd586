#include "QMXMLSafety.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>

#include <strings.h>

#include <cstring>

int SafeParseOptions(int options) noexcept { return (options | XML_PARSE_NONET) & ~XML_PARSE_HUGE; }

QMParserDefaultsGuard::QMParserDefaultsGuard() noexcept
    : substitute_(xmlSubstituteEntitiesDefault(0)), loadExternalDtd_(xmlLoadExtDtdDefaultValue) {
    xmlLoadExtDtdDefaultValue = 0;
}

QMParserDefaultsGuard::~QMParserDefaultsGuard() {
    xmlSubstituteEntitiesDefault(substitute_);
    xmlLoadExtDtdDefaultValue = loadExternalDtd_;
}

namespace {

// A URL with a scheme other than "file" names something on the network.
bool NamesNetworkResource(const char* url) {
    if (url == nullptr) return false;
    const char* colon = std::strstr(url, "://");
    if (colon == nullptr) return false;
    return !(colon - url == 4 && strncasecmp(url, "file", 4) == 0);
}

xmlParserInputPtr LocalFilesOnly(const char* url, const char* id, xmlParserCtxtPtr context) {
    // Returning nothing makes the parser report the entity as not loaded.
    if (NamesNetworkResource(url)) return nullptr;
    return xmlNoNetExternalEntityLoader(url, id, context);
}

}  // namespace

void InstallSafeEntityLoader() { xmlSetExternalEntityLoader(LocalFilesOnly); }
