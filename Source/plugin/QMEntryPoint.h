// The entry point the host calls with its messages.  It only dispatches: init, idle,
// shutdown and get-string go to the plug-in object and the areas' start and stop calls.
#ifndef QM_ENTRY_POINT_H
#define QM_ENTRY_POINT_H

#include <fmx/FMWrapper.h>

extern "C" void FMExternCallProc(FMX_ExternCallStruct* record);

#endif  // QM_ENTRY_POINT_H
