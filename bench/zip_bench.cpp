// Zipping and unzipping a folder of 1,000 files (200 MB in all) with QM_Zip and
// QM_Unzip beside `zip -9 -r` and `unzip`, and gzipping 100 MB with QM_Gzip
// beside `gzip -9`.  Targets: each within 1.3 times its command; unzipping a
// file archive in bounded memory (the growth of the process's peak resident
// size is printed beside the archive's size).  Last, a gzip bomb (4.4 GB of
// zeros in about 4 MB) given to QM_UnGzip in a child process: it must be
// refused with 27, its peak within the 4 GiB cap and a block of a megabyte.
// Run by hand:
//   build/zip_bench [files [kilobytes-per-file]]
#include "QMBenchCalls.h"
#include "QMBenchMemory.h"
#include "QMBenchTiming.h"
#include "QMFileTestSupport.h"

#include <qmhost/TestHost.h>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qmtest::ShellQuote;

// Text-like bytes that compress about as well as documents do.
std::string Document(std::mt19937& random, std::size_t size) {
    static const char* kWords[] = {"invoice", "customer", "2026", "total", "amount", "Quillmate", "record",
                                   "ship",    "order",    "net",  "0.00",  "the",    "and",       "of"};
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += kWords[random() % (sizeof kWords / sizeof *kWords)];
        text += random() % 9 == 0 ? '\n' : ' ';
        if (random() % 50 == 0) text += std::to_string(random());
    }
    text.resize(size);
    return text;
}

// A gzip stream of `size` zero bytes.
std::string GzipOfZeros(std::uint64_t size) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
    const std::string zeros(std::size_t(1) << 20, '\0');
    std::string out;
    std::vector<char> buffer(std::size_t(1) << 16);
    for (std::uint64_t left = size;;) {
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(left, zeros.size()));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = uInt(piece);
        left -= piece;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            rc = deflate(&stream, flush);
            out.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (left == 0) break;
    }
    deflateEnd(&stream);
    return out;
}

// QM_UnGzip of a bomb in a child process: its code, time and the growth of its peak resident size.
void GzipBomb(qmhost::Plugin& plugin) {
    const std::uint64_t size = 4400000000ull;
    const std::string bomb = GzipOfZeros(size);
    const qmhost::Value container = qmhost::Value::ContainerFromFile("bomb.gz", bomb);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        long code = -1;
        double seconds = 0;
        const long growth = qmbench::PeakGrowthKilobytes([&] {
            seconds = Seconds([&] {
                plugin.Call("QM_UnGzip", {container});
                code = long(plugin.Call("QM_GetLastError").number());
            });
        });
        std::printf(
            "gzip bomb: QM_UnGzip of %zu bytes (%llu unpacked) answered %ld after %.1f s; "
            "its peak grew by %ld KB\n",
            bomb.size(), static_cast<unsigned long long>(size), code, seconds, growth);
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::size_t kilobytes = argc > 2 ? std::size_t(std::atol(argv[2])) : 200;
    ::setenv("LC_ALL", "C.UTF-8", 1);

    try {
        const qmtest::TempFolder temporary;
        const std::string dir = temporary.path();
        const std::string tree = dir + "/tree", ours = dir + "/ours.zip", theirs = dir + "/theirs.zip",
                          out = dir + "/out";
        std::mt19937 random(42);
        Shell("mkdir -p " + ShellQuote(tree));
        for (int i = 0; i < files; ++i) {
            const std::string folder = tree + "/f" + std::to_string(i % 20);
            if (i < 20) Shell("mkdir -p " + ShellQuote(folder));
            qmtest::WriteBytes(folder + "/doc" + std::to_string(i) + ".txt", Document(random, kilobytes * 1024));
        }
        qmhost::Plugin plugin;
        plugin.Init();
        std::printf("tree: %d files of %zu KB\n\n", files, kilobytes);

        const std::string zipCommand = "cd " + ShellQuote(dir) + " && zip -q -9 -r theirs.zip tree";
        auto noArchives = [&] { Shell("rm -f " + ShellQuote(ours) + " " + ShellQuote(theirs)); };
        const double zip = BestAfter(noArchives, [&] { Shell(zipCommand); });
        const double qmZip = BestAfter(noArchives, [&] {
            Checked(plugin.Call("QM_Zip", {qmhost::Value::Text(tree), qmhost::Value::Text(ours)}), "QM_Zip");
        });
        Shell(zipCommand);

        auto noOutput = [&] { Shell("rm -rf " + ShellQuote(out)); };
        const double unzip =
            BestAfter(noOutput, [&] { Shell("unzip -q -o " + ShellQuote(theirs) + " -d " + ShellQuote(out)); });
        std::ifstream archive(theirs, std::ios::binary | std::ios::ate);
        const long archiveKilobytes = long(archive.tellg() / 1024);
        const long selfBefore = qmbench::StatusKilobytes("VmHWM");
        const double qmUnzip = BestAfter(noOutput, [&] {
            Checked(plugin.Call("QM_Unzip", {qmhost::Value::Text(theirs), qmhost::Value::Text(out)}), "QM_Unzip");
        });
        const long unzipGrowth = qmbench::StatusKilobytes("VmHWM") - selfBefore;

        // gzip of 100 MB: the command on a file, the function on a container of the same bytes.
        const std::string big = Document(random, std::size_t(100) << 20);
        qmtest::WriteBytes(dir + "/big.txt", big);
        const double gzip =
            Best([&] { Shell("gzip -9 -c " + ShellQuote(dir + "/big.txt") + " > " + ShellQuote(dir + "/big.gz")); });
        const qmhost::Value container = qmhost::Value::ContainerFromFile("big.txt", big);
        const double qmGzip = Best([&] { Checked(plugin.Call("QM_Gzip", {container}), "QM_Gzip"); });

        std::printf("%-28s %8.3f s\n", "zip -9 -r", zip);
        std::printf("%-28s %8.3f s  %5.2f x zip -9 -r (target 1.30)\n", "QM_Zip", qmZip, qmZip / zip);
        std::printf("%-28s %8.3f s\n", "unzip", unzip);
        std::printf("%-28s %8.3f s  %5.2f x unzip (target 1.30)\n", "QM_Unzip", qmUnzip, qmUnzip / unzip);
        std::printf("%-28s %8.3f s\n", "gzip -9", gzip);
        std::printf("%-28s %8.3f s  %5.2f x gzip -9 (target 1.30)\n\n", "QM_Gzip (100 MB container)", qmGzip,
                    qmGzip / gzip);
        std::printf("peak memory: QM_Unzip of a %ld KB archive grew the process's peak by %ld KB\n",
                    archiveKilobytes, unzipGrowth);
        GzipBomb(plugin);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zip_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
