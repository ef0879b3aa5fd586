// Zipping and unzipping a folder of 1,000 files (200 MB in all) with QM_Zip and
// QM_Unzip beside `zip -9 -r` and `unzip`, and gzipping 100 MB with QM_Gzip
// beside `gzip -9`.  Targets: each within 1.3 times its command; unzipping a
// file archive in bounded memory (the growth of the process's peak resident
// size is printed beside the archive's size).  Last, a gzip bomb (4.4 GB of
// zeros in about 4 MB) given to QM_UnGzip in a child process: it must be
// refused with 27, its peak within the 4 GiB cap and a block of a megabyte.
// Run by hand:
//   build/zip_bench [files [kilobytes-per-file]]
#include "QMBenchMemory.h"

#include <qmhost/TestHost.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of three runs, each after `prepare`, which is not timed.
double Best(const std::function<void()>& prepare, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        prepare();
        best = std::min(best, Seconds(work));
    }
    return best;
}

void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void Check(const qmhost::CallResult& r, const char* what) {
    if (r.rc != 0) throw std::runtime_error(std::string(what) + " failed");
}

long PeakKilobytes(int who) {
    struct rusage usage;
    ::getrusage(who, &usage);
    return usage.ru_maxrss;
}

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

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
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
        const long before = qmbench::StatusKilobytes("VmRSS");
        qmbench::ResetPeak();
        long code = -1;
        const double seconds = Seconds([&] {
            plugin.Call("QM_UnGzip", {container});
            code = long(plugin.Call("QM_GetLastError").number());
        });
        std::printf("gzip bomb: QM_UnGzip of %zu bytes (%llu unpacked) answered %ld after %.1f s; "
                    "its peak grew by %ld KB\n",
                    bomb.size(), static_cast<unsigned long long>(size), code, seconds,
                    qmbench::StatusKilobytes("VmHWM") - before);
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
    char pattern[] = "/tmp/qm-zip-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    const std::string tree = dir + "/tree", ours = dir + "/ours.zip", theirs = dir + "/theirs.zip";
    ::setenv("LC_ALL", "C.UTF-8", 1);

    try {
        std::mt19937 random(42);
        Shell("mkdir -p '" + tree + "'");
        for (int i = 0; i < files; ++i) {
            const std::string folder = tree + "/f" + std::to_string(i % 20);
            if (i < 20) Shell("mkdir -p '" + folder + "'");
            WriteFile(folder + "/doc" + std::to_string(i) + ".txt", Document(random, kilobytes * 1024));
        }
        qmhost::Plugin plugin;
        plugin.Init();
        std::printf("tree: %d files of %zu KB\n\n", files, kilobytes);

        auto noArchives = [&] { Shell("rm -f '" + ours + "' '" + theirs + "'"); };
        const double zip = Best(noArchives, [&] { Shell("cd '" + dir + "' && zip -q -9 -r theirs.zip tree"); });
        const double qmZip = Best(noArchives, [&] {
            Check(plugin.Call("QM_Zip", {qmhost::Value::Text(tree), qmhost::Value::Text(ours)}), "QM_Zip");
        });
        Shell("cd '" + dir + "' && zip -q -9 -r theirs.zip tree");

        auto noOutput = [&] { Shell("rm -rf '" + dir + "/out'"); };
        const double unzip = Best(noOutput, [&] { Shell("unzip -q -o '" + theirs + "' -d '" + dir + "/out'"); });
        std::ifstream archive(theirs, std::ios::binary | std::ios::ate);
        const long archiveKilobytes = long(archive.tellg() / 1024);
        const long selfBefore = PeakKilobytes(RUSAGE_SELF);
        const double qmUnzip = Best(noOutput, [&] {
            Check(plugin.Call("QM_Unzip", {qmhost::Value::Text(theirs), qmhost::Value::Text(dir + "/out")}),
                  "QM_Unzip");
        });
        const long unzipGrowth = PeakKilobytes(RUSAGE_SELF) - selfBefore;

        // gzip of 100 MB: the command on a file, the function on a container of the same bytes.
        const std::string big = Document(random, std::size_t(100) << 20);
        WriteFile(dir + "/big.txt", big);
        const double gzip = Best([] {}, [&] { Shell("gzip -9 -c '" + dir + "/big.txt' > '" + dir + "/big.gz'"); });
        const qmhost::Value container = qmhost::Value::ContainerFromFile("big.txt", big);
        const double qmGzip =
            Best([] {}, [&] { Check(plugin.Call("QM_Gzip", {container}), "QM_Gzip"); });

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
        Shell("rm -rf '" + dir + "'");
        return 1;
    }
    Shell("rm -rf '" + dir + "'");
    return 0;
}
