// Bodies of the host-bridge functions.
#include "QMHostFunctions.h"

#include "QMErrorCodes.h"
#include "QMFileHelpers.h"
#include "QMFileMakerSQL.h"
#include "QMFrame.h"
#include "QMFunctionIds.h"
#include "QMJavaScript.h"
#include "QMMachineName.h"
#include "QMParameters.h"
#include "QMHostCalls.h"
#include "QMResults.h"
#include "QMScripts.h"
#include "QMSystemCommand.h"
#include "QMTime.h"

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <ios>
#include <unistd.h>

namespace {

const fmx::uint32 kScriptStepFlags = 0x7E;

// A copy, so that later reads of the parameters cannot disturb it.
fmx::TextUniquePtr ParameterText(const fmx::DataVect& parameters, fmx::uint32 position) {
    // SetText fills this object's own text, so the result no longer depends on what AtAsText
    // handed out.
    fmx::TextUniquePtr text;
    text->SetText(parameters.AtAsText(position));
    return text;
}

// Whole minutes of local time minus UTC, as in force now.
long TimeZoneOffsetMinutes() {
    using boost::posix_time::ptime;
    // The clock is read once and the local time is computed from that same instant, so a second
    // passing between two reads cannot shift the difference. A zone five and a half hours ahead
    // gives 19,800,000,000 microseconds, divided by 60,000,000 that is 330; zones behind UTC give
    // negative minutes.
    const ptime universal = boost::posix_time::second_clock::universal_time();
    const ptime local = boost::date_time::c_local_adjustor<ptime>::utc_to_local(universal);
    return long((local - universal).total_microseconds() / 60000000);
}

}  // namespace

// Parameters by position: statement, column separator, row separator, file name, as-text flag,
// output path. Only the parameters present change the defaults, which is why the count is checked
// before a separator or the path is read.
fmx::errcode QM_FileMakerSQL(short, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result) {
    const fmx::uint32 count = parameters.Size();
    QMFileMakerSQL sql(ParameterAsUTF8String(parameters, 0), ParameterAsUTF8String(parameters, 3));
    // Left out, the separators stay the tab and return that QMFileMakerSQL starts with. An empty
    // text that is passed counts as given and sets the separator to 0.
    if (count > 1) sql.SetColumnSeparator(parameters.AtAsText(1));
    if (count > 2) sql.SetRowSeparator(parameters.AtAsText(2));
    const bool asText = ParameterAsBoolean(parameters, 4, true);

    const fmx::errcode code = sql.Execute(env, asText);
    // Stored before the early return, so a failing statement records its code too. Every call that
    // gets this far overwrites the previous value, queries included.
    g_last_ddl_error = sql.DDLError();
    if (code != 0) return code;

    // With a sixth parameter the bytes go to that path, `result` is left untouched, and the code
    // of the write becomes the function's code.
    if (count > 5) {
        // A deferred statement has no result yet: the file stays as it is.
        if (sql.IsDDL()) return 0;
        std::ios_base::openmode mode = std::ios_base::trunc;
        if (!asText) mode |= std::ios_base::binary;
        return WriteFile(ParameterAsUTF8String(parameters, 5), sql.ResultBytes(), mode);
    }
    if (asText) {
        SetResultText(*sql.TextResult(), result);
    } else {
        result.SetBinaryData(*sql.BinaryResult(), true);
    }
    return 0;
}

fmx::errcode QM_ScriptStepInstall(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data&) {
    const fmx::TextUniquePtr name = ParameterText(parameters, 0);
    const fmx::TextUniquePtr definition = ParameterText(parameters, 1);
    const short id = short(ParameterAsLong(parameters, 2, 0));
    const fmx::TextUniquePtr description = ParameterText(parameters, 3);
    // Every installed step shares one callback, and the id given here comes back as its `funcId`.
    // The calculation is stored only after the host accepts the step, so a refused registration
    // leaves any calculation already kept under that id unchanged.
    const fmx::errcode code = fmx::ExprEnv::RegisterScriptStep(*HostPluginId(), id, *name, *definition,
                                                               *description, kScriptStepFlags,
                                                               Framed<QM_ScriptStepPerform>);
    if (code == 0) SetScriptStepCalculation(id, ParameterAsUTF8String(parameters, 4));
    return code;
}

fmx::errcode QM_ScriptStepRemove(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data&) {
    const short id = short(ParameterAsLong(parameters, 0, 0));
    const fmx::errcode code = fmx::ExprEnv::UnRegisterScriptStep(*HostPluginId(), id);
    // While the host still has the step registered its calculation must stay, because
    // QM_ScriptStepPerform looks it up on each run.
    if (code == 0) RemoveScriptStepCalculation(id);
    return code;
}

fmx::errcode QM_ScriptStepPerform(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                  fmx::Data& result) {
    // The parameters are written into the calculation's text before the host evaluates it:
    // `###0### + 1` with the number 4 becomes `4 + 1`. An id with no stored calculation leads to
    // evaluating an empty text.
    const std::string calculation = SubstituteStepParameters(ScriptStepCalculation(funcId), parameters);
    fmx::TextUniquePtr text;
    text->Assign(calculation.c_str(), fmx::kEncodingUTF8);
    return env.Evaluate(*text, result);
}

// A script that throws still answers 0, with the text of what it threw as the result. Only a
// failure of the evaluation itself leaves here as an exception.
fmx::errcode QM_EvaluateJavaScript(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    SetResult(EvaluateJavaScript(ParameterAsUTF8String(parameters, 0)), result);
    return 0;
}

fmx::errcode QM_ExecuteSystemCommand(short, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                                     fmx::Data& result) {
    QMSystemCommand::qm_system_command arguments;
    arguments.command = ParameterAsUTF8String(parameters, 0);
    const long timeout = ParameterAsLong(parameters, 1, -1);
    arguments.execute_using_shell = ParameterAsBoolean(parameters, 2, true);

    const auto command = QMSystemCommand::Start(std::move(arguments));
    fmx::errcode code = 0;
    if (!command->Wait(timeout)) {
        // The timeout code is kept even when Abandon answers false. The caller then gets the
        // finished command's output together with that code.
        code = QMError::kTimedOut;
        // The command runs on; its output is given up unless it finished in the meantime.
        if (command->Abandon()) return code;
    }
    SetResult(command->Output(), result);
    return code;
}

fmx::errcode QM_TimeCurrentMilliseconds(short funcId, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    // The three time functions share this body, so a new id needs a case here as well as its
    // registration; an id without one raises -1.
    switch (funcId) {
        case FunctionId::QM_TimeCurrentMilliseconds:
            SetResultNumber(result, double(ToFileMakerMilliseconds(boost::posix_time::microsec_clock::local_time())));
            return 0;
        case FunctionId::QM_TimeUTCMilliseconds:
            SetResultNumber(result,
                            double(ToFileMakerMilliseconds(boost::posix_time::microsec_clock::universal_time())));
            return 0;
        case FunctionId::QM_TimeZoneOffset:
            SetResultNumber(result, double(TimeZoneOffsetMinutes()));
            return 0;
        default:
            throw QMPlugin_Exception(-1);
    }
}

fmx::errcode QM_Pause(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data&) {
    const long milliseconds = ParameterAsLong(parameters, 0, 0);
    if (milliseconds <= 0) return 0;
    // Split into whole seconds and nanoseconds, as timespec requires: 2500 gives 2 seconds and
    // 500,000,000 nanoseconds.
    timespec remaining{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep writes the unslept time back into `remaining`,
    // so the next round waits only for the rest. Any other error ends the pause.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
    return 0;
}

fmx::errcode QM_GetMachineName(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    SetResultWide(GetMachineName(), result);
    return 0;
}
