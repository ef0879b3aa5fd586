// Bodies of the container functions: file import and field export, stream
// types, "ZLIB" compression, gzip and re-typing of container data.
#ifndef QM_CONTAINER_FUNCTIONS_H
#define QM_CONTAINER_FUNCTIONS_H

#include "QMFrame.h"

QMExternalFunction QM_ExportFieldContents;
QMExternalFunction QM_FileImport;
QMExternalFunction QM_ContainerIsCompressed;
QMExternalFunction QM_ContainerCompress;
QMExternalFunction QM_ContainerUncompress;
QMExternalFunction QM_ContainerListTypes;
QMExternalFunction QM_ContainerGetType;
QMExternalFunction QM_Gzip;
QMExternalFunction QM_UnGzip;
QMExternalFunction QM_ConvertContainer;

#endif  // QM_CONTAINER_FUNCTIONS_H
