// The computer's name, for QM_GetMachineName and the debug report.
#ifndef QM_MACHINE_NAME_H
#define QM_MACHINE_NAME_H

#include <string>

// The computer's host name in the process's locale; throws QMPlugin_Exception with errno on failure.
std::wstring GetMachineName();

#endif  // QM_MACHINE_NAME_H
