#include "QMXMLFunctions.h"

#include "QMParameters.h"
#include "QMResults.h"
#include "QMXMLDocument.h"
#include "QMXMLNodeSplitter.h"
#include "QMXMLNodeStripper.h"
#include "QMXMLTextReader.h"

fmx::errcode QM_XMLParse(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    try {
        QMXMLTextReader reader(ParameterAsUTF8String(parameters, 0));
        SetResult(reader.CollectParseErrors(), result);
        return 0;
    } catch (const QMXMLReaderInterface_Exception& e) {
        return fmx::errcode(e.Code());
    }
}

fmx::errcode QM_XMLValidate(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    try {
        SetResult(ValidateXMLSchema(ParameterAsUTF8String(parameters, 0), ParameterAsUTF8String(parameters, 1)),
                  result);
        return 0;
    } catch (const QMXMLReaderInterface_Exception& e) {
        return fmx::errcode(e.Code());
    }
}

fmx::errcode QM_XMLCanonical(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    try {
        SetResult(CanonicalXML(ParameterAsUTF8String(parameters, 0)), result);
        return 0;
    } catch (const QMXMLReaderInterface_Exception& e) {
        return fmx::errcode(e.Code());
    }
}

fmx::errcode QM_XMLTidy(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    SetResult(TidyXML(ParameterAsUTF8String(parameters, 0)), result);
    return 0;
}

fmx::errcode QM_XMLStripNodes(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string input = ParameterAsUTF8String(parameters, 0);
    const std::string output = ParameterAsPath(parameters, 1);
    const auto names = ParameterAsValueList(parameters, 2, true, true);
    const fmx::errcode code = fmx::errcode(StripXMLNodes(input, output, names->values));
    SetResultNumber(result, code);
    return code;
}

fmx::errcode QM_SplitQMFileNodes(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    try {
        SetResultNumber(result, SplitQMFileNodes(ParameterAsPath(parameters, 0)));
        return 0;
    } catch (const QMXMLReaderInterface_Exception& e) {
        return fmx::errcode(e.Code());
    }
}
