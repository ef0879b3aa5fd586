// The one gatherer of what libxml2 and libxslt report while the plug-in's XML work runs on a
// thread: every message reaches the innermost scope open on that thread, never the host's
// standard error, cut at whole UTF-8 characters so that a report is always valid text.
#ifndef QM_XML_MESSAGES_H
#define QM_XML_MESSAGES_H

#include <libxml/xmlerror.h>

#include <cstddef>
#include <string>

// A piece of a message (libxml2 reports one message in several) is cut at this many bytes; a
// scope keeps at most kGatheredBytes, then notes once that it left the rest out.
constexpr std::size_t kMessagePieceBytes = 10240;
constexpr std::size_t kGatheredBytes = std::size_t(1) << 20;

// For its life, libxml2's messages on the calling thread (and libxslt's, whose handler is
// GatherXMLMessage) are gathered here instead of printed.  Scopes nest: the innermost open one
// gathers.  The thread's own handlers are given back when its last scope closes.
class QMXMLMessageScope {
   public:
    QMXMLMessageScope() noexcept;
    ~QMXMLMessageScope();
    QMXMLMessageScope(const QMXMLMessageScope&) = delete;
    QMXMLMessageScope& operator=(const QMXMLMessageScope&) = delete;

    // Appends one piece, with whole characters only at both ends (an invalid byte inside is
    // shown as \xhh), within the bound.
    void Gather(const char* bytes, std::size_t length) noexcept;
    // What was gathered since the scope opened or was last taken; empties it.
    std::string Take() noexcept;
    bool Empty() const noexcept { return text_.empty(); }
    // Whether a message was lost for want of memory: a report would then be incomplete.
    bool Lost() const noexcept { return lost_; }

   private:
    friend void GatherXMLMessage(void* context, const char* format, ...);
    QMXMLMessageScope* outer_;
    std::string text_;
    bool full_ = false;
    bool lost_ = false;
};

// libxml2's and libxslt's printf-style message function: the message goes to the calling
// thread's innermost scope; on a thread without one, to the standard error stream, as
// libxml2's own default would.
void GatherXMLMessage(void* context, const char* format, ...);
// The same for a message already formatted.
void GatherXMLText(const char* bytes, std::size_t length) noexcept;

// The innermost scope's messages, followed by "no result for " + address and a line feed when
// an address is given; empties them.
std::string ReportXMLErrors(const char* address);

#endif  // QM_XML_MESSAGES_H
