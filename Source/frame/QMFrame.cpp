/*
 * ClearErrors resets two per-thread codes, and after it SetError and RecordError store a code only
 * while none is held, so the first error of a call survives.
 */
#include "QMFrame.h"

thread_local fmx::errcode g_last_error = 0;
thread_local fmx::errcode g_last_ddl_error = 0;

fmx::errcode ClearErrors() noexcept {
    g_last_ddl_error = 0;
    g_last_error = 0;
    return g_last_error;
}

fmx::errcode SetError(fmx::errcode code) noexcept {
    if (g_last_error == 0) g_last_error = code;
    return g_last_error == 0 ? 0 : -1;
}

void RecordError(int code) noexcept {
    if (code != 0 && g_last_error == 0) g_last_error = fmx::errcode(code);
}

fmx::errcode CodeOfCurrentException() noexcept {
    try {
        // Rethrowing sorts an exception of unknown type; with none being handled it would end the
        // program.
        throw;
    } catch (const QMPlugin_Exception& e) {
        return e.Code() != 0 ? e.Code() : fmx::errcode(-1);
    } catch (const std::bad_alloc&) {
        return 7;
    } catch (...) {
        return -1;
    }
}

fmx::errcode QM_FunctionUnavailable(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&) noexcept {
    return SetError(3);
}
