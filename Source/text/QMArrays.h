// The calling thread's numbered arrays, a member of the per-thread block.
#ifndef QM_ARRAYS_H
#define QM_ARRAYS_H

#include "QMValueList.h"

#include <memory>
#include <string>
#include <vector>

// The numbered arrays of the array functions; array n is element n-1.
extern thread_local std::vector<std::shared_ptr<QMValueList<std::string>>> g_arrays;

#endif  // QM_ARRAYS_H
