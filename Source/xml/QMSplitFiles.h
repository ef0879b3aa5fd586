// How finished split elements change their files: new files wait in one batch for one sync of
// their file system, appends are added to the files as they stand.
#ifndef QM_SPLIT_FILES_H
#define QM_SPLIT_FILES_H

#include "QMAtomicWrite.h"
#include "QMSplitOutput.h"

#include <cstddef>

// One element's failure is recorded and the walk goes on; the last one wins.
void RecordSplitFailure(int code) noexcept;

// The files of one document's split elements.  A file that cannot be written records its code.
class QMSplitFiles {
   public:
    // A finished element's content goes into its target: an overwrite's new file joins the
    // batch; an append is added to the existing file (all of it or none of it) or makes a new one.
    void Apply(QMSplitOutput& output);
    // Every new file of the batch replaces its target.
    void Commit();

   private:
    QMAtomicBatch batch_;
    std::size_t batchBytes_ = 0;
};

#endif  // QM_SPLIT_FILES_H
