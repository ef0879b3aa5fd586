// Bodies of the HTTP functions and the transfer settings.  Each is registered
// wrapped in its frame (see QMFrame.h).
#ifndef QM_FUNCTIONS_HTTP_H
#define QM_FUNCTIONS_HTTP_H

#include <fmx/FMWrapper.h>

fmx::errcode QM_HTTP_GET(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);
fmx::errcode QM_HTTP_GETFile(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);
// QM_HTTP_POST, QM_HTTP_PUTFile, QM_HTTP_PUTData and QM_HTTP_PATCH, by function id.
fmx::errcode QM_HTTP_POST(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);
fmx::errcode QM_HTTP_DELETE(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);
fmx::errcode QM_HTTP_ResponseCode(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                  fmx::Data& result);
fmx::errcode QM_HTTP_ResponseHeaders(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                     fmx::Data& result);
// QM_HTTP_SetCustomHeader and QM_SMTPSetHeader, by function id.
fmx::errcode QM_HTTP_SetCustomHeader(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                     fmx::Data& result);
fmx::errcode QM_HTTP_SetProxy(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);
// Keeps only part of the frame: bind it with FramedReadOnly.
fmx::errcode QM_CurlTrace(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);
fmx::errcode QM_CurlSetOption(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);
fmx::errcode QM_CurlGetInfo(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);

#endif  // QM_FUNCTIONS_HTTP_H
