// Bodies of the text functions.  Each is registered wrapped in its frame (see
// QMFrame.h).
#ifndef QM_TEXT_FUNCTIONS_H
#define QM_TEXT_FUNCTIONS_H

#include "QMFrame.h"

// Sets the calling thread's text encoding after the converter accepted the name.
QMExternalFunction QM_SetTextEncoding;
// A regular-expression search or replacement over the whole text or, with option "v", each of
// its CR-separated values.
QMExternalFunction QM_RegularExpression;
// The distinct "$" and "@" words of a text shaped like a FileMaker calculation, outside quoted
// strings and comments.
QMExternalFunction QM_TextExtractWords;

#endif  // QM_TEXT_FUNCTIONS_H
