#include "QMInfoFunctions.h"

#include "QMFrame.h"
#include "QMFunctionIds.h"
#include "QMResults.h"

fmx::errcode QM_Version(short funcId, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    switch (funcId) {
        case FunctionId::QM_Version:
            return TrySetResultWide(L"5.0.0", result);
        case FunctionId::QM_VersionAutoUpdate:
            // Text, so that the leading zero stays.
            return TrySetResultWide(L"05000002", result);
        default:
            SetResultNumber(result, 1);
            return 0;
    }
}

fmx::errcode QM_GetLastError(short funcId, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    SetResultNumber(result, funcId == FunctionId::QM_GetLastDDLError ? g_last_ddl_error : g_last_error);
    return 0;
}

fmx::errcode QM_ConstantFromId(short funcId, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    SetResultNumber(result, funcId % 1000);
    return 0;
}
