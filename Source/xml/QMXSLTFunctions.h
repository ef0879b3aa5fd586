// XSLT transformations: to files on job threads, or in memory on the calling thread.
#ifndef QM_XSLT_FUNCTIONS_H
#define QM_XSLT_FUNCTIONS_H

#include "QMFrame.h"

// QM_XSLT_Apply and QM_XSLT_ApplyInMemory.
QMExternalFunction QM_XSLT_Apply;

#endif  // QM_XSLT_FUNCTIONS_H
