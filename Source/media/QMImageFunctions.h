// Bodies of the image functions: JPEG recompression and conversion between image formats.
// Each is registered wrapped in its frame (see QMFrame.h).
#ifndef QM_IMAGE_FUNCTIONS_H
#define QM_IMAGE_FUNCTIONS_H

#include "QMFrame.h"

QMExternalFunction QM_JPEGRecompress;
QMExternalFunction QM_ContainerConvertImage;

#endif  // QM_IMAGE_FUNCTIONS_H
