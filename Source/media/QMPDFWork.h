// What every PDF function runs its work inside: a deep stack of the plug-in's own (PoDoFo
// recurses once per level of the objects it reads, writes, copies and frees), the older PDF
// ciphers, and PoDoFo's errors turned into the function's codes.
#ifndef QM_PDF_WORK_H
#define QM_PDF_WORK_H

#include "QMDeepStack.h"
#include "QMFrame.h"

#include <podofo/podofo.h>

#include <boost/system/system_error.hpp>

// The code a PDF function records for PoDoFo's `error`: its number, except that an encryption
// PoDoFo cannot open (a password, a method, a cipher it lacks) is 50, and a parse that went
// too deep is PoDoFo's code for structures nested beyond its bound.
int PDFErrorCode(const PoDoFo::PdfError& error);

// While one lives, OpenSSL's calls on this thread that name no library context of their own
// use one that also holds the legacy provider (RC4, which PDFs encrypted with 40- and 128-bit
// keys need).  Other threads, and this one afterwards, see OpenSSL's default context as before,
// and the thread's OpenSSL error queue as it was.
class QMLegacyCiphers {
   public:
    QMLegacyCiphers();
    ~QMLegacyCiphers();
    QMLegacyCiphers(const QMLegacyCiphers&) = delete;
    QMLegacyCiphers& operator=(const QMLegacyCiphers&) = delete;

   private:
    void* previous_;
    bool set_;
};

// Starts a PDF call: nothing recorded yet of a parse that went too deep.
void BeginPDFWork();
// Ends it: throws PoDoFo's error when a parse of the call went too deep, even where PoDoFo
// caught that error and went on without the object.
void EndPDFWork();

// Runs `work` on a deep stack with the legacy ciphers at hand; PoDoFo's errors leave as their
// codes, file-system errors (a path that does not convert) as their values.
template <class Work>
fmx::errcode RunPDFWork(Work&& work) {
    OnDeepStack([&] {
        try {
            QMLegacyCiphers ciphers;
            BeginPDFWork();
            work();
            EndPDFWork();
        } catch (const PoDoFo::PdfError& e) {
            throw QMPlugin_Exception(PDFErrorCode(e));
        } catch (const boost::system::system_error& e) {
            throw QMPlugin_Exception(e.code().value() == 0 ? -1 : e.code().value());
        }
    });
    return 0;
}

#endif  // QM_PDF_WORK_H
