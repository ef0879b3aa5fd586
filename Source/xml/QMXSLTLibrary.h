// libxslt's process-wide settings for the plug-in: the message function and the security
// preferences of every transformation, set once when the XML libraries start.
#ifndef QM_XSLT_LIBRARY_H
#define QM_XSLT_LIBRARY_H

#include <libxslt/security.h>

// Called once when the XML libraries start, after libxslt's own initialisation.
void StartXSLT();
// Called first when the XML libraries stop: refuses new jobs and waits a bounded time for the
// running ones.  False when some still run; the libraries must then stay up.
bool StopXSLT();

// The preferences every transformation runs under: no reading or writing over the network; local
// files may be read and written, by absolute path only while a transformation of the plug-in runs
// (a relative one would resolve against the process's working directory).
xsltSecurityPrefsPtr XSLTSecurityPrefs();

#endif  // QM_XSLT_LIBRARY_H
