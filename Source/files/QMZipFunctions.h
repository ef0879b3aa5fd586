// Bodies of the zip functions: QM_Zip packs files, folders or a container into
// an archive; QM_Unzip and QM_Unzip_Deprecated unpack one into a folder.
#ifndef QM_ZIP_FUNCTIONS_H
#define QM_ZIP_FUNCTIONS_H

#include "QMFrame.h"

QMExternalFunction QM_Zip;
// Serves QM_Unzip (the list of extracted files) and QM_Unzip_Deprecated (the number 0).
QMExternalFunction QM_Unzip;

#endif  // QM_ZIP_FUNCTIONS_H
