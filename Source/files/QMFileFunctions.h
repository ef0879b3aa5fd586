// Bodies of the file-system functions.  Each is
// registered wrapped in its frame (see QMFrame.h).
#ifndef QM_FILE_FUNCTIONS_H
#define QM_FILE_FUNCTIONS_H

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

#endif  // QM_FILE_FUNCTIONS_H
