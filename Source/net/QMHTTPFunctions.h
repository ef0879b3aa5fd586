// Bodies of the HTTP functions and the transfer settings.  Each is registered
// wrapped in its frame (see QMFrame.h).
#ifndef QM_HTTP_FUNCTIONS_H
#define QM_HTTP_FUNCTIONS_H

#include "QMFrame.h"

QMExternalFunction QM_HTTP_GET;
QMExternalFunction QM_HTTP_GETFile;
// QM_HTTP_POST, QM_HTTP_PUTFile, QM_HTTP_PUTData and QM_HTTP_PATCH, by function id.
QMExternalFunction QM_HTTP_POST;
QMExternalFunction QM_HTTP_DELETE;
QMExternalFunction QM_HTTP_ResponseCode;
QMExternalFunction QM_HTTP_ResponseHeaders;
// QM_HTTP_SetCustomHeader and QM_SMTPSetHeader, by function id.
QMExternalFunction QM_HTTP_SetCustomHeader;
QMExternalFunction QM_HTTP_SetProxy;
// Keeps only part of the frame: bind it with FramedReadOnly.
QMExternalFunction QM_CurlTrace;
QMExternalFunction QM_CurlSetOption;
QMExternalFunction QM_CurlGetInfo;

#endif  // QM_HTTP_FUNCTIONS_H
