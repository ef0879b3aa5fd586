#include "QMXSLTLibrary.h"

#include "QMXMLMessages.h"
#include "QMXPath.h"
#include "QMXSLTJobs.h"
#include "QMXSLTRun.h"

#include <libxml/uri.h>
#include <libxslt/xsltutils.h>

#include <chrono>
#include <cstring>

namespace {

// How long shutdown waits for running transformations.
const std::chrono::seconds kShutdownWait(30);

xsltSecurityPrefsPtr g_security_prefs = nullptr;

// A file path or file: URI that names its file without the working directory's help.
bool IsAbsoluteFileReference(const char* value) {
    if (value == nullptr) return false;
    if (value[0] == '/') return true;
    return std::strncmp(value, "file:/", 6) == 0;
}

// Outside the plug-in's own transformations (another user of libxslt in the process) files are
// allowed as libxslt allows them without preferences.
int CheckFileAccess(xsltSecurityPrefsPtr, xsltTransformContextPtr context, const char* value) {
    if (!InsideXSLTRun() || IsAbsoluteFileReference(value)) return 1;
    if (context != nullptr) {
        xsltTransformError(context, nullptr, nullptr, "relative URI refused, it has no base: %s\n", value);
    } else {
        xsltGenericError(xsltGenericErrorContext, "relative URI refused, it has no base: %s\n", value);
    }
    return 0;
}

}  // namespace

void StartXSLT() {
    xsltSetGenericErrorFunc(nullptr, GatherXMLMessage);
    if (g_security_prefs == nullptr) {
        xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
        if (prefs != nullptr) {
            xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
            xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
            xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_FILE, CheckFileAccess);
            xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, CheckFileAccess);
            xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, CheckFileAccess);
            // xsl:import and xsl:include are checked against the default preferences only.
            xsltSetDefaultSecurityPrefs(prefs);
            g_security_prefs = prefs;
        }
    }
    AcceptXSLTJobs();
}

bool StopXSLT() {
    if (!StopXSLTJobs(kShutdownWait)) return false;
    ForgetXPathDocuments();
    if (g_security_prefs != nullptr) {
        if (xsltGetDefaultSecurityPrefs() == g_security_prefs) xsltSetDefaultSecurityPrefs(nullptr);
        xsltFreeSecurityPrefs(g_security_prefs);
        g_security_prefs = nullptr;
    }
    xsltSetGenericErrorFunc(nullptr, nullptr);
    return true;
}

xsltSecurityPrefsPtr XSLTSecurityPrefs() { return g_security_prefs; }
