// What every PDF function runs its work inside: a deep stack of the plug-in's own (PoDoFo
// recurses once per level of the objects it reads, writes, copies and frees), the older PDF
// ciphers, and PoDoFo's errors turned into the function's codes.
#ifndef QM_PDF_WORK_H
#define QM_PDF_WORK_H

#include "QMDeepStack.h"
#include "QMFileRead.h"
#include "QMFrame.h"
#include "QMOpenSSLLegacy.h"

#include <podofo/podofo.h>

#include <boost/system/system_error.hpp>

// The code a PDF function records for PoDoFo's `error`: its number, except that an encryption
// PoDoFo cannot open (a password, a method, a cipher it lacks) is QMError::kPDFEncryption, and a
// parse that went too deep is QMError::kPDFNestedTooDeeply.
int PDFErrorCode(const PoDoFo::PdfError& error);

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
            // RC4, which PDFs encrypted with 40- and 128-bit keys need.
            QMOpenSSLLegacyScope legacyCiphers;
            BeginPDFWork();
            work();
            EndPDFWork();
        } catch (const PoDoFo::PdfError& e) {
            throw QMPlugin_Exception(PDFErrorCode(e));
        } catch (const boost::system::system_error&) {
            throw QMPlugin_Exception(CodeOfFileFailure());
        }
    });
    return 0;
}

#endif  // QM_PDF_WORK_H
