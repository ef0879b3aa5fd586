// Bodies of the background-task functions.  Each is registered wrapped in the frame (see
// QMFrame.h).
#ifndef QM_BACKGROUND_TASK_FUNCTIONS_H
#define QM_BACKGROUND_TASK_FUNCTIONS_H

#include "QMFrame.h"

// Builds a POST with the calling thread's proxy, custom headers and libcurl options, hands it to
// a task that sends it at the given time and then runs the SQL statement with its result; the
// thread's custom headers and libcurl options are then emptied.  Answers the task's id.
QMExternalFunction QM_BackgroundTaskAdd;
// The ids of the tasks that have not finished, ascending, one a line.
QMExternalFunction QM_BackgroundTaskList;

#endif  // QM_BACKGROUND_TASK_FUNCTIONS_H
