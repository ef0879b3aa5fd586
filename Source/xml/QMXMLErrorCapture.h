// Scoped redirection of libxml2's per-thread error handlers, so that messages
// reach the function that asked for them and never the host's standard error.
#ifndef QM_XML_ERROR_CAPTURE_H
#define QM_XML_ERROR_CAPTURE_H

#include <libxml/xmlerror.h>

// For its scope, every libxml2 message on the calling thread goes to `handler` (nullptr: is
// dropped); the handlers the thread had before are restored afterwards.
class QMXMLErrorCapture {
   public:
    explicit QMXMLErrorCapture(xmlGenericErrorFunc handler, void* context = nullptr) noexcept;
    ~QMXMLErrorCapture();
    QMXMLErrorCapture(const QMXMLErrorCapture&) = delete;
    QMXMLErrorCapture& operator=(const QMXMLErrorCapture&) = delete;

    // The generic handler again, with another context.
    void SetContext(void* context) noexcept;

   private:
    xmlGenericErrorFunc handler_;
    xmlGenericErrorFunc oldGeneric_;
    void* oldGenericContext_;
    xmlStructuredErrorFunc oldStructured_;
    void* oldStructuredContext_;
};

#endif  // QM_XML_ERROR_CAPTURE_H
