// Reading, writing, counting and replacing in a 100 MB UTF-8 file through the
// plug-in, beside cat, grep -c and sed -E on the same file.  Targets: reading
// and writing within 3 times cat, replacement within 3 times sed -E and linear
// in the file's size.  Through the host, most of a 100 MB read or write is the
// host's own conversion between UTF-8 and its UTF-16 text; the plug-in's own
// part (reading and checking the file, or writing the bytes) is timed apart.
// Run by hand:
//   build/files_bench [megabytes]
#include "QMBenchTiming.h"
#include "QMFileHelpers.h"
#include "QMText.h"

#include <qmhost/TestHost.h>

#include <chrono>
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

void Check(const qmhost::CallResult& r, const char* what) {
    if (r.rc != 0) throw std::runtime_error(std::string(what) + " failed");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::size_t(std::atol(argv[1])) : 100;
    const std::size_t lines = megabytes * 10000;  // one match a line: one million for 100 MB
    char pattern[] = "/tmp/qm-files-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    const std::string input = dir + "/input.txt", half = dir + "/half.txt", work = dir + "/work.txt",
                      copy = dir + "/copy.txt", out = dir + "/out.txt";
    ::setenv("LC_ALL", "C.UTF-8", 1);

    try {
        MakeFile(input, lines);
        MakeFile(half, lines / 2);
        qmhost::Plugin plugin;
        plugin.Init();
        std::printf("file: %zu MB, %zu lines, %zu matches\n\n", megabytes, lines, lines);

        const double cat = Best([&] { Shell("cat '" + input + "' > /dev/null"); });
        const double catCopy = Best([&] { Shell("cat '" + input + "' > '" + copy + "'"); });
        const double grep = Best([&] { Shell("grep -c needle '" + input + "' > /dev/null"); });
        const double sed = Best([&] { Shell("sed -E 's/needle/pin/g' '" + input + "' > '" + out + "'"); });

        std::string text;
        const double read = Best([&] {
            qmhost::CallResult r = plugin.Call("QM_FileReadText", {qmhost::Value::Text(input)});
            Check(r, "QM_FileReadText");
            text.swap(r.value.text);
        });
        const qmhost::Value textValue = qmhost::Value::Text(text);
        text.clear();
        const double write = Best([&] {
            Check(plugin.Call("QM_FileWriteText", {qmhost::Value::Text(copy), textValue}), "QM_FileWriteText");
        });
        const double count = Best([&] {
            Check(plugin.Call("QM_FilePatternCount", {qmhost::Value::Text(input), qmhost::Value::Text("needle")}),
                  "QM_FilePatternCount");
        });
        // The plug-in's own part of reading and writing, without the host's text conversion.
        std::string own;
        const double readOwn = Best([&] {
            own = ReadFileAsUTF8(input);
            if (!IsValidUTF8(own)) throw std::runtime_error("not UTF-8");
        });
        const std::vector<char> bytes(own.begin(), own.end());
        own.clear();
        const double writeOwn = Best([&] {
            if (WriteFile(copy, bytes, std::ios_base::binary | std::ios_base::trunc) != 0)
                throw std::runtime_error("WriteFile failed");
        });
        auto replaceOnce = [&](const std::string& source) {
            Shell("cp '" + source + "' '" + work + "'");
            return Seconds([&] {
                Check(plugin.Call("QM_FileReplaceText", {qmhost::Value::Text(work), qmhost::Value::Text("needle"),
                                                         qmhost::Value::Text("pin"), qmhost::Value::Text("g")}),
                      "QM_FileReplaceText");
            });
        };
        double replace = 1e30, replaceHalf = 1e30;
        for (int i = 0; i < 3; ++i) {
            replace = std::min(replace, replaceOnce(input));
            replaceHalf = std::min(replaceHalf, replaceOnce(half));
        }

        std::printf("%-34s %8.3f s\n", "cat > /dev/null", cat);
        std::printf("%-34s %8.3f s\n", "cat > file", catCopy);
        std::printf("%-34s %8.3f s\n", "grep -c", grep);
        std::printf("%-34s %8.3f s\n\n", "sed -E s///g > file", sed);
        std::printf("%-34s %8.3f s  %5.2f x cat\n", "QM_FileReadText (whole)", read, read / cat);
        std::printf("%-34s %8.3f s  %5.2f x cat\n", "  plug-in's part: read and check", readOwn,
                    readOwn / cat);
        std::printf("%-34s %8.3f s  %5.2f x cat > file\n", "QM_FileWriteText", write, write / catCopy);
        std::printf("%-34s %8.3f s  %5.2f x cat > file\n", "  plug-in's part: write the bytes", writeOwn,
                    writeOwn / catCopy);
        std::printf("%-34s %8.3f s  %5.2f x grep -c\n", "QM_FilePatternCount", count, count / grep);
        std::printf("%-34s %8.3f s  %5.2f x sed -E\n", "QM_FileReplaceText (1 match/line)", replace, replace / sed);
        std::printf("%-34s %8.3f s  %5.2f x the half file (2.00 is linear)\n", "QM_FileReplaceText, twice the size",
                    replace, replace / replaceHalf);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "files_bench: %s\n", e.what());
        Shell("rm -rf '" + dir + "'");
        return 1;
    }
    Shell("rm -rf '" + dir + "'");
    return 0;
}
