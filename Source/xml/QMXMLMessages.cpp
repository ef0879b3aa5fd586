/*
 * Collects libxml2's printf-style messages per thread. GatherXMLMessage formats a message and
 * passes it to GatherXMLText, which hands it to the innermost open scope or, without one, to
 * standard error. The open scopes form a chain from g_innermost through outer_; the first to open
 * saves the thread's handlers and installs its own, and the last to close gives them back.
 * ReportXMLErrors drains the innermost scope into a report.
 */
#include "QMXMLMessages.h"

#include "QMUTF8.h"

#include <libxml/globals.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

thread_local QMXMLMessageScope* g_innermost = nullptr;
// The thread's handlers before its outermost scope opened.
thread_local xmlGenericErrorFunc g_generic = nullptr;
thread_local void* g_generic_context = nullptr;
thread_local xmlStructuredErrorFunc g_structured = nullptr;
thread_local void* g_structured_context = nullptr;

const char kLeftOut[] = "(further messages left out)\n";

// UTF-8 continuation bytes have the form 10xxxxxx: 0x82 matches, 0xE2 does not.
bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

QMXMLMessageScope::QMXMLMessageScope() noexcept : outer_(g_innermost) {
    if (outer_ == nullptr) {
        g_generic = xmlGenericError;
        g_generic_context = xmlGenericErrorContext;
        g_structured = xmlStructuredError;
        g_structured_context = xmlStructuredErrorContext;
        // A structured handler would take the messages first.
        xmlSetStructuredErrorFunc(nullptr, nullptr);
        // The context stays null because GatherXMLMessage finds its scope through g_innermost, so
        // nested scopes need no handler change.
        xmlSetGenericErrorFunc(nullptr, GatherXMLMessage);
    }
    g_innermost = this;
}

QMXMLMessageScope::~QMXMLMessageScope() {
    // Scopes may close out of order (two readers on one thread): this one leaves the chain.
    if (g_innermost == this) {
        g_innermost = outer_;
    } else {
        for (QMXMLMessageScope* scope = g_innermost; scope != nullptr; scope = scope->outer_) {
            if (scope->outer_ == this) {
                scope->outer_ = outer_;
                break;
            }
        }
    }
    // Tests the chain, not outer_: if A opens, then B, and A closes first, B's outer_ becomes null
    // and the handlers come back only when B closes.
    if (g_innermost == nullptr) {
        xmlSetGenericErrorFunc(g_generic_context, g_generic);
        xmlSetStructuredErrorFunc(g_structured_context, g_structured);
    }
}

void QMXMLMessageScope::Gather(const char* bytes, std::size_t length) noexcept {
    if (full_ || bytes == nullptr) return;
    // libxml2 cuts context lines at a byte count, so a piece may begin or end inside a character.
    std::size_t start = 0;
    while (start < length && start < 3 && IsContinuation(bytes[start])) ++start;
    // A piece that begins with 82 AC, the tail of a three-byte character, has start at 2 here.
    const std::size_t kept = CompleteUTF8Length(bytes + start, length - start);
    if (kept == 0) return;
    try {
        // A piece that would cross the bound is dropped whole, and full_ then turns away later
        // pieces until Take().
        if (text_.size() + kept > kGatheredBytes) {
            text_ += kLeftOut;
            full_ = true;
            return;
        }
        // A byte inside that begins no character is shown as \xhh.
        if (IsValidUTF8(bytes + start, kept)) {
            text_.append(bytes + start, kept);
        } else {
            text_ += EscapeInvalidUTF8(std::string(bytes + start, kept));
        }
    } catch (...) {
        // The caller may be C code inside libxml2, which no exception may cross, so a failed
        // allocation ends here as a flag.
        lost_ = true;
    }
}

std::string QMXMLMessageScope::Take() noexcept {
    std::string taken;
    taken.swap(text_);
    // lost_ stays set, so Lost() speaks for the scope's whole life.
    full_ = false;
    return taken;
}

void GatherXMLText(const char* bytes, std::size_t length) noexcept {
    if (g_innermost != nullptr) {
        g_innermost->Gather(bytes, length);
    } else if (length > 0) {
        std::fwrite(bytes, 1, length, stderr);
    }
}

void GatherXMLMessage(void* /*context*/, const char* format, ...) {
    char buffer[kMessagePieceBytes];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (length < 0) {
        if (g_innermost != nullptr) g_innermost->lost_ = true;
        return;
    }
    // vsnprintf returns the length it wanted, not what it stored: a message of 12000 bytes passes
    // on 10239.
    GatherXMLText(buffer, std::min(std::size_t(length), sizeof buffer - 1));
}

std::string ReportXMLErrors(const char* address) {
    std::string report = g_innermost != nullptr ? g_innermost->Take() : std::string();
    if (address != nullptr && *address != '\0') {
        report += "no result for ";
        report += address;
        report += '\n';
    }
    return report;
}
