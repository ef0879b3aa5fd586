// Bodies of the JSON functions.
#ifndef QM_JSON_FUNCTIONS_H
#define QM_JSON_FUNCTIONS_H

#include "QMFrame.h"

// Runs a jq program over a JSON value in the jq worker; jq's failures come back as the text.
QMExternalFunction QM_JSON_jq;
// The number of elements of the array at a path of a JSON value.
QMExternalFunction QM_JSON_ArraySize;

#endif  // QM_JSON_FUNCTIONS_H
