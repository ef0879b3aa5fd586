// Bodies of the value-list, array, variable, stack and vector functions.
#ifndef QM_VALUE_FUNCTIONS_H
#define QM_VALUE_FUNCTIONS_H

#include "QMFrame.h"

QMExternalFunction QM_ValuesUnique;
QMExternalFunction QM_ValuesFilterOut;
QMExternalFunction QM_ValuesContainsDuplicates;
QMExternalFunction QM_ValuesSort;
QMExternalFunction QM_ValuesTimesDuplicated;
QMExternalFunction QM_ValuesTrim;

// Arrays are the calling thread's, numbered from 1; a number out of range addresses nothing.
QMExternalFunction QM_ArraySetFromValueList;
QMExternalFunction QM_ArrayGetSize;
QMExternalFunction QM_ArrayGetValue;
QMExternalFunction QM_ArrayDelete;
QMExternalFunction QM_ArrayFind;
QMExternalFunction QM_ArrayChangeValue;

// Serves QM_VariableSet and QM_VariableGet, by id.
QMExternalFunction QM_VariableSet;
// Serves QM_StackPush, QM_StackPop, QM_StackCount and QM_StackDelete, by id.
QMExternalFunction QM_StackPush;

QMExternalFunction QM_VectorDotProduct;
QMExternalFunction QM_VectorEuclideanDistance;

#endif  // QM_VALUE_FUNCTIONS_H
