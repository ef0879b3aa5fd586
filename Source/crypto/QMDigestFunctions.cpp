#include "QMDigestFunctions.h"

#include "QMDigest.h"
#include "QMOpenSSL.h"
#include "QMParameters.h"
#include "QMResults.h"

fmx::errcode QM_MessageDigest(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const QMOpenSSLErrorScope errors;
    const std::string text = ParameterAsUTF8String(parameters, 0);
    // A negative number arrives as a huge unsigned one and is refused like any other.
    const auto algorithm = static_cast<unsigned long>(ParameterAsLong(parameters, 1, 2));
    const auto encoding = static_cast<unsigned long>(ParameterAsLong(parameters, 2, 1));
    SetResult(MessageDigest(text, algorithm, encoding), result);
    return 0;
}
