// Bodies of the text-file functions: read, write, count, replace and strip.  Each
// is registered wrapped in its frame (see QMFrame.h).
#ifndef QM_TEXT_FILE_FUNCTIONS_H
#define QM_TEXT_FILE_FUNCTIONS_H

#include "QMFrame.h"

QMExternalFunction QM_FileReadText;
QMExternalFunction QM_FileWriteText;
QMExternalFunction QM_XMLStripInvalidCharacters;
QMExternalFunction QM_FilePatternCount;
QMExternalFunction QM_FileReplaceText;

#endif  // QM_TEXT_FILE_FUNCTIONS_H
