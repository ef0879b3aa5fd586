// Reading, writing, counting and replacing in a 100 MB UTF-8 file through the
// plug-in, each beside an anchor measured in the same run:
//   - a read through the host against its floor: read() into new huge-page memory
//     plus the host's widening of the UTF-8 bytes into its UTF-16 text (target 1.5);
//   - the plug-in's own part of a read (reading and checking the file) against
//     read() into new memory (target 2);
//   - peak memory of a read (target: the file plus its UTF-16 result) and of a
//     replacement (target: two copies of the file);
//   - pattern counts against grep -ic piped into cat (GNU grep stops at the first
//     match when its output is /dev/null) (target 1.5);
//   - writing against cat > file, replacing against sed -E > file, and replacement
//     linear in the file's size.
// The test host's read-back of a result (UTF-16 to UTF-8 for the caller) is timed
// apart: it is the test host's cost, not the plug-in's.  Run by hand, several
// times on a shared machine:
//   build/files_bench [megabytes]
#include "QMBenchCalls.h"
#include "QMBenchMemory.h"
#include "QMBenchTiming.h"
#include "QMFileTestSupport.h"
#include "QMFileHelpers.h"
#include "QMText.h"

#include <fmx/FMWrapper.h>
#include <qmhost/TestHost.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Lines of 100 bytes, each holding "needle" once, with some letters outside ASCII.
void MakeFile(const std::string& path, std::size_t lines) {
    std::string line = "Über die Brücke läuft ein Fuchs, quick brown fox, needle, lazy dog; naïve café; ";
    while (line.size() < 99) line += 'x';
    line += '\n';
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < lines; ++i) out << line;
}

using qmtest::ShellQuote;

// The peak growth of resident memory during `work`, in MB.
double PeakGrowthMegabytes(const std::function<void()>& work) {
    return double(qmbench::PeakGrowthKilobytes(work)) / 1024.0;
}

// A file read with read() into new memory with the huge-page hint, as the plug-in gets it.
struct FreshRead {
    explicit FreshRead(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + path);
        size = std::size_t(::lseek(fd, 0, SEEK_END));
        ::lseek(fd, 0, SEEK_SET);
        bytes = static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (bytes == MAP_FAILED) throw std::runtime_error("mmap failed");
        ::madvise(bytes, size, MADV_HUGEPAGE);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd, bytes + done, size - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::close(fd);
    }
    ~FreshRead() { ::munmap(bytes, size); }
    FreshRead(const FreshRead&) = delete;
    FreshRead& operator=(const FreshRead&) = delete;
    char* bytes = nullptr;
    std::size_t size = 0;
};

void Row(const char* what, double seconds, double anchor, const char* anchorName, const char* target) {
    std::printf("%-40s %8.3f s  %5.2f x %-28s %s\n", what, seconds, seconds / anchor, anchorName, target);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::size_t(std::atol(argv[1])) : 100;
    const std::size_t lines = megabytes * 10000;  // one match a line: one million for 100 MB
    ::setenv("LC_ALL", "C.UTF-8", 1);

    try {
        const qmtest::TempFolder temporary;
        const std::string input = temporary / "input.txt", half = temporary / "half.txt", work = temporary / "work.txt",
                          copy = temporary / "copy.txt", out = temporary / "out.txt",
                          counted = temporary / "counted.txt";
        MakeFile(input, lines);
        MakeFile(half, lines / 2);
        qmhost::Plugin plugin;
        plugin.Init();
        std::printf("file: %zu MB, %zu lines, %zu matches; best of 3 runs each\n\n", megabytes, lines, lines);

        // Anchors.
        const double cat = Best([&] { Shell("cat " + ShellQuote(input) + " > /dev/null"); });
        const double catCopy = Best([&] { Shell("cat " + ShellQuote(input) + " > " + ShellQuote(copy)); });
        const double grep =
            Best([&] { Shell("grep -ic needle " + ShellQuote(input) + " | cat > " + ShellQuote(counted)); });
        const double sed =
            Best([&] { Shell("sed -E 's/needle/pin/g' " + ShellQuote(input) + " > " + ShellQuote(out)); });
        const double freshRead = Best([&] { FreshRead file(input); });
        const double floor = Best([&] {
            FreshRead file(input);
            fmx::TextUniquePtr text;
            text->AssignWithLength(file.bytes, fmx::uint32(file.size), fmx::kEncodingUTF8);
        });

        // Reading.
        const double read = Best([&] {
            Checked(plugin.CallWithoutReadBack("QM_FileReadText", {qmhost::Value::Text(input)}), "QM_FileReadText");
        });
        std::string text;
        const double readBack = Best([&] {
            qmhost::CallResult r = plugin.Call("QM_FileReadText", {qmhost::Value::Text(input)});
            Checked(r, "QM_FileReadText");
            text.swap(r.value.text);
        });
        const double readOwn = Best([&] {
            bool checked = false;
            const std::string own = ReadFileAsUTF8(input, &checked);
            if (!checked) throw std::runtime_error("not UTF-8");
        });
        const double readPeak = PeakGrowthMegabytes([&] {
            Checked(plugin.CallWithoutReadBack("QM_FileReadText", {qmhost::Value::Text(input)}), "QM_FileReadText");
        });

        // Writing.
        const qmhost::Value textValue = qmhost::Value::Text(text);
        text.clear();
        const double write = Best([&] {
            Checked(plugin.CallWithoutReadBack("QM_FileWriteText", {qmhost::Value::Text(copy), textValue}),
                    "QM_FileWriteText");
        });
        const std::string bytes = ReadFileAsUTF8(input);
        const double writeOwn = Best([&] {
            if (WriteFile(copy, bytes.data(), bytes.size(), std::ios_base::binary | std::ios_base::trunc) != 0)
                throw std::runtime_error("WriteFile failed");
        });

        // Counting.
        const double count = Best([&] {
            Checked(plugin.Call("QM_FilePatternCount", {qmhost::Value::Text(input), qmhost::Value::Text("NEEDLE")}),
                    "QM_FilePatternCount");
        });
        const double countPeak = PeakGrowthMegabytes([&] {
            Checked(plugin.Call("QM_FilePatternCount", {qmhost::Value::Text(input), qmhost::Value::Text("NEEDLE")}),
                    "QM_FilePatternCount");
        });

        // Replacing.
        auto replaceOnce = [&](const std::string& source) {
            Shell("cp " + ShellQuote(source) + " " + ShellQuote(work));
            return Seconds([&] {
                Checked(plugin.Call("QM_FileReplaceText", {qmhost::Value::Text(work), qmhost::Value::Text("needle"),
                                                           qmhost::Value::Text("pin"), qmhost::Value::Text("g")}),
                        "QM_FileReplaceText");
            });
        };
        double replace = 1e30, replaceHalf = 1e30;
        for (int i = 0; i < 3; ++i) {
            replace = std::min(replace, replaceOnce(input));
            replaceHalf = std::min(replaceHalf, replaceOnce(half));
        }
        Shell("cp " + ShellQuote(input) + " " + ShellQuote(work));
        const double replacePeak = PeakGrowthMegabytes([&] { replaceOnce(input); });

        const double fileMegabytes = double(bytes.size()) / (1 << 20);
        std::printf("anchors\n");
        std::printf("%-40s %8.3f s\n", "cat > /dev/null", cat);
        std::printf("%-40s %8.3f s\n", "cat > file", catCopy);
        std::printf("%-40s %8.3f s\n", "grep -ic | cat > file", grep);
        std::printf("%-40s %8.3f s\n", "sed -E s///g > file", sed);
        std::printf("%-40s %8.3f s\n", "read() into new memory", freshRead);
        std::printf("%-40s %8.3f s\n\n", "floor: read() + host's UTF-16 widening", floor);
        std::printf("targets\n");
        Row("QM_FileReadText, the call via the host", read, floor, "floor", "(target <= 1.50)");
        Row("  plug-in's part: read and check", readOwn, freshRead, "read() into new memory", "(target <= 2.00)");
        Row("  test host's read-back (not ours)", readBack - read, floor, "floor", "");
        std::printf("%-40s %8.0f MB %5.2f x file + UTF-16 result  (target <= 1.00)\n", "  peak memory of the read",
                    readPeak, readPeak / (3 * fileMegabytes));
        Row("QM_FilePatternCount (ignoring case)", count, grep, "grep -ic | cat", "(target <= 1.50)");
        std::printf("%-40s %8.0f MB\n", "  peak memory of the count", countPeak);
        Row("QM_FileWriteText", write, catCopy, "cat > file", "");
        Row("  plug-in's part: write the bytes", writeOwn, catCopy, "cat > file", "");
        Row("QM_FileReplaceText (1 match/line)", replace, sed, "sed -E > file", "");
        std::printf("%-40s %8.3f s  %5.2f x the half file (2.00 is linear)\n", "QM_FileReplaceText, twice the size",
                    replace, replace / replaceHalf);
        std::printf("%-40s %8.0f MB %5.2f copies of the file  (target <= 2.00)\n", "  peak memory of the replacement",
                    replacePeak, replacePeak / fileMegabytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "files_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
