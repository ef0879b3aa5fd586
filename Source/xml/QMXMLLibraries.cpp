/*
 * Brings libxml2, libxslt and EXSLT up in that order, and takes them down only when StopXSLT()
 * allows it.
 */
#include "QMXMLLibraries.h"

#include "QMXMLEntityLoader.h"
#include "QMXSLTLibrary.h"

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxslt/extra.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>

void StartXMLLibraries() {
    xmlInitMemory();
    xmlInitParser();
    // QMParserDefaultsGuard turns this default and the next off around a parse.
    xmlSubstituteEntitiesDefault(1);
    xmlLoadExtDtdDefaultValue = 1;
    xmlLineNumbersDefault(1);
    InstallSafeEntityLoader();
    xsltInit();
    xsltRegisterAllExtras();
    exsltRegisterAll();
    StartXSLT();
}

void StopXMLLibraries() {
    if (!StopXSLT()) return;  // a transformation still runs: the libraries stay up
    xmlCleanupParser();
    xsltCleanupGlobals();
}
