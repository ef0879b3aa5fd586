/*
 * Answers jq programs and array sizes over JSON text passed as parameters. The jq function hands
 * its work to a pooled worker process and turns each outcome into a result text and an error code,
 * while the array function parses in this process with Poco and turns exceptions into a size of 0.
 * Both set a result on every path that returns.
 */
#include "QMJSONFunctions.h"

#include "QMErrorCodes.h"
#include "QMJqChannel.h"
#include "QMJqWorker.h"
#include "QMParameters.h"
#include "QMResults.h"
#include "QMText.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Query.h>

#include <chrono>
#include <string>

namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

fmx::errcode QM_JSON_jq(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    std::string json = ParameterAsUTF8String(parameters, 0);
    std::string program = ParameterAsUTF8String(parameters, 1);
    const std::string options = ParameterAsUTF8String(parameters, 2);

    // The option text is searched, not parsed: "-c" and "c" both ask for compact output.
    if (Contains(options, "V") || Contains(options, "--version")) {
        SetResult("jq-1.6\n", result);
        return 0;
    }
    std::uint32_t flags = 0;
    // Letters combine in any order: "-rc" gives kRaw | kCompact, 4 | 1 = 5. The match is
    // case-sensitive, and "--version" must be handled before this because its "r" would ask for
    // raw output.
    if (Contains(options, "c")) flags |= QMJqChannel::kCompact;
    if (Contains(options, "j")) flags |= QMJqChannel::kJoin;
    if (Contains(options, "r")) flags |= QMJqChannel::kRaw;
    // A calculation's line breaks are CRs, which jq reads neither in JSON nor in a program.
    ConvertCRToLF(json);
    ConvertCRToLF(program);

    // Blocks the calling thread for the run, and before that for its turn when all the pool's
    // workers are lent out.
    QMJqWorker::Answer answer = QMJqWorker::RunPooled(json, program, flags);
    fmx::errcode code = 0;
    switch (answer.outcome) {
        // Also the outcome when jq itself reports a failure: its message is the text and the code
        // stays 0.
        case QMJqWorker::Outcome::kText: break;
        case QMJqWorker::Outcome::kTimedOut: {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(QMJqWorker::DefaultLimits().time).count();
            answer.text =
                "jq error: the program ran longer than " + std::to_string(seconds) + " seconds and was stopped";
            code = QMError::kTimedOut;
            break;
        }
        case QMJqWorker::Outcome::kCrashed:
            answer.text = "jq error: the program ended jq abnormally";
            code = -1;
            break;
        case QMJqWorker::Outcome::kOutOfMemory:
            answer.text = "jq error: out of memory";
            code = QMError::kOutOfMemory;
            break;
        case QMJqWorker::Outcome::kOutputTooLarge:
            // The shift turns bytes into megabytes: the default bound of 256 << 20 reads as 256.
            answer.text = "jq error: the output is longer than " +
                          std::to_string(QMJqWorker::DefaultLimits().outputBytes >> 20) + " MB";
            // The same code as running out of memory, so only the text tells the two apart.
            code = QMError::kOutOfMemory;
            break;
        case QMJqWorker::Outcome::kUnavailable:
            // Run left the reason in answer.text, so it is wrapped here rather than replaced.
            answer.text = "jq error: jq cannot be started (" + answer.text + ")";
            code = -1;
            break;
    }
    SetResult(answer.text, result);
    return code;
}

fmx::errcode QM_JSON_ArraySize(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string json = ParameterAsUTF8String(parameters, 0);
    const std::string path = ParameterAsUTF8String(parameters, 1);
    try {
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler());
        const Poco::JSON::Query query(parser.parse(json));
        // An empty path is the parsed value itself; a path to anything but an array gives a null
        // pointer, whose use raises Poco::NullPointerException (code 0).
        const Poco::JSON::Array::Ptr array = query.findArray(path);
        // Nothing is written to the result before size() succeeds, so the handlers are free to set
        // 0.
        SetResultNumber(result, double(array->size()));
        return 0;
    } catch (const Poco::BadCastException&) {
    } catch (const Poco::InvalidAccessException&) {
    } catch (const Poco::Exception& e) {
        // The two handlers above must stay ahead of this one, as their types derive from
        // Poco::Exception. They drop the code and end in a plain 0, whereas other Poco failures,
        // such as a parse error, return their own code.
        SetResultNumber(result, 0);
        return fmx::errcode(e.code());
    }
    SetResultNumber(result, 0);
    return 0;
}
