#include "QMTextFunctions.h"

#include "QMParameters.h"
#include "QMResults.h"
#include "QMText.h"
#include "QMThreadLocals.h"

fmx::errcode QM_SetTextEncoding(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string name = ParameterAsUTF8String(parameters, 0);
    const fmx::errcode code = fmx::errcode(EncodingNameError(name));
    if (code == 0) {
        InitPluginThreadLocals();
        g_text_encoding = name;
    }
    SetResultNumber(result, code);
    return code;
}
