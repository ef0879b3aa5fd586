/*
 * Runs SQL through the host's expression environment and keeps the result as text or as one
 * container. Execute runs a query at once, but copies a statement that begins with ALTER, CREATE
 * or DROP into a queue guarded by a mutex. RunPendingIdleWork empties that queue and
 * ExecuteDeferred runs each copy in an environment newly filled by the host. The copy shares an
 * atomic outcome with the thread that deferred it, and LastDeferredDDLError reads the code there.
 */
#include "QMFileMakerSQL.h"

#include "QMErrorCodes.h"
#include "QMHostCalls.h"
#include "QMFrame.h"
#include "QMStreams.h"
#include "QMText.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace {


// Schema statements waiting for the next idle message, oldest first.  Every one of them runs:
// a newer statement never replaces one that has not run yet.
std::mutex g_pending_ddl_query_mutex;
std::deque<std::unique_ptr<QMFileMakerSQL>> g_pending_ddl_query;

// Where the schema statement this thread deferred last reports the code of its run.  Each
// deferral starts a new one, so an older statement that runs later never overwrites it.
thread_local std::shared_ptr<std::atomic<fmx::errcode>> g_deferred_ddl_outcome;

void DeferStatement(std::unique_ptr<QMFileMakerSQL> statement) {
    std::lock_guard<std::mutex> lock(g_pending_ddl_query_mutex);
    g_pending_ddl_query.push_back(std::move(statement));
}

// Swapping the whole queue out keeps the lock short: the statements run without it, and one
// deferred meanwhile waits for the next call.
std::deque<std::unique_ptr<QMFileMakerSQL>> TakePendingStatements() {
    std::lock_guard<std::mutex> lock(g_pending_ddl_query_mutex);
    std::deque<std::unique_ptr<QMFileMakerSQL>> taken;
    taken.swap(g_pending_ddl_query);
    return taken;
}

// Only the first UTF-16 unit counts: "; " gives ';', and an empty text gives 0.
fmx::unichar16 FirstUnit(const fmx::Text& text) {
    if (text.GetSize() == 0) return 0;
    fmx::unichar16 unit = 0;
    text.GetUnicode(&unit, 0, 1);
    return unit;
}

// The word must be found at position 0, in any case: "alter table" begins with ALTER, while a DROP
// later in a query does not count.
bool BeginsWith(const fmx::Text& text, const char* word) {
    fmx::TextUniquePtr needle;
    needle->Assign(word);
    return text.FindIgnoringCase(*needle, 0) == 0;
}

}  // namespace

QMFileMakerSQL::QMFileMakerSQL(const fmx::Text& statementText, const fmx::Text& fileName) {
    statement->SetText(statementText);
    file_name->SetText(fileName);
}

QMFileMakerSQL::QMFileMakerSQL(const std::string& statementText, const std::string& fileName) {
    statement->Assign(statementText.c_str());
    file_name->Assign(fileName.c_str());
}

void QMFileMakerSQL::SetColumnSeparator(const fmx::Text& separator) { column_separator = FirstUnit(separator); }

void QMFileMakerSQL::SetRowSeparator(const fmx::Text& separator) { row_separator = FirstUnit(separator); }

bool QMFileMakerSQL::IsDDL() const {
    return BeginsWith(*statement, "ALTER") || BeginsWith(*statement, "CREATE") || BeginsWith(*statement, "DROP");
}

fmx::errcode QMFileMakerSQL::Execute(const fmx::ExprEnv& env, bool asText) {
    const bool ddl = IsDDL();
    if (ddl && !deferred) {
        auto copy = std::make_unique<QMFileMakerSQL>(*statement, *file_name);
        // Makes the copy's own Execute go on to the host instead of queueing itself again.
        copy->deferred = true;
        copy->outcome_ = std::make_shared<std::atomic<fmx::errcode>>(0);
        // Set before the statement is queued, because another thread may run it as soon as it is
        // there. The outcome reads 0 until then.
        g_deferred_ddl_outcome = copy->outcome_;
        DeferStatement(std::move(copy));
        // Nothing has run yet, so this is the code from before the call.
        return last_error;
    }

    if (asText) {
        last_error = env.ExecuteFileSQLTextResult(*statement, *file_name, *parameters, *result, column_separator,
                                                  row_separator);
    } else {
        fmx::RowVectUniquePtr rows;
        last_error = env.ExecuteFileSQL(*statement, *file_name, *parameters, *rows);
        const fmx::uint32 rowCount = rows->Size();
        // No rows leaves the host's code and an empty result. Otherwise exactly one row with one
        // binary column is accepted; two rows, or a single text value, give kNotOneContainer.
        if (rowCount > 0 && rows->At(0).Size() > 0) {
            const fmx::DataVect& first = rows->At(0);
            if (rowCount == 1 && first.Size() == 1 && first.At(0).GetNativeType() == fmx::kDTBinary) {
                result->SetBinaryData(first.At(0).GetBinaryData(), true);
            } else {
                last_error = QMError::kNotOneContainer;
            }
        }
    }

    // With ddl true this is reached only by a deferred copy, since the other case returned above.
    if (ddl) ddl_error = last_error;
    return last_error;
}

fmx::errcode QMFileMakerSQL::ExecuteDeferred() {
    fmx::ExprEnvUniquePtr env;
    const fmx::errcode filled = FillCurrentEnvironment(*env);
    if (filled != 0) {
        // The statement is not run without an environment, so the fill's code becomes its outcome.
        PublishOutcome(filled);
        return filled;
    }
    const fmx::errcode code = Execute(*env, true);
    PublishOutcome(code);
    return code;
}

void QMFileMakerSQL::PublishOutcome(fmx::errcode code) noexcept {
    // A statement that was not made by a deferral has no outcome to report to.
    if (outcome_) outcome_->store(code);
}

// 0 means that this thread has deferred nothing, that its latest statement has not run yet, or
// that it ran without error.
fmx::errcode LastDeferredDDLError() noexcept {
    return g_deferred_ddl_outcome ? g_deferred_ddl_outcome->load() : 0;
}

fmx::TextUniquePtr QMFileMakerSQL::TextResult() const {
    fmx::TextUniquePtr text;
    if (!deferred) text->SetText(result->GetAsText());
    return text;
}

fmx::BinaryDataUniquePtr QMFileMakerSQL::BinaryResult() const {
    // A query without rows leaves the result empty: that is an empty container.
    if (result->GetNativeType() != fmx::kDTBinary) return fmx::BinaryDataUniquePtr();
    return fmx::BinaryDataUniquePtr(result->GetBinaryData());
}

std::vector<char> QMFileMakerSQL::ResultBytes() const {
    if (deferred) return {};
    switch (result->GetNativeType()) {
        case fmx::kDTBinary: {
            // The stream a container is read by, never its file name.
            const int index = PreferredStreamIndex(result->GetBinaryData());
            // A negative index means no stream to read, which gives no bytes.
            if (index < 0) return {};
            return DataStreamData(*result, index);
        }
        case fmx::kDTText: {
            const std::string text = TextAsUTF8String(result->GetAsText());
            return std::vector<char>(text.begin(), text.end());
        }
        default:
            return {};
    }
}

void RunPendingIdleWork() noexcept {
    // The idle thread's own recorded errors stay as they were: these runs belong to no call.
    const fmx::errcode lastError = g_last_error;
    const fmx::errcode lastDDLError = g_last_ddl_error;
    Guarded([] {
        auto statements = TakePendingStatements();
        while (!statements.empty()) {
            std::unique_ptr<QMFileMakerSQL> next = std::move(statements.front());
            statements.pop_front();
            // Guarded one by one, so that a statement that fails does not keep the later ones from
            // running.
            const fmx::errcode failed = Guarded([&] { next->ExecuteDeferred(); });
            // An exception skips the publishing inside ExecuteDeferred, so its code is reported
            // here.
            if (failed != 0) next->PublishOutcome(failed);
        }
    });
    g_last_error = lastError;
    g_last_ddl_error = lastDDLError;
}
