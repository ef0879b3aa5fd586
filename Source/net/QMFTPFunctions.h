// Bodies of the FTP, FTPS and SFTP functions.  Each is registered wrapped in
// its frame (see QMFrame.h).
#ifndef QM_FTP_FUNCTIONS_H
#define QM_FTP_FUNCTIONS_H

#include "QMFrame.h"

// QM_FTP_Upload and QM_FTP_UploadFile, by function id.
QMExternalFunction QM_FTP_Upload;
QMExternalFunction QM_FTP_Delete;

#endif  // QM_FTP_FUNCTIONS_H
