/*
 * Provides the idle-work hook as a function that does nothing.
 */
#include "QMFileMakerSQL.h"

void RunPendingIdleWork() noexcept {}
