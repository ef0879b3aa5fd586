// One XSLT transformation, and the per-thread messages libxml2 and libxslt report while the
// plug-in's XSLT and XPath work runs on a thread.
#ifndef QM_XSLT_H
#define QM_XSLT_H

#include <fmx/FMWrapper.h>

#include <string>

// Messages gathered on this thread since the current transformation or query began.
extern thread_local std::string g_xslt_errors;
// 7 when a message could not be gathered; a transformation then fails.
extern thread_local fmx::errcode g_xslt_error;

// libxml2's and libxslt's message function.  While the calling thread is inside a
// QMXSLTMessageScope the message is appended to its g_xslt_errors (each piece cut at 10240
// bytes); elsewhere it goes to the standard error stream, as libxml2's own default would.
void CollectXSLTError(void* context, const char* format, ...);

// The gathered messages, followed by "no result for " + address and a line feed when an address
// is given; empties the gathered messages.
std::string ReportXMLErrors(const char* address);

// Sends the calling thread's libxml2 messages to CollectXSLTError for its scope and restores the
// thread's previous handler after, so that what is reported never depends on what ran on the
// thread before.  Scopes nest.
class QMXSLTMessageScope {
   public:
    QMXSLTMessageScope() noexcept;
    ~QMXSLTMessageScope();
    QMXSLTMessageScope(const QMXSLTMessageScope&) = delete;
    QMXSLTMessageScope& operator=(const QMXSLTMessageScope&) = delete;

   private:
    void* previousContext_;
    void (*previousHandler_)(void*, const char*, ...);
};

// Whether the calling thread is inside a QMXSLTMessageScope.
bool InsideXSLTMessageScope() noexcept;
// Whether `value` is the output path of the transformation running on the calling thread.
bool IsXSLTOutputPath(const char* value) noexcept;

// How the document of a transformation is named.
enum class QMXSLTAddress {
    kPath,  // the address is the document's path: libxml2 resolves its relative URIs against it
    kText,  // the address is the document's text itself, named only in reports
};

// Transforms `xml` with `stylesheet`.  With an output path the result is written to that file
// (replacing it only when complete) and "" is answered; without one the serialised result is
// answered.  An empty stylesheet does nothing and answers "".  A stylesheet or document that
// does not parse or compile, and a transformation without result, answer the gathered messages
// ending in "no result for " + address.
// `baseFolder` (absolute, or "") is what relative URIs the stylesheet reads resolve against;
// relative output hrefs resolve against the output path.  Without either they are refused, never
// resolved against the process's working directory.  `fileError` receives 0, or the errno value
// when the output file cannot be written.  Throws std::exception when a message could not be
// gathered.
std::string ApplyXSLT(const std::string& xml, const std::string& stylesheet, const std::string& outputPath,
                      const std::string& address, QMXSLTAddress kind, const std::string& baseFolder, int& fileError);

#endif  // QM_XSLT_H
