#include "QMInfoFunctions.h"

#include "QMDebugReport.h"
#include "QMFileMakerSQL.h"
#include "QMFrame.h"
#include "QMFunctionIds.h"
#include "QMResults.h"

#include <iterator>
#include <string>

fmx::errcode QM_Version(short funcId, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    switch (funcId) {
        case FunctionId::QM_Version:
            return TrySetResultWide(std::wstring(std::begin(kPluginVersion), std::end(kPluginVersion) - 1), result);
        case FunctionId::QM_VersionAutoUpdate:
            // Text, so that the leading zero stays.
            return TrySetResultWide(L"05000002", result);
        default:
            SetResultNumber(result, 1);
            return 0;
    }
}

fmx::errcode QM_GetLastError(short funcId, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    if (funcId != FunctionId::QM_GetLastDDLError) {
        SetResultNumber(result, g_last_error);
    } else {
        // A schema statement runs at idle, after its call: its code is that of the last one this
        // thread deferred.
        SetResultNumber(result, g_last_ddl_error != 0 ? g_last_ddl_error : LastDeferredDDLError());
    }
    return 0;
}

fmx::errcode QM_ConstantFromId(short funcId, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    SetResultNumber(result, funcId % 1000);
    return 0;
}

fmx::errcode QM_DebugInformation(short, const fmx::ExprEnv& env, const fmx::DataVect&, fmx::Data& result) {
    SetResult(BuildDebugInformation(env), result);
    return 0;
}
