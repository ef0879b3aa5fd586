// QM_JSON_jq beside the jq command on the same work, and the value functions on
// growing lists.  Targets: one call on a 20 MB document within 1.2 times jq;
// 1,000 calls of one program on a small document at least 10 times faster than
// 1,000 runs of jq; calls from 16 threads at once served at least as fast as
// from one; the value functions linear (the time a value the same at
// 10,000 and at 100,000 values).  Everything goes through the loaded plug-in.
// Run by hand:
//   build/text_bench [megabytes]
#include "QMBenchCalls.h"
#include "QMBenchTiming.h"
#include "QMFileTestSupport.h"
#include "QMJqChannel.h"
#include "QMJqWorker.h"

#include <qmhost/TestHost.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Builds its input texts from fixed seeds, times calls on them and prints figures with ratios,
// leaving the judgement against the targets to the reader. Document and Values generate the
// inputs, RunJq starts the competing command, and main goes through the sections in order: small
// calls, threads, the big document, value functions. One plug-in instance and one temporary folder
// serve them all, and the single-thread time of the first section is printed again beside the
// threaded one. A failure in a section throws, which skips the later sections and turns into exit
// status 1.
extern char** environ;

namespace {

// Runs jq on a file with its output thrown away, as a shell would start it but without the shell.
void RunJq(const std::vector<std::string>& arguments) {
    // The pointers borrow the characters of `arguments`, which outlives the spawn. posix_spawnp
    // takes char* for historical reasons but does not write through them, so the casts are
    // harmless; the list has to end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("jq"));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected, in the child alone, so jq's error messages still reach this
    // program's stderr.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = ::posix_spawnp(&pid, "jq", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: `pid` has no value when the spawn failed, so `rc` is tested before
    // waitpid uses it, and `status` is meaningful only after waitpid succeeded. Waiting here also
    // makes the measured time cover the whole life of the process.
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("jq failed");
    }
}

// An array of records with numbers, strings (some outside ASCII), arrays and nested objects.
std::string Document(std::size_t bytes) {
    // The fixed seed gives the same document on each run with the same standard library, so times
    // can be compared between runs.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> price(0, 100);
    std::string json = "[";
    // The size is tested before a record is added, so the text passes `bytes` by less than one
    // record and is never cut inside one. With 0 bytes the result is "[]".
    for (std::size_t i = 0; json.size() < bytes; ++i) {
        if (i) json += ", ";
        json += "{\"id\": " + std::to_string(i) + ", \"name\": \"item " + std::to_string(i) +
                "\", \"tags\": [\"a\", \"b\", \"c\"], \"price\": " + std::to_string(price(random)) +
                ", \"nested\": {\"x\": " + std::to_string(i % 97) + ", \"y\": \"caf\xC3\xA9\"}}";
    }
    return json + "]";
}

// CR-separated values: numbers of mixed forms and words, about a tenth of them repeated.
std::string Values(std::size_t count) {
    std::mt19937 random(42);
    // Negative numbers are included, so signs occur in all three forms below.
    std::uniform_int_distribution<long> number(-1000000, 1000000);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // The separator goes before each value but the first, so there is no trailing CR that
        // could count as an empty value.
        if (i) text += '\r';
        // Every tenth value comes from the index instead of the generator: i = 10 gives n = 1 and,
        // as 10 % 3 is 1, the text " Word1" with a tab; i = 20 gives n = 2 and 2 / 7, "0.285714".
        const long n = i % 10 == 0 ? long(i / 10) : number(random);
        switch (i % 3) {
            case 0: text += std::to_string(n); break;
            // The space in front and the tab behind give the trimming function something to
            // remove.
            case 1: text += " Word" + std::to_string(n) + "\t"; break;
            default: text += std::to_string(double(n) / 7); break;
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // An argument that is not a number reads as 0, which makes the big document an empty array.
    const std::size_t megabytes = argc > 1 ? std::size_t(std::atol(argv[1])) : 20;
    ::setenv("LC_ALL", "C.UTF-8", 1);
    int status = 0;
    try {
        // Declared before the plug-in, so the plug-in is destroyed first, also when an exception
        // leaves the block.
        const qmtest::TempFolder temporary;
        const std::string small = temporary / "small.json", big = temporary / "big.json";
        qmhost::Plugin plugin;
        plugin.Init();
        using qmhost::Value;

        // ---- jq: 1,000 small calls --------------------------------------------------------------
        const std::string smallJson =
            "{\"books\": [{\"title\": \"A\", \"price\": 12.5}, {\"title\": \"B\", \"price\": 7}, "
            "{\"title\": \"C\", \"price\": 9.99}], \"store\": \"B\xC3\xBC"
            "cher\"}";
        // Of the prices 12.5, 7 and 9.99 two are above 8, so the result is "A, C"; with the option
        // r it comes without quotes.
        const std::string smallProgram = "[.books[] | select(.price > 8) | .title] | join(\", \")";
        qmtest::WriteBytes(small, smallJson);
        const int calls = 1000;
        const Value smallValue = Value::Text(smallJson), smallFilter = Value::Text(smallProgram);
        // One call outside the timing, so that first-use costs do not enter the figures.
        Checked(plugin.Call("QM_JSON_jq", {smallValue, smallFilter, Value::Text("r")}), "QM_JSON_jq");  // warm
        const double ours = BestSeconds(3, [&] {
            for (int i = 0; i < calls; ++i) {
                Checked(plugin.Call("QM_JSON_jq", {smallValue, smallFilter, Value::Text("r")}), "QM_JSON_jq");
            }
        });
        // One pass only, as it already starts 1,000 processes; jq also reads the small file anew
        // in each of them.
        const double theirs = BestSeconds(1, [&] {
            for (int i = 0; i < calls; ++i) RunJq({"-r", smallProgram, small});
        });
        std::printf(
            "%d small jq calls: QM_JSON_jq %.3f s (%.1f us a call), jq %.3f s, %.1f times faster "
            "(target >= 10)\n",
            calls, ours, ours / calls * 1e6, theirs, theirs / ours);

        // ---- jq: small calls from 16 host threads at once ------------------------------------------
        const int threads = 16, callsEach = 250;
        // The time includes starting and joining the threads. 16 threads with 250 calls each make
        // 4,000 calls, so the two figures are compared as calls a second, not as seconds.
        const double together = BestSeconds(3, [&] {
            std::atomic<int> failures{0};
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t) {
                pool.emplace_back([&] {
                    for (int i = 0; i < callsEach; ++i) {
                        // Failures are counted, not thrown: an exception that leaves a thread's
                        // function would terminate the program. The throw follows on the calling
                        // thread once all have been joined.
                        if (plugin.Call("QM_JSON_jq", {smallValue, smallFilter, Value::Text("r")}).rc != 0) ++failures;
                    }
                });
            }
            for (std::thread& thread : pool) thread.join();
            if (failures > 0) throw std::runtime_error("QM_JSON_jq failed on a thread");
        });
        std::printf("%d small jq calls from %d threads: %.3f s, %.0f calls a second (one thread: %.0f)\n",
                    threads * callsEach, threads, together, threads * callsEach / together, calls / ours);

        // ---- jq: one call on a big document -----------------------------------------------------
        const std::string bigJson = Document(megabytes << 20);
        // jq reads from this file the same bytes that the plug-in gets as a text value.
        qmtest::WriteBytes(big, bigJson);
        const Value bigValue = Value::Text(bigJson);
        // One job in both notations. `options` and `arguments` have to ask for the same output
        // form, or the two sides would do different work.
        struct Work {
            const char* program;
            const char* options;
            std::vector<std::string> arguments;
        };
        // The first two reduce the document to a single number, so reading dominates; the third
        // returns a name for each record and so also measures writing a long result.
        const Work works[] = {
            {"map(.price) | add", "c", {"-a", "-c"}},
            {"[.[] | select(.id % 2 == 0) | .nested] | length", "c", {"-a", "-c"}},
            {"map(.name)", "c", {"-a", "-c"}},
        };
        for (const Work& work : works) {
            const Value filter = Value::Text(work.program), options = Value::Text(work.options);
            const double call = BestSeconds(3, [&] {
                Checked(plugin.Call("QM_JSON_jq", {bigValue, filter, options}), "QM_JSON_jq");
            });
            // jq expects its options, then the program, then the file.
            std::vector<std::string> arguments = work.arguments;
            arguments.push_back(work.program);
            arguments.push_back(big);
            const double command = BestSeconds(3, [&] { RunJq(arguments); });
            // The worker's part alone, without the host's conversion of 20 MB of text to and from UTF-16.
            const double worker = BestSeconds(3, [&] {
                if (QMJqWorker::RunPooled(bigJson, work.program, QMJqChannel::kCompact).outcome !=
                    QMJqWorker::Outcome::kText) {
                    throw std::runtime_error("the worker failed");
                }
            });
            std::printf(
                "%zu MB, %-50s QM_JSON_jq %.3f s, jq %.3f s, ratio %.2f (target <= 1.20); "
                "the worker's part %.3f s, ratio %.2f\n",
                megabytes, work.program, call, command, call / command, worker, worker / command);
        }

        // ---- value functions: the time a value at 10,000 and at 100,000 values --------------------
        struct ValueWork {
            const char* name;
            std::function<void(const Value&)> run;
        };
        // The filter keeps its size while the other list grows, so added time comes from that
        // list. Values restarts from the same seed, so these are also the first 1,000 values of
        // both longer lists and the filter does find matches.
        const Value filterList = Value::Text(Values(1000));
        const ValueWork valueWorks[] = {
            {"QM_ValuesUnique (case-insensitive)",
             [&](const Value& v) {
                 Checked(plugin.Call("QM_ValuesUnique", {v, Value::Boolean(false)}), "unique");
             }},
            {"QM_ValuesFilterOut (case-insensitive)",
             [&](const Value& v) {
                 Checked(plugin.Call("QM_ValuesFilterOut", {v, filterList, Value::Boolean(false)}), "filter");
             }},
            {"QM_ValuesContainsDuplicates",
             [&](const Value& v) {
                 Checked(plugin.Call("QM_ValuesContainsDuplicates", {v, Value::Boolean(false)}), "dup");
             }},
            {"QM_ValuesSort (numeric)",
             [&](const Value& v) {
                 Checked(plugin.Call("QM_ValuesSort", {v, Value::Boolean(true), Value::Boolean(true)}), "sort");
             }},
            {"QM_ValuesSort (text)", [&](const Value& v) { Checked(plugin.Call("QM_ValuesSort", {v}), "sort"); }},
            {"QM_ValuesTimesDuplicated",
             [&](const Value& v) {
                 Checked(plugin.Call("QM_ValuesTimesDuplicated", {v, Value::Number(2)}), "times");
             }},
            {"QM_ValuesTrim", [&](const Value& v) { Checked(plugin.Call("QM_ValuesTrim", {v}), "trim"); }},
            {"QM_ArraySetFromValueList + QM_ArrayFind",
             [&](const Value& v) {
                 // The returned number identifies the array for the next two calls. Deleting it
                 // within the run keeps repeated runs from piling up arrays.
                 const double n = Checked(plugin.Call("QM_ArraySetFromValueList", {v}), "array").number();
                 Checked(plugin.Call("QM_ArrayFind", {Value::Number(n), Value::Text("word17")}), "find");
                 Checked(plugin.Call("QM_ArrayDelete", {Value::Number(n)}), "delete");
             }},
            {"QM_VectorDotProduct",
             [&](const Value& v) {
                 // The list serves as both vectors, so their lengths agree.
                 Checked(plugin.Call("QM_VectorDotProduct", {v, v}), "dot");
             }},
        };
        const Value tenThousand = Value::Text(Values(10000)), hundredThousand = Value::Text(Values(100000));
        std::printf("\n%-42s %12s %12s %8s\n", "value function", "ns/value 10k", "ns/value 100k", "ratio");
        for (const ValueWork& work : valueWorks) {
            // Seconds become nanoseconds a value: 2 ms for 10,000 values are 200 ns, and 20 ms for
            // 100,000 are 200 ns again, ratio 1.00. Work growing as n log n would show about 1.25,
            // since log 100,000 / log 10,000 is 5 / 4.
            const double at10k = BestSeconds(5, [&] { work.run(tenThousand); }) / 10000 * 1e9;
            const double at100k = BestSeconds(5, [&] { work.run(hundredThousand); }) / 100000 * 1e9;
            std::printf("%-42s %12.1f %12.1f %8.2f (1.00 is linear)\n", work.name, at10k, at100k, at100k / at10k);
        }
    } catch (const std::exception& e) {
        // Lines printed before the failure stay valid; only the remaining measurements are
        // missing.
        std::fprintf(stderr, "text_bench: %s\n", e.what());
        status = 1;
    }
    return status;
}
