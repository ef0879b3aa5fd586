/*
 * Plugin functions that read their parameters, run the XML work through OnDeepStack and hand its
 * answer back through `result`. Parameters are read before that call and results set after it, so
 * only the XML work runs inside. Failures of the XML reader become the function's return code
 * where WithXMLReaderCodes wraps the body.
 */
#include "QMXMLFunctions.h"

#include "QMDeepStack.h"
#include "QMParameters.h"
#include "QMResults.h"
#include "QMXMLDocument.h"
#include "QMXMLNodeSplitter.h"
#include "QMXMLNodeStripper.h"
#include "QMXMLTextReader.h"

namespace {

// The reader's failures end these calls with their own code, which the frame would count as -1.
template <class Work>
fmx::errcode WithXMLReaderCodes(Work work) {
    // Other exceptions pass through to the caller. When a code is returned from here, the work
    // stopped before it set a result.
    try {
        work();
        return 0;
    } catch (const QMXMLReaderInterface_Exception& e) {
        return fmx::errcode(e.Code());
    }
}

}  // namespace

fmx::errcode QM_XMLParse(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    return WithXMLReaderCodes([&] {
        const std::string input = ParameterAsUTF8String(parameters, 0);
        // The reader is built, used and destroyed inside the callback; only the value it returns
        // leaves it.
        SetResult(OnDeepStack([&] { return QMXMLTextReader(input).CollectParseErrors(); }), result);
    });
}

fmx::errcode QM_XMLValidate(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    return WithXMLReaderCodes([&] {
        const std::string xml = ParameterAsUTF8String(parameters, 0);
        const std::string schema = ParameterAsUTF8String(parameters, 1);
        // Schema parsing and validation recurse with the schema's and the document's depth.
        SetResult(OnDeepStack([&] { return ValidateXMLSchema(xml, schema); }), result);
    });
}

fmx::errcode QM_XMLCanonical(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    return WithXMLReaderCodes([&] {
        const std::string xml = ParameterAsUTF8String(parameters, 0);
        // An empty answer stands for text that does not parse or nests too deeply; a
        // canonicalisation that fails throws instead.
        SetResult(OnDeepStack([&] { return CanonicalXML(xml); }), result);
    });
}

fmx::errcode QM_XMLTidy(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string xml = ParameterAsUTF8String(parameters, 0);
    // TidyXML turns the parser's exceptions into a QMPlugin_Exception of its own, which leaves
    // this function uncaught.
    SetResult(OnDeepStack([&] { return TidyXML(xml); }), result);
    return 0;
}

fmx::errcode QM_XMLStripNodes(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string input = ParameterAsUTF8String(parameters, 0);
    const std::string output = ParameterAsPath(parameters, 1);
    const auto names = ParameterAsValueList(parameters, 2, true, true);
    // Failure arrives here as a returned code, which AnswerCode takes together with `result`.
    const fmx::errcode code = fmx::errcode(OnDeepStack([&] { return StripXMLNodes(input, output, names->values); }));
    return AnswerCode(code, result);
}

fmx::errcode QM_SplitQMFileNodes(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    return WithXMLReaderCodes([&] {
        const std::string path = ParameterAsPath(parameters, 0);
        // The split's answer is a number in `result`, apart from the error code the function
        // returns.
        SetResultNumber(result, OnDeepStack([&] { return SplitQMFileNodes(path); }));
    });
}
