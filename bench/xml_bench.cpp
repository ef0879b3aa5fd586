// Stripping nodes from and splitting a generated XML file (1 GB by default)
// through the plug-in, beside xmllint --stream --noout on the same file.
// Targets: peak memory flat in the input size and under 64 MB; time within 2
// times xmllint --stream (ratios of CPU time and of wall-clock time).  Each contestant runs in a process of its own, so its
// peak resident size is its own.  The input is made in a temporary folder that
// is removed at the end.
// The split cases: 14,000 small elements that overwrite their files, out of 256 MB (time within
// 2 times xmllint --stream), and one element of 100 MB of type xml and of type txt (peak memory
// at most the element's size and a few MB).
// With "handoff": what running the XML functions on a deep stack of the plug-in's own costs a
// small QM_XPath query (target: at most 20 µs more), beside a plug-in built without it.
// Run by hand:
//   build/xml_bench [megabytes ...]     (default: 64 1024)
//   build/xml_bench split
//   build/xml_bench handoff [before.fmx64 [queries]]
#include "QMDeepStack.h"

#include <qmhost/TestHost.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Run {
    double seconds = 0;  // wall-clock
    double cpu = 0;      // user and system: steadier than wall-clock on a shared machine
    long peakKB = 0;
};

double CpuSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs `work` in a child process: the time of `work` (of the call alone when `work` is a
// TimedCall: the plug-in's start is not counted) and the child's peak resident size.
double g_call_seconds = -1;  // set by TimedCall in the child
double g_call_cpu = -1;

Run InChild(const std::function<int()>& work) {
    int pipe[2];
    if (::pipe(pipe) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::close(pipe[0]);
        int code = 1;
        const auto start = std::chrono::steady_clock::now();
        try {
            code = work();
        } catch (...) {
        }
        double times[2] = {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), -1};
        if (g_call_seconds >= 0) {
            times[0] = g_call_seconds;
            times[1] = g_call_cpu;
        }
        if (::write(pipe[1], times, sizeof times) != ssize_t(sizeof times)) code = 1;
        ::_exit(code);
    }
    ::close(pipe[1]);
    Run run;
    double times[2];
    const bool got = ::read(pipe[0], times, sizeof times) == ssize_t(sizeof times);
    ::close(pipe[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !got) {
        throw std::runtime_error("a contestant failed");
    }
    run.seconds = times[0];
    run.cpu = times[1] >= 0 ? times[1] : CpuSeconds(usage);
    run.peakKB = usage.ru_maxrss;
    return run;
}

// One call through a freshly started plug-in, timed alone.
int TimedCall(const std::string& name, const std::vector<qmhost::Value>& arguments) {
    qmhost::Plugin plugin;
    plugin.Init();
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const qmhost::CallResult r = plugin.Call(name, arguments);
    g_call_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &after);
    g_call_cpu = CpuSeconds(after) - CpuSeconds(before);
    return r.rc == 0 && r.value.number == 0 ? 0 : 1;
}

// The best time of three runs, and the largest peak.
Run Best(const std::function<int()>& work, const std::function<void()>& before = [] {}) {
    Run best{1e30, 1e30, 0};
    for (int i = 0; i < 3; ++i) {
        before();
        const Run run = InChild(work);
        best.seconds = std::min(best.seconds, run.seconds);
        best.cpu = std::min(best.cpu, run.cpu);
        best.peakKB = std::max(best.peakKB, run.peakKB);
    }
    return best;
}

int Shell(const std::string& command) { return std::system(command.c_str()) == 0 ? 0 : 1; }

// Records of rows inside "quillmate:file" elements, each about 8 KB, spread over 64 files that
// are appended to; every record also holds a "skip" element for the stripping.
void MakeDocument(const std::string& path, std::size_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<export xmlns:quillmate=\"urn:quillmate\">\n";
    std::string record;
    const std::size_t target = megabytes << 20;
    std::size_t written = 0;
    for (std::size_t n = 0; written < target; ++n) {
        record = "<quillmate:file name=\"parts/p" + std::to_string(n % 64) + "\" type=\"xml\">\n";
        for (int row = 0; row < 40; ++row) {
            record += "  <row id=\"" + std::to_string(n * 40 + row) +
                      "\"><name>Fuchs &amp; Brücke</name><note><![CDATA[a <raw> note]]></note>"
                      "<skip><a>gone</a><b x=\"1\"/></skip><value unit=\"kg\">12.5</value>"
                      "<text>The quick brown fox jumps over the lazy dog; naïve café.</text></row>\n";
        }
        record += "</quillmate:file>\n";
        out << record;
        written += record.size();
    }
    out << "</export>\n";
    if (!out) throw std::runtime_error("cannot write the input");
}

// `files` elements of about `megabytes` in all, each overwriting a file of its own in "parts".
void MakeManyFilesDocument(const std::string& path, std::size_t megabytes, int files) {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<export xmlns:quillmate=\"urn:quillmate\">\n";
    const std::size_t each = (megabytes << 20) / std::size_t(files);
    std::string row;
    for (int n = 0; n < files; ++n) {
        out << "<quillmate:file name=\"parts/p" << n << "\" type=\"xml\" overwrite=\"true\">\n";
        for (std::size_t written = 0; written < each; written += row.size()) {
            row = "  <row id=\"" + std::to_string(n) + "\"><name>Fuchs &amp; Br\xC3\xBC" "cke</name><value unit=\"kg\">12.5"
                  "</value><text>The quick brown fox jumps over the lazy dog; na\xC3\xAF" "ve caf\xC3\xA9.</text></row>\n";
            out << row;
        }
        out << "</quillmate:file>\n";
    }
    out << "</export>\n";
    if (!out) throw std::runtime_error("cannot write the input");
}

// One element of `megabytes` of `type`: rows of markup, or one long text.
void MakeOneElementDocument(const std::string& path, std::size_t megabytes, const std::string& type) {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<export xmlns:quillmate=\"urn:quillmate\">\n"
        << "<quillmate:file name=\"parts/one\" type=\"" << type << "\" overwrite=\"true\"><data>\n";
    const std::size_t target = megabytes << 20;
    const std::string row =
        "  <row><name>Fuchs &amp; Br\xC3\xBC" "cke</name><note><![CDATA[a <raw> note]]></note><value unit=\"kg\">12.5"
        "</value><text>The quick brown fox jumps over the lazy dog.</text></row>\n";
    for (std::size_t written = 0; written < target; written += row.size()) out << row;
    out << "</data></quillmate:file>\n</export>\n";
    if (!out) throw std::runtime_error("cannot write the input");
}

void Report(const char* what, const Run& run, const Run& anchor) {
    std::printf("  %-26s cpu %7.2f s %5.2fx   wall %7.2f s %5.2fx   peak %7.1f MB\n", what, run.cpu,
                run.cpu / anchor.cpu, run.seconds, run.seconds / anchor.seconds, run.peakKB / 1024.0);
}

// `queries` small QM_XPath queries through the plug-in at `path`, timed alone.
int TimedQueries(const std::string& path, int queries) {
    qmhost::Plugin plugin(path);
    plugin.Init();
    const std::vector<qmhost::Value> arguments = {qmhost::Value::Text("<a><b>1</b></a>"),
                                                  qmhost::Value::Text("string(/a/b)")};
    if (plugin.Call("QM_XPath", arguments).text() != "1") return 1;
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < queries; ++i) plugin.Call("QM_XPath", arguments);
    g_call_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &after);
    g_call_cpu = CpuSeconds(after) - CpuSeconds(before);
    return 0;
}

int HandOff(int argc, char** argv) {
    const std::string before = argc > 2 ? argv[2] : "";
    const int queries = argc > 3 ? std::atoi(argv[3]) : 20000;
    std::printf("hand-off: %d small QM_XPath queries, best of three\n", queries);
    auto report = [queries](const char* what, const Run& run, const Run* anchor) {
        std::printf("  %-34s %7.2f us a query (cpu %7.2f us)", what, run.seconds / queries * 1e6, run.cpu / queries * 1e6);
        if (anchor != nullptr) std::printf("   %+6.2f us", (run.seconds - anchor->seconds) / queries * 1e6);
        std::printf("\n");
    };
    Run old{};
    if (!before.empty()) {
        old = Best([&] { return TimedQueries(before, queries); });
        report("before (without the deep stack)", old, nullptr);
    }
    const Run now = Best([&] { return TimedQueries(qmhost::Plugin::DefaultPath(), queries); });
    report("after (on the deep stack)", now, before.empty() ? nullptr : &old);
    // The switch alone, in this process.
    const int switches = 200000;
    int sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < switches; ++i) sum += OnDeepStack([i] { return i & 1; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %-34s %7.2f us a switch (%d)\n", "OnDeepStack alone", seconds / switches * 1e6, sum);
    return 0;
}

// The best of five runs of each of two contestants taken in turns, so that a load that comes and
// goes on a shared machine weighs on both alike.
std::pair<Run, Run> BestInTurns(const std::function<int()>& first, const std::function<int()>& second,
                                const std::function<void()>& beforeSecond) {
    Run best[2] = {{1e30, 1e30, 0}, {1e30, 1e30, 0}};
    for (int i = 0; i < 5; ++i) {
        for (int which = 0; which < 2; ++which) {
            if (which == 1) beforeSecond();
            const Run run = InChild(which == 0 ? first : second);
            best[which].seconds = std::min(best[which].seconds, run.seconds);
            best[which].cpu = std::min(best[which].cpu, run.cpu);
            best[which].peakKB = std::max(best[which].peakKB, run.peakKB);
        }
    }
    return {best[0], best[1]};
}

// The split cases, in `dir`.
void RunSplitCases(const std::string& dir) {
    const std::string input = dir + "/input.xml", parts = dir + "/parts";
    auto fresh = [&] { Shell("rm -rf '" + parts + "' && mkdir '" + parts + "'"); };
    auto split = [&] { return TimedCall("QM_SplitQMFileNodes", {qmhost::Value::Text(input)}); };
    auto lint = [&] { return Shell("xmllint --stream --noout '" + input + "'"); };
    MakeManyFilesDocument(input, 256, 14000);
    std::printf("input: 256 MB, 14000 elements that overwrite their files\n");
    auto many = BestInTurns(lint, split, fresh);
    Report("xmllint --stream --noout", many.first, many.first);
    Report("QM_SplitQMFileNodes", many.second, many.first);
    many = BestInTurns(lint, split, [] {});
    Report("... files in place again", many.second, many.first);
    for (const char* type : {"xml", "txt"}) {
        MakeOneElementDocument(input, 100, type);
        std::printf("input: one element of 100 MB, type %s\n", type);
        const auto one = BestInTurns(lint, split, fresh);
        Report("xmllint --stream --noout", one.first, one.first);
        Report("QM_SplitQMFileNodes", one.second, one.first);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "handoff") return HandOff(argc, argv);
    const bool splitCases = argc == 2 && std::string(argv[1]) == "split";
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc && !splitCases; ++i) sizes.push_back(std::size_t(std::atol(argv[i])));
    if (sizes.empty() && !splitCases) sizes = {64, 1024};
    char pattern[] = "/tmp/qm-xml-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    const std::string input = dir + "/input.xml", output = dir + "/stripped.xml", parts = dir + "/parts";
    ::setenv("LC_ALL", "C.UTF-8", 1);
    int status = 0;
    try {
        if (splitCases) RunSplitCases(dir);
        for (const std::size_t megabytes : sizes) {
            MakeDocument(input, megabytes);
            std::printf("input: %zu MB\n", megabytes);
            const Run lint = Best([&] { return Shell("xmllint --stream --noout '" + input + "'"); });
            Report("xmllint --stream --noout", lint, lint);
            const Run idle = InChild([] {
                qmhost::Plugin plugin;
                plugin.Init();
                return 0;
            });
            const Run strip = Best([&] {
                return TimedCall("QM_XMLStripNodes", {qmhost::Value::Text(input), qmhost::Value::Text(output),
                                                      qmhost::Value::Text("skip\rnote")});
            });
            Report("QM_XMLStripNodes", strip, lint);
            const Run split = Best(
                [&] { return TimedCall("QM_SplitQMFileNodes", {qmhost::Value::Text(input)}); },
                [&] { Shell("rm -rf '" + parts + "' && mkdir '" + parts + "'"); });
            Report("QM_SplitQMFileNodes", split, lint);
            std::printf("  %-26s %50s peak %7.1f MB\n", "(plug-in started, idle)", "", idle.peakKB / 1024.0);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xml_bench: %s\n", e.what());
        status = 1;
    }
    Shell("rm -rf '" + dir + "'");
    return status;
}
