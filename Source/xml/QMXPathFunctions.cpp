/*
 * Answers an XPath query over XML text for two external functions: one entry point reads the
 * parameters, picks the form of the answer from the function id and returns whatever text the
 * query gives.
 */
#include "QMXPathFunctions.h"

#include "QMDeepStack.h"
#include "QMFunctionIds.h"
#include "QMParameters.h"
#include "QMResults.h"
#include "QMXPath.h"

#include <string>

fmx::errcode QM_XPath(short funcId, const fmx::ExprEnv& /*env*/, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string xml = ParameterAsUTF8String(parameters, 0);
    const std::string expression = ParameterAsUTF8String(parameters, 1);
    const std::string namespaces = parameters.Size() > 2 ? ParameterAsUTF8String(parameters, 2) : std::string();
    QMXPathMode mode = QMXPathMode::kEveryNodeAsText;
    // QM_XPathAll ignores a fourth parameter; for the other function true picks the string value,
    // false the first node's XML.
    if (funcId != short(FunctionId::QM_XPathAll)) {
        mode = ParameterAsBoolean(parameters, 3, true) ? QMXPathMode::kAsText : QMXPathMode::kFirstNodeAsXML;
    }
    // libxml2's XPath compiler and evaluator recurse with the expression's nesting.
    SetResult(OnDeepStack([&] { return XPathQuery(xml, expression, namespaces, mode); }), result);
    return 0;
}
