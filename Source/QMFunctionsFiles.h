// Bodies of the file-system, text-file and container functions.  Each is
// registered wrapped in its frame (see QMFrame.h).
#ifndef QM_FUNCTIONS_FILES_H
#define QM_FUNCTIONS_FILES_H

#include "QMFrame.h"

// File system: create, delete, test, measure, date, move, copy and list.
QMExternalFunction QM_FolderCreate;
QMExternalFunction QM_FileDelete;
QMExternalFunction QM_FileExists;
QMExternalFunction QM_FileSize;
QMExternalFunction QM_FileModificationTimestamp;
QMExternalFunction QM_FileMove;
QMExternalFunction QM_FileCopy;
QMExternalFunction QM_FileListFolder;

// Text files: read, write, count, replace and strip.
QMExternalFunction QM_FileReadText;
QMExternalFunction QM_FileWriteText;
QMExternalFunction QM_XMLStripInvalidCharacters;
QMExternalFunction QM_FilePatternCount;
QMExternalFunction QM_FileReplaceText;

#endif  // QM_FUNCTIONS_FILES_H
