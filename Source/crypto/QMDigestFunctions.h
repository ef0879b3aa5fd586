// Message digests.
#ifndef QM_DIGEST_FUNCTIONS_H
#define QM_DIGEST_FUNCTIONS_H

#include "QMFrame.h"

// Declares the external function that turns a text parameter into digest text.
QMExternalFunction QM_MessageDigest;

#endif  // QM_DIGEST_FUNCTIONS_H
