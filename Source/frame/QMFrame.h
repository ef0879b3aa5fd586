// The external-function frame: per-thread error state, the plug-in's
// exception, and the wrappers that give every body the same handlers.
#ifndef QM_FRAME_H
#define QM_FRAME_H

#include <fmx/FMWrapper.h>

#include <new>
#include <stdexcept>

// The shape of every external function: id, environment, parameters, result.  Bodies are
// declared with it (`QMExternalFunction QM_Name;`) and defined with the full signature.
using QMExternalFunction = fmx::errcode(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                        fmx::Data& result);

// The code recorded by the current call on this thread, read back by QM_GetLastError.
extern thread_local fmx::errcode g_last_error;
// The schema-statement code of the current call, read back by QM_GetLastDDLError.
extern thread_local fmx::errcode g_last_ddl_error;

// Resets both codes of the calling thread and answers 0.
fmx::errcode ClearErrors() noexcept;
// Records `code` unless an earlier error of the call is recorded; answers 0 when nothing is
// recorded afterwards, -1 otherwise.
fmx::errcode SetError(fmx::errcode code) noexcept;
// Records a non-zero `code` unless an earlier one is recorded; a helper that finished well
// never overwrites the first error of the call.
void RecordError(int code) noexcept;

// Ends a call with a given code.  Only the low 16 bits are kept.
class QMPlugin_Exception : public std::runtime_error {
   public:
    explicit QMPlugin_Exception(int code) : std::runtime_error("QMPlugin_Exception"), code_(fmx::errcode(code)) {}
    virtual fmx::errcode Code() const { return code_; }

   private:
    fmx::errcode code_;
};

// The code the frame gives the exception being handled; call only inside a catch block.
// A QMPlugin_Exception whose kept code is 0 counts as -1, so a failure never reads as success.
fmx::errcode CodeOfCurrentException() noexcept;

// The full frame: clear, run the body, turn its exception into a code, record it.
template <fmx::ExternalFunction Body>
fmx::errcode Framed(short id, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                    fmx::Data& result) noexcept {
    fmx::errcode code = ClearErrors();
    try {
        code = Body(id, env, parameters, result);
    } catch (...) {
        code = CodeOfCurrentException();
    }
    return SetError(code);
}

// Clears the errors but hands the host the body's code (or a failure's code) directly.
template <fmx::ExternalFunction Body>
fmx::errcode FramedClearOnly(short id, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                             fmx::Data& result) noexcept {
    ClearErrors();
    try {
        return Body(id, env, parameters, result);
    } catch (...) {
        return CodeOfCurrentException();
    }
}

// Neither clears nor records: reading the error state never changes it.
template <fmx::ExternalFunction Body>
fmx::errcode FramedReadOnly(short id, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                            fmx::Data& result) noexcept {
    try {
        return Body(id, env, parameters, result);
    } catch (...) {
        return CodeOfCurrentException();
    }
}

// Bound to every function this platform cannot provide: records 3 unless an error is recorded
// already, and hands the host -1.
fmx::errcode QM_FunctionUnavailable(short id, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                    fmx::Data& result) noexcept;

// Runs `work` and answers the code of any exception it raises, 0 otherwise: for places (the
// entry point, callbacks) where nothing may escape.
template <class Work>
fmx::errcode Guarded(Work&& work) noexcept {
    try {
        work();
        return 0;
    } catch (...) {
        return CodeOfCurrentException();
    }
}

#endif  // QM_FRAME_H
