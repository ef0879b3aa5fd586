// The JSON functions through the loaded plug-in: QM_JSON_jq beside the jq
// command on the same programs and inputs, its failures, the programs that
// would take the host down with them, what its helpers see and when they end,
// and QM_JSON_ArraySize.
#include "QMToolTestSupport.h"
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "QMJqTestSupport.h"
#include "QMStackTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using qmtest::Call;
using qmtest::LastError;
using qmtest::TempFolder;
using qmtest::Text;
using qmtest::WriteBytes;

std::string Fixture(const std::string& name) {
    std::ifstream in(qmtest::FixturePath("text/" + name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the jq command writes to standard output for the program over the JSON text.
std::string JqCommand(const std::string& arguments, const std::string& program, const std::string& json) {
    TempFolder dir;
    WriteBytes(dir / "program.jq", program);
    WriteBytes(dir / "input.json", json);
    return qmtest::RunTool("jq " + arguments + " -f '" + (dir / "program.jq") + "' '" + (dir / "input.json") +
                           "' 2>/dev/null")
        .output;
}

qmhost::CallResult Jq(const std::string& json, const std::string& program, const std::string& options = "") {
    return Call("QM_JSON_jq", {Text(json), Text(program), Text(options)});
}

// ---- QM_JSON_jq beside the jq command ------------------------------------------------------------

TEST(JSONjqTest, OutputsAreTheJqCommandsOnTheSameProgramAndInput) {
    const std::string catalogue = Fixture("catalogue.json");
    struct Case {
        std::string program;
        std::string options;    // ours
        std::string arguments;  // the jq command's: our dumps always escape non-ASCII characters
    };
    const Case cases[] = {
        {".", "", "-a"},
        {".", "c", "-a -c"},
        {".", "-c", "-a -c"},
        {".books[] | {title, price}", "", "-a"},
        {".books[] | {title, price}", "c", "-a -c"},
        {".books[].title", "r", "-r"},
        {".books[].title", "j", "-j"},
        {".books[] | .title, .stock", "r", "-r"},
        {".books[] | .title, .stock", "cj", "-c -j"},
        {".tags | join(\", \")", "", "-a"},
        {"[.books[] | select(.stock > 0) | .id]", "c", "-a -c"},
        {".big, .tiny, .rating, (.books | map(.price) | add)", "", "-a"},
        {"[paths] | length", "", "-a"},
        {".books | group_by(.stock > 0) | map(length)", "c", "-a -c"},
        {"reduce .books[] as $b ({}; .[$b.author] = $b.id)", "", "-a"},
        {".books[] | @csv \"\\([.id, .title])\"", "r", "-r"},
        {".books | map(.isbn // \"none\") | @json", "r", "-r"},
        {"limit(2; .books[]) | .id", "", "-a"},
        {".nested | tostream", "c", "-a -c"},
        {"to_entries | map(.key) | sort", "c", "-a -c"},
        {".tags[] | @base64", "", "-a"},
        // Regular expressions work: this jq is built with its regular-expression library.
        {".books[].title | select(test(\"^f\"; \"i\"))", "", "-a"},
        {"[.books[].isbn | strings | capture(\"(?<prefix>\\\\d+)-(?<rest>\\\\d+)\")]", "c", "-a -c"},
        {".books[] | .author | sub(\"(?<first>\\\\w+)\"; \"<\\(.first)>\")", "r", "-r"},
        {"[.tags[] | match(\"[aeiou]\"; \"g\").offset]", "c", "-a -c"},
        {".store | ascii_downcase | [scan(\"[a-z]+\")]", "c", "-a -c"},
        {"empty", "", "-a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " / " + c.options);
        const auto r = Jq(catalogue, c.program, c.options);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), JqCommand(c.arguments, c.program, catalogue));
    }
}

TEST(JSONjqTest, ThreeOutputsArePrettyPrintedEachFollowedByALineFeed) {
    const auto r = Jq("[1, {\"a\": [true]}, \"x\"]", ".[]");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "1\n{\n  \"a\": [\n    true\n  ]\n}\n\"x\"\n");
}

TEST(JSONjqTest, NonASCIIIsEscapedInDumpsAndUTF8InRawStrings) {
    const std::string json = "{\"s\": \"caf\xC3\xA9 \xF0\x9F\x98\x80\"}";
    EXPECT_EQ(Jq(json, ".s").text(), "\"caf\\u00e9 \\ud83d\\ude00\"\n");
    EXPECT_EQ(Jq(json, ".s", "r").text(), "caf\xC3\xA9 \xF0\x9F\x98\x80\n");
    EXPECT_EQ(Jq(json, ".s", "j").text(), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(Jq(json, ".", "c").text(), "{\"s\":\"caf\\u00e9 \\ud83d\\ude00\"}\n");
}

TEST(JSONjqTest, OptionLettersAreFoundAnywhereInTheOptionText) {
    const std::string json = "[\"a\", 1]";
    EXPECT_EQ(Jq(json, ".[]", "--raw-output").text(), "a\n1\n");  // the "r" of the word
    EXPECT_EQ(Jq(json, ".", "-c").text(), "[\"a\",1]\n");
    EXPECT_EQ(Jq(json, ".", "").text(), "[\n  \"a\",\n  1\n]\n");
}

TEST(JSONjqTest, TheVersionOptionAnswersTheLibrarysVersionWhateverElseIsGiven) {
    const std::string command = JqCommand("--version", "", "");
    EXPECT_EQ(command, "jq-1.6\n");
    for (const char* options : {"V", "--version", "cV"}) {
        const auto r = Jq("not json", "not a program", options);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), command);
    }
}

TEST(JSONjqTest, CarriageReturnsInTheJSONTextAndTheProgramReadAsLineFeeds) {
    EXPECT_EQ(Jq("{\r\"a\":\r[1,\r2]}\r", ".a", "c").text(), "[1,2]\n");
    // A program written over several lines of a calculation, a comment ending one of them.
    EXPECT_EQ(Jq("{\"a\": 1}", ".a # the value\r| . + 1\r", "c").text(), "2\n");
    EXPECT_EQ(Jq("{\"s\": \"x\"}", ".s + \"\r\"", "c").text(), "\"x\\n\"\n");
}

TEST(JSONjqTest, FailuresAreReportedInTheTextWithoutAnErrorCode) {
    struct Case {
        std::string json, program, expected;
    };
    const Case cases[] = {
        {"{}", ". |", "compile error"},
        {"{}", "nosuchfunction(1)", "compile error"},
        {"{", ".", "parse error: Unfinished JSON term at EOF at line 1, column 1 (while parsing '{')"},
        {"[1 2]", ".", "parse error: Expected separator between values at line 1, column 5 (while parsing '[1 2]')"},
        {"1 2", ".", "parse error: Unexpected extra JSON values (while parsing '1 2')"},
        {"", "1", "parse error: Expected JSON value (while parsing '')"},
        {"[1]", ".a", "Cannot index array with string \"a\""},
        // The outputs before the error are dropped.
        {"null", "1, 2, error(\"boom\")", "boom"},
        // A message that is not a string comes back as its compact JSON text.
        {"null", "1, error({\"code\": 42, \"why\": [\"x\"]})", "{\"code\":42,\"why\":[\"x\"]}"},
        {"null", "error([1, 2])", "[1,2]"},
        // An error without a message ends the outputs like empty, as in jq.
        {"null", "1, error(null), 2", "1\n2\n"},
        {"\"x\"", "implode", "implode input must be an array"},
        // There are no modules to import or include.
        {"null", "import \"x\" as e; .", "compile error"},
        {"null", "import \"x\" as $data; .", "compile error"},
        {"null", "include \"x\"; .", "compile error"},
        {"null", "# a comment first\n  include \"x\" {search: \"/tmp\"}; .", "compile error"},
        {"null", "module {name: \"m\", \"a;b\": [1]}; import \"x\" as e; .", "compile error"},
        {"null", "module {name: \"m\"}; 1", "1\n"},
        {"null", "{import: 1, include: 2} | .import + .include", "3\n"},
        // No further input: jq 1.6 says "break", as the jq command does.
        {"1", "input", "break"},
        {"1", "[inputs] | length", "0\n"},
        {"1", ". + 1 | debug | . * 3", "6\n"},
        // halt_error's message, as jq writes it; halt and a null message keep the outputs before.
        {"null", "1, (\"stopped\\n\" | halt_error), 2", "stopped\n"},
        {"null", "1, ({\"code\": 2} | halt_error(2))", "{\"code\":2}"},
        {"null", "1, halt, 2", "1\n"},
        {"null", "1, (null | halt_error), 2", "1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const auto r = Jq(c.json, c.program);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), c.expected);
        EXPECT_EQ(LastError(), 0);
    }
}

// ---- programs that would take the host down -----------------------------------------------------

TEST(JSONjqTest, ProgramsThatCrashJqAreAnsweredWithAnErrorAndTheNextCallWorks) {
    // jq 1.6 aborts on a failed assertion for the first two; the last overflows its stack.
    for (const char* program : {"1e1000 | todate", "-1e1000 | strftime(\"%Y\")", "def f: [f]; f"}) {
        SCOPED_TRACE(program);
        const auto r = Jq("null", program);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.text(), "jq error: the program ended jq abnormally");
        EXPECT_EQ(LastError(), -1);
        const auto next = Jq("[1, 2]", "add");
        EXPECT_EQ(next.rc, 0);
        EXPECT_EQ(next.text(), "3\n");
    }
}

TEST(JSONjqTest, AProgramThatWantsMoreMemoryThanTheWorkersBoundIsAnsweredWith7) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator takes the place of the address-space bound";
#endif
    // An array of 400 million elements asks for about ten gigabytes at once.
    const auto r = Jq("[]", ".[400000000] = 1");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.text(), "jq error: out of memory");
    EXPECT_EQ(LastError(), 7);
    EXPECT_EQ(Jq("[1, 2]", "length").text(), "2\n");
}

TEST(JSONjqTest, EndlessProgramsAreStoppedAfterTheBound) {
    // Both run at once, each on a host thread.
    const std::vector<std::string> programs = {"until(false; .)", "reduce range(infinite) as $i (0; . + 1)"};
    std::vector<qmhost::CallResult> results(programs.size());
    std::vector<int> errors(programs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        threads.emplace_back([&, i] {
            results[i] = Jq("0", programs[i]);
            errors[i] = LastError();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(programs[i]);
        EXPECT_EQ(results[i].rc, -1);
        EXPECT_EQ(results[i].text(), "jq error: the program ran longer than 30 seconds and was stopped");
        EXPECT_EQ(errors[i], 12000);
    }
    EXPECT_EQ(Jq("{\"a\": 1}", ".a").text(), "1\n");
}

TEST(JSONjqTest, CallsOnManyThreadsAtOnceEachGetTheirOwnAnswer) {
    // More threads than helpers run at once: some calls wait their turn.
    const int kThreads = 16, kCalls = 25;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kCalls; ++i) {
                // Each thread a program of its own and one shared by all.
                const std::string json = "[" + std::to_string(t) + ", " + std::to_string(i) + "]";
                const auto own = Jq(json, ".[0] * 1000 + .[1] + " + std::to_string(t));
                const auto shared = Jq(json, "add");
                if (own.text() != std::to_string(t * 1000 + i + t) + "\n" ||
                    shared.text() != std::to_string(t + i) + "\n") {
                    failures[t] = own.text() + " / " + shared.text();
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(JSONjqTest, ProgramsSeeNoneOfTheHostsEnvironment) {
    // The tests run with HOME, PATH, TMPDIR and more set; the helper has the locale and time zone.
    const auto others =
        Jq("null", "$ENV | keys | map(select(test(\"^(LANG|LC_[A-Z]+|TZ|[A-Z]+SAN_OPTIONS)$\") | not))", "c");
    EXPECT_EQ(others.text(), "[]\n");
    const char* locale = std::getenv("LC_ALL");
    EXPECT_EQ(Jq("null", "[env.HOME, env.PATH, env.LC_ALL]", "c").text(),
              std::string("[null,null,") + (locale ? "\"" + std::string(locale) + "\"" : "null") + "]\n");
}

TEST(JSONjqTest, TheShutdownOfThePluginEndsItsIdleHelpers) {
    // Two calls at once leave two helpers idle.
    std::thread other([] { Jq("0", "[limit(100000; repeat(1))] | length"); });
    EXPECT_EQ(Jq("[1]", "length").text(), "1\n");
    other.join();
    EXPECT_FALSE(qmtest::JqHelperChildren().empty());
    qmtest::LoadedPlugin().Shutdown();
    EXPECT_EQ(qmtest::JqHelperChildren(), std::set<pid_t>());
    // A plug-in started again starts helpers again.
    EXPECT_EQ(Jq("[1, 2]", "length").text(), "2\n");
}

// ---- QM_JSON_ArraySize --------------------------------------------------------------------------

TEST(JSONArraySizeTest, CountsTheArrayAtThePathAndAnswersZeroForAnythingElse) {
    const std::string catalogue = Fixture("catalogue.json");
    struct Case {
        std::string json, path;
        double size;
    };
    const Case cases[] = {
        {"[1, \"two\", {\"three\": 3}]", "", 3},
        {"[]", "", 0},
        {catalogue, "books", 4},
        {catalogue, "tags", 4},
        {catalogue, "nested.deep.deeper.deepest", 3},
        {catalogue, "nested.deep.deeper.deepest[2]", 3},
        {catalogue, "books[0]", 0},  // an object
        {catalogue, "store", 0},     // a string
        {catalogue, "opened", 0},    // a number
        {catalogue, "missing", 0},
        {catalogue, "", 0},  // the value itself is an object
        {"{\"a\": [1, 2]}\r", "a", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = Call("QM_JSON_ArraySize", {Text(c.json), Text(c.path)});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.type(), fmx::kDTNumber);
        EXPECT_EQ(r.number(), c.size);
        EXPECT_EQ(LastError(), 0);
    }
    EXPECT_EQ(Call("QM_JSON_ArraySize", {Text("[[1], [2, 3]]")}).number(), 2);
}

TEST(JSONArraySizeTest, DeeplyNestedArraysTakeNoDeepStack) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    qmtest::OnSmallStack(256 << 10, [&] {
        // POCO's parser reads 128 levels and refuses more, as a text that does not parse.
        EXPECT_EQ(Call("QM_JSON_ArraySize", {Text(std::string(128, '[') + std::string(128, ']'))}).number(), 1);
        const auto r = Call("QM_JSON_ArraySize", {Text(deep)});
        EXPECT_EQ(r.type(), fmx::kDTNumber);
        EXPECT_EQ(r.number(), 0);
        const auto jq = Jq(deep, "length");
        EXPECT_EQ(jq.rc, 0);
        EXPECT_EQ(jq.text().rfind("parse error: Exceeds depth limit for parsing", 0), 0u);
    });
}

TEST(JSONArraySizeTest, JSONThatDoesNotParseAnswersZero) {
    for (const char* json : {"[1, 2", "", "{\"a\": }", "[1] x"}) {
        SCOPED_TRACE(json);
        const auto r = Call("QM_JSON_ArraySize", {Text(json)});
        EXPECT_EQ(r.type(), fmx::kDTNumber);
        EXPECT_EQ(r.number(), 0);
    }
}

}  // namespace
