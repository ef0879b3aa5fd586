// Host SQL, and the schema statements that wait for the next idle message.
#ifndef QM_FILEMAKER_SQL_H
#define QM_FILEMAKER_SQL_H

// Runs the schema statements deferred to idle, in the order they were deferred; their results and
// codes are dropped.
void RunPendingIdleWork() noexcept;

#endif  // QM_FILEMAKER_SQL_H
