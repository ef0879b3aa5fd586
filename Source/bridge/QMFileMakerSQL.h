// Host SQL, and the schema statements that wait for the next idle message.
#ifndef QM_FILEMAKER_SQL_H
#define QM_FILEMAKER_SQL_H

#include <fmx/FMWrapper.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// One SQL statement run in the solution's files through the host, as text (rows and columns joined
// by the host) or as the single container cell of a one-row, one-column query.  Statements that
// change the schema are not run at once: a copy waits for the next idle message.
class QMFileMakerSQL {
   public:
    QMFileMakerSQL(const fmx::Text& statement, const fmx::Text& fileName);
    QMFileMakerSQL(const std::string& statement, const std::string& fileName);
    QMFileMakerSQL(const QMFileMakerSQL&) = delete;
    QMFileMakerSQL& operator=(const QMFileMakerSQL&) = delete;

    // The first UTF-16 unit of the text; an empty text gives 0.
    void SetColumnSeparator(const fmx::Text& separator);
    void SetRowSeparator(const fmx::Text& separator);

    // Whether the statement begins with ALTER, CREATE or DROP, in any case, at its very first letter.
    bool IsDDL() const;

    // Runs the statement, or defers a schema statement to the next idle message (answering 0 without
    // contacting the host).  Answers the code of the run: the host's SQL code, or 413 for a container
    // query whose result is not a single container cell.
    fmx::errcode Execute(const fmx::ExprEnv& env, bool asText);
    // Runs a deferred copy in an environment the host's current-environment function fills, and
    // reports its code to the thread that deferred it (LastDeferredDDLError).
    fmx::errcode ExecuteDeferred();
    // Reports `code` as this deferred copy's outcome; nothing for a statement that was not deferred.
    void PublishOutcome(fmx::errcode code) noexcept;

    fmx::TextUniquePtr TextResult() const;
    // A copy of the container result; an empty container when there is none.
    fmx::BinaryDataUniquePtr BinaryResult() const;
    // The bytes of the result's data stream (the one a container is read by); empty when there is none.
    std::vector<char> ResultBytes() const;

    fmx::errcode LastError() const { return last_error; }
    fmx::errcode DDLError() const { return ddl_error; }

   private:
    fmx::TextUniquePtr statement;
    fmx::TextUniquePtr file_name;
    fmx::DataVectUniquePtr parameters;
    fmx::DataUniquePtr result;
    fmx::unichar16 column_separator = 0x0009;
    fmx::unichar16 row_separator = 0x000D;
    bool deferred = false;
    fmx::errcode last_error = 0;
    fmx::errcode ddl_error = 0;
    // Shared with the deferring thread: its last deferral's code, written when the copy runs.
    std::shared_ptr<std::atomic<fmx::errcode>> outcome_;
};

// The code of the run of the schema statement the calling thread deferred last: 0 until it has
// run, then the host's code (or the plug-in's failure) of that run, until the thread defers
// another.  Statements deferred by other threads never change it.
fmx::errcode LastDeferredDDLError() noexcept;

// Runs every schema statement deferred before this call, in the order they were deferred; their
// results are dropped, each code goes to LastDeferredDDLError of its deferring thread, and no
// thread's recorded errors change.  A statement deferred while
// they run waits for the next call.
void RunPendingIdleWork() noexcept;

#endif  // QM_FILEMAKER_SQL_H
