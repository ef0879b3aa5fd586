// qmhost: loads the plug-in as FileMaker would and evaluates calculations with it.
#include <qmhost/TestHost.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

#ifndef QMHOST_VERSION
// The build may define this macro itself; without it, --version prints "unknown".
#define QMHOST_VERSION "unknown"
#endif

// The short form, printed under a usage error on standard error; the full text below goes to
// standard output and only for --help.
const char kUsageLine[] = "usage: qmhost [OPTIONS] EXPR...";

// The bytes C2 B6 are the paragraph sign in UTF-8. A hex escape runs on through every hex digit
// that follows, so the full stop after it matters: a letter such as "a" there would be read as
// part of the escape.
const char kUsage[] =
    "usage: qmhost [OPTIONS] EXPR...\n"
    "Loads the plug-in, sends init, evaluates each FileMaker calculation EXPR in order\n"
    "(idle after each), then sends shutdown.  Calculations know the plug-in's functions and\n"
    "Date, Time, Timestamp, True and False; inside quotes \\r is a carriage return, like \xC2\xB6.\n"
    "\n"
    "options:\n"
    "  --plugin PATH        the plug-in file to load (default: Quillmate.fmx64 beside qmhost)\n"
    "  --api N              host interface version (default 57)\n"
    "  --app N              host application type, 0 to 255 (default 3)\n"
    "  --host-version TEXT  host version text (default 21.0.1)\n"
    "  --db PATH            SQLite file behind host SQL (default: in memory)\n"
    "  --file NAME          the current file's name (default Untitled)\n"
    "  --json               one JSON object per EXPR\n"
    "  --list               list the registered functions: id, min, max, flags, prototype\n"
    "  -h, --help           this text\n"
    "  --version            qmhost's version\n"
    "  --                   what follows is EXPR even when it begins with --\n"
    "\n"
    "A failing EXPR is reported on standard error with the code the host received and the\n"
    "one QM_GetLastError answers, as \"qmhost: error -1 (last error 2): EXPR\".\n"
    "\n"
    "exit status: 0 when every EXPR handed the host 0, 1 otherwise, 2 for bad usage or a\n"
    "plug-in that cannot be loaded.\n"
    "\n"
    "example: qmhost 'QM_Version' '\"a\" & \"b\"' 'QM_FileExists ( \"/tmp\" )'\n";

// A type of its own, so that main can add the usage line to command line mistakes and print other
// failures with their message alone. Both end in exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The numbers are held as long so that ParseInteger can check their range before Run narrows them
// to the types Plugin::Init takes.
struct Options {
    std::string plugin;
    long api = qmhost::kNewestInterfaceVersion;
    long app = 3;
    std::string hostVersion = "21.0.1";
    // Empty means no file was asked for, and Run then leaves the host's database as it is.
    std::string db;
    std::string file = "Untitled";
    bool json = false;
    bool list = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> expressions;
};

// Accepts the text only if it is a whole number from end to end and lies within min and max, both
// included; otherwise throws UsageError naming the option.
long ParseInteger(const std::string& option, const std::string& text, long min, long max) {
    size_t used = 0;
    long value = 0;
    try {
        // stol stops at the first character that is no digit and reports how far it got: "57x"
        // gives 57 with used 2, and the comparison with the size 3 below refuses it.
        value = std::stol(text, &used, 10);
    } catch (const std::exception&) {
        // stol throws when there are no digits or the value does not fit a long. A used of 0 then
        // differs from the size of any text but an empty one, which the next test covers itself.
        used = 0;
    }
    if (used != text.size() || text.empty() || value < min || value > max) {
        throw UsageError(option + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return value;
}

std::string BesideThisProgram(const std::string& fileName) {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // Without the link the bare name is returned, which Plugin looks for in the working folder.
    if (length <= 0) return fileName;
    std::string self(path, size_t(length));
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? fileName : self.substr(0, slash + 1) + fileName;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    // Set before the loop so that --plugin replaces it. An option given twice keeps its last
    // value.
    options.plugin = BesideThisProgram("Quillmate.fmx64");
    bool onlyExpressions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!onlyExpressions && arg == "-h") {
            options.help = true;
            continue;
        }
        // Only "--" arguments (and -h) are options, so "-1 + 2" is an expression.
        if (onlyExpressions || arg.compare(0, 2, "--") != 0) {
            options.expressions.push_back(arg);
            continue;
        }
        if (arg == "--") {
            // Only the first "--" is taken as the marker; a later one is caught by the test above
            // and becomes an expression.
            onlyExpressions = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        // The first equals sign splits name from value, so "--file=a=b" sets the file name to
        // "a=b". Arguments not starting with "--" never get here, so an equals sign in a
        // calculation is left alone.
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            hasValue = true;
        }
        // Refuses "--json=1" and also "--json=", since hasValue records the equals sign and not
        // whether text follows it.
        const auto flag = [&](bool& target) {
            if (hasValue) throw UsageError(arg + " takes no value");
            target = true;
        };
        // Takes the text after the equals sign, or else the next argument, whatever it looks like:
        // "--file --json" names the file "--json". Advancing i, captured by reference, keeps the
        // loop from reading that argument again.
        const auto needValue = [&]() -> std::string {
            if (hasValue) return value;
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--json") {
            flag(options.json);
        } else if (arg == "--list") {
            flag(options.list);
        } else if (arg == "--help") {
            flag(options.help);
        } else if (arg == "--version") {
            flag(options.version);
        } else if (arg == "--plugin") {
            options.plugin = needValue();
        } else if (arg == "--api") {
            options.api = ParseInteger(arg, needValue(), 1, 32767);
        } else if (arg == "--app") {
            options.app = ParseInteger(arg, needValue(), 0, 255);
        } else if (arg == "--host-version") {
            options.hostVersion = needValue();
        } else if (arg == "--db") {
            options.db = needValue();
        } else if (arg == "--file") {
            options.file = needValue();
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    // Checked after the whole loop, so the order of options does not matter. --list is enough on
    // its own, but a bad option is still an error beside --help.
    if (!options.help && !options.version && !options.list && options.expressions.empty()) {
        throw UsageError("no EXPR given");
    }
    return options;
}

// A line end in a text shows as one LF: a CR (a FileMaker paragraph), an LF, or a CR LF pair (as
// response headers have them), so that nothing prints double-spaced.
std::string CrToLf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            // Skips the LF of a pair: "a\r\nb" becomes "a\nb", while "\n\r" still gives two line
            // ends.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // The bytes must be unsigned: as signed chars, those of a multi-byte UTF-8 character would be
    // negative, fall below 0x20 and be escaped one by one. As it is they pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out.push_back(char(c));
                }
        }
    }
    return out + "\"";
}

// Turns each three bytes into four characters of six bits. A lone "A" (0x41) makes the chunk
// 0x410000, whose first two groups are both 16, giving "QQ==".
std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Without the unsigned step a byte from 0x80 up could be sign-extended and overwrite the
        // other bits of the chunk.
        uint32_t chunk = uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) chunk |= uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(chunk >> 18) & 63]);
        out.push_back(kAlphabet[(chunk >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=');
    }
    return out;
}

// Works by exclusion, so dates, times and timestamps count as numeric along with numbers and
// booleans.
bool IsNumeric(int32_t type) { return type != fmx::kDTInvalid && type != fmx::kDTText && type != fmx::kDTBinary; }

// A container shows as its name and then the type and byte count of each stream, in the form "name
// [TYPE 12, TYPE 4]"; the bytes themselves appear only in the JSON form.
std::string PlainLine(const qmhost::CallResult& result) {
    const qmhost::Value& value = result.value;
    if (value.type == fmx::kDTBinary) {
        std::string line = value.text + " [";
        for (size_t i = 0; i < value.streams.size(); ++i) {
            if (i > 0) line += ", ";
            line += value.streams[i].type + " " + std::to_string(value.streams[i].bytes.size());
        }
        return line + "]";
    }
    if (value.type == fmx::kDTNumber || value.type == fmx::kDTBoolean) return qmhost::FormatNumber(value.number);
    return CrToLf(value.text);  // text, and dates and times in the host's text form
}

std::string JsonLine(const std::string& expression, const qmhost::CallResult& result, const std::string& lastError) {
    const qmhost::Value& value = result.value;
    // Dates, times and booleans all come out as "number"; for dates and times the text field
    // carries the readable form.
    const char* type = value.type == fmx::kDTInvalid ? "empty"
                       : value.type == fmx::kDTText  ? "text"
                       : value.type == fmx::kDTBinary ? "container"
                                                      : "number";
    std::string line = "{\"expr\":" + JsonString(expression) + ",\"rc\":" + std::to_string(result.rc) +
                       ",\"type\":\"" + type + "\",\"text\":" + JsonString(value.text);
    if (IsNumeric(value.type)) {
        const std::string number = qmhost::FormatNumber(value.number);
        // A "?" from FormatNumber is not a JSON value, so it is written as null.
        line += ",\"number\":" + (number == "?" ? std::string("null") : number);
    }
    if (value.type == fmx::kDTBinary) {
        line += ",\"streams\":[";
        for (size_t i = 0; i < value.streams.size(); ++i) {
            const qmhost::Stream& stream = value.streams[i];
            if (i > 0) line += ",";
            line += "{\"type\":" + JsonString(stream.type) + ",\"size\":" + std::to_string(stream.bytes.size()) +
                    ",\"base64\":\"" + Base64(stream.bytes) + "\"}";
        }
        line += "]";
    }
    if (!result.error.empty()) line += ",\"error\":" + JsonString(result.error);
    if (!lastError.empty()) line += ",\"lastError\":" + lastError;
    return line + "}";
}

// Reports the script starts the host received since the last report.
void ReportScriptStarts(size_t& reported) {
    // The log is fetched whole each time, and the caller's counter marks how much of it was
    // already printed. This relies on the log only growing during a run, so nothing here may call
    // ResetHost.
    const std::vector<qmhost::ScriptStart> starts = qmhost::ScriptStarts();
    for (; reported < starts.size(); ++reported) {
        const qmhost::ScriptStart& start = starts[reported];
        std::cerr << "script: file=" << start.file << " name=" << start.script
                  << " control=" << unsigned(start.control) << " parameter=" << CrToLf(start.parameter) << "\n";
    }
}

void ListFunctions() {
    for (const qmhost::Registration& registration : qmhost::Registrations()) {
        // The host also keeps registrations it refused; those cannot be called and are left out.
        if (!registration.accepted) continue;
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%04X", unsigned(registration.flags));
        std::cout << registration.id << '\t' << registration.minArgs << '\t' << registration.maxArgs << '\t' << flags
                  << '\t' << registration.prototype << '\n';
    }
}

// What QM_GetLastError answers right after a failed call, as text; empty when the plug-in has no
// such function.
std::string LastError(const qmhost::Plugin& plugin) {
    // A plug-in without this function makes the host refuse the call, so ok() is false and the
    // text stays empty.
    const qmhost::CallResult last = plugin.Call("QM_GetLastError");
    return last.ok() ? qmhost::FormatNumber(last.value.number) : std::string();
}

// Reports SQLite's reason for every statement host SQL refused since the last report: the
// plug-in sees only 8310.
void ReportSqlErrors(size_t& reported) {
    const std::vector<qmhost::SqlError> errors = qmhost::SqlErrors();
    for (; reported < errors.size(); ++reported) {
        std::cerr << "qmhost: SQL error 8310: " << CrToLf(errors[reported].statement) << " ("
                  << errors[reported].reason << ")\n";
    }
}

// Runs one whole session and returns the exit status. A plug-in that cannot be loaded throws from
// the constructor, which main turns into status 2.
int Run(const Options& options) {
    // The database and file name are set before the plug-in loads, so they are already in place if
    // init asks for them.
    if (!options.db.empty()) qmhost::OpenDatabase(options.db);
    qmhost::SetCurrentFileName(options.file);
    qmhost::Plugin plugin(options.plugin);
    // The casts lose nothing, because ParseOptions limited api to 1 to 32767 and app to 0 to 255.
    const uint64_t answer = plugin.Init(int16_t(options.api), uint8_t(options.app), options.hostVersion);
    if (answer != 71) {
        std::cerr << "qmhost: " << options.plugin << " did not start (init answered " << answer << ")\n";
        return 2;
    }
    // Listing comes after init, which is when the functions are registered. Any expressions given
    // as well are still evaluated afterwards.
    if (options.list) ListFunctions();
    bool allZero = true;
    size_t reportedStarts = 0;
    // Starts at the present count, so statements refused during init are not reported. The script
    // counter starts at 0 and does include starts made during init.
    size_t reportedSqlErrors = qmhost::SqlErrors().size();
    for (const std::string& expression : options.expressions) {
        const qmhost::CallResult result = plugin.Evaluate(expression);
        // Either sign counts: a code from the plug-in's function or a refusal by the host. Only
        // the first leads to the last error question below, since a refusal has its own message.
        const bool failed = result.rc != 0 || !result.error.empty();
        // Asked at once, on this thread: nothing may run between the call and the question.
        const std::string lastError = failed && result.error.empty() ? LastError(plugin) : std::string();
        // Printed for a failed expression too, so standard output has a result for each one. The
        // flush gets it out before idle runs plug-in code again.
        std::cout << (options.json ? JsonLine(expression, result, lastError) : PlainLine(result)) << std::endl;
        ReportSqlErrors(reportedSqlErrors);
        if (failed) {
            // A failure does not stop the loop; it only changes the final exit status.
            allZero = false;
            std::cerr << "qmhost: error " << result.rc;
            if (!lastError.empty()) std::cerr << " (last error " << lastError << ")";
            std::cerr << ": " << expression;
            if (!result.error.empty()) std::cerr << " (" << result.error << ")";
            std::cerr << std::endl;
        }
        // Idle lets the plug-in do deferred work, which may refuse SQL or start scripts, hence the
        // reports after it.
        plugin.Idle(1);
        ReportSqlErrors(reportedSqlErrors);
        ReportScriptStarts(reportedStarts);
    }
    // Sent here and not left to the destructor, so that whatever shutdown causes can still be
    // reported below.
    plugin.Shutdown();
    ReportSqlErrors(reportedSqlErrors);
    ReportScriptStarts(reportedStarts);
    return allZero ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "qmhost: " << error.what() << "\n" << kUsageLine << " (qmhost --help lists the options)\n";
        return 2;
    }
    // Help and version are answered before any plug-in is loaded, and help wins when both are
    // given.
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    if (options.version) {
        std::cout << "qmhost " << QMHOST_VERSION << " (host interface version " << qmhost::kNewestInterfaceVersion
                  << ")\n";
        return 0;
    }
    // Every standard exception from the run ends here with status 2, which keeps it apart from
    // status 1 for a failed expression.
    try {
        return Run(options);
    } catch (const std::exception& error) {
        std::cerr << "qmhost: " << error.what() << "\n";
        return 2;
    }
}
