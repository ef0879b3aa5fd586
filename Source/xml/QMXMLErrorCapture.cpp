/*
 * Swaps the calling thread's libxml2 error handlers for one generic handler and restores the saved
 * ones on destruction, so nested captures must end innermost first.
 */
#include "QMXMLErrorCapture.h"

#include <libxml/globals.h>

namespace {

// Stands in for a null handler, since libxml2 takes null as a request for its default one, which
// prints to standard error.
void Drop(void*, const char*, ...) {}

}  // namespace

QMXMLErrorCapture::QMXMLErrorCapture(xmlGenericErrorFunc handler, void* context) noexcept
    : handler_(handler ? handler : Drop),
      oldGeneric_(xmlGenericError),
      oldGenericContext_(xmlGenericErrorContext),
      oldStructured_(xmlStructuredError),
      oldStructuredContext_(xmlStructuredErrorContext) {
    // A structured handler would take the messages first.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(context, handler_);
}

void QMXMLErrorCapture::SetContext(void* context) noexcept { xmlSetGenericErrorFunc(context, handler_); }

QMXMLErrorCapture::~QMXMLErrorCapture() {
    xmlSetGenericErrorFunc(oldGenericContext_, oldGeneric_);
    xmlSetStructuredErrorFunc(oldStructuredContext_, oldStructured_);
}
