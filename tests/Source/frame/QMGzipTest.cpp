// gzip compression and decompression of container data.
#include "QMToolTestSupport.h"
#include "QMGzip.h"

#include "QMFrame.h"
#include "QMFileTestSupport.h"
#include "QMFrameTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <new>
#include <random>

namespace {

using qmtest::Bytes;
using qmtest::String;

std::string RandomBytes(std::size_t n) {
    std::mt19937 engine(42);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = char(engine());
    return bytes;
}

// Two buffers joined.
std::vector<char> operator+(std::vector<char> a, const std::vector<char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class GzipTest : public qmtest::FrameFixture {};

// Runs `work` in a child process whose address space may grow by `budget` bytes beyond what it
// maps at the start; answers the child's exit code (3 when `work` threw), or -1.
int InChildWithAddressSpace(std::size_t budget, const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Memory that tests before this one freed would otherwise serve the work without new
        // address space: give back what the allocator holds free before the bound is measured.
        ::malloc_trim(0);
        std::ifstream status("/proc/self/status");
        std::string line;
        rlim_t mapped = 0;
        while (std::getline(status, line))
            if (line.compare(0, 7, "VmSize:") == 0) mapped = rlim_t(std::stoul(line.substr(7))) * 1024;
        const struct rlimit bound = {mapped + budget, mapped + budget};
        if (mapped == 0 || ::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(2);
        int code = 3;
        try {
            code = work();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(GzipTest, RoundTripsAnyInput) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\r";
    for (const std::string& input : {std::string(), std::string("abc"), std::string("a\0b", 3), text,
                                     RandomBytes(1), RandomBytes(100000)}) {
        const std::vector<char> compressed = GzipCompress(Bytes(input));
        ASSERT_GE(compressed.size(), 20u);
        EXPECT_EQ(compressed[0], '\x1F');
        EXPECT_EQ(compressed[1], '\x8B');
        EXPECT_EQ(String(GzipDecompress(compressed)), input) << input.size() << " bytes";
        EXPECT_EQ(g_last_error, 0);
    }
    EXPECT_EQ(GzipCompress({}).size(), 20u);
    EXPECT_LT(GzipCompress(Bytes(text)).size(), text.size() / 4);
}

TEST_F(GzipTest, OutputIsLevelNineAndReadByTheGzipTool) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "value " + std::to_string(i % 97) + "\r";
    const std::vector<char> compressed = GzipCompress(Bytes(text));
    // zlib marks the header of level 9, and of no other level, with 2: the slowest, best compression.
    EXPECT_EQ(compressed[8], '\x02');
    // An independent reader gives the text back.
    qmtest::TempFolder dir;
    qmtest::WriteBytes(dir / "data.gz", String(compressed));
    const qmtest::ToolRun gzip = qmtest::RunTool("gzip -dc '" + dir / "data.gz" + "'");
    EXPECT_EQ(gzip.status, 0);
    EXPECT_TRUE(gzip.output == text) << gzip.output.size() << " bytes from gzip -dc";
}

TEST_F(GzipTest, ReadsTheFirstMemberAndZlibData) {
    const std::vector<char> two = GzipCompress(Bytes("first")) + GzipCompress(Bytes("second"));
    EXPECT_EQ(String(GzipDecompress(two)), "first");

    const std::string input = "zlib-wrapped data";
    std::vector<char> zlibData(compressBound(uLong(input.size())));
    uLongf length = uLongf(zlibData.size());
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zlibData.data()), &length,
                       reinterpret_cast<const Bytef*>(input.data()), uLong(input.size())),
              Z_OK);
    zlibData.resize(length);
    EXPECT_EQ(String(GzipDecompress(zlibData)), input);
    EXPECT_EQ(g_last_error, 0);
}

TEST_F(GzipTest, DamagedInputIsAnErrorWithZlibsCode) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += std::to_string(i * 7919) + ",";
    const std::vector<char> whole = GzipCompress(Bytes(text));
    std::vector<char> badChecksum = whole;
    badChecksum[badChecksum.size() - 6] ^= 0x55;
    std::vector<char> hugeSize = whole;  // a trailer claiming nearly 4 GiB
    for (std::size_t i = hugeSize.size() - 4; i < hugeSize.size(); ++i) hugeSize[i] = '\xFF';

    struct Case {
        const char* what;
        std::vector<char> input;
        int code;
    };
    const Case cases[] = {
        {"plain text", Bytes("just some text, not compressed"), Z_DATA_ERROR},
        {"first half", std::vector<char>(whole.begin(), whole.begin() + long(whole.size() / 2)), Z_BUF_ERROR},
        {"no trailer", std::vector<char>(whole.begin(), whole.end() - 8), Z_BUF_ERROR},
        {"header only", std::vector<char>(whole.begin(), whole.begin() + 10), Z_BUF_ERROR},
        {"bad checksum", badChecksum, Z_DATA_ERROR},
        {"wrong size in the trailer", hugeSize, Z_DATA_ERROR},
        {"needs a dictionary", Bytes(std::string("\x78\xBB\x00\x00\x00\x01", 6)), Z_NEED_DICT},
    };
    for (const Case& c : cases) {
        ClearErrors();
        EXPECT_TRUE(GzipDecompress(c.input).empty()) << c.what;
        EXPECT_EQ(g_last_error, c.code) << c.what;
    }
}

TEST_F(GzipTest, OutputPastTheLimitIsRefusedNotAllocated) {
    // 10 MB of zeros pack into about 10 KB: without a bound such a stream can fill any memory.
    const std::vector<char> bomb = GzipCompress(std::vector<char>(10000000, '\0'));
    ASSERT_LT(bomb.size(), 20000u);
    for (const std::size_t limit : {std::size_t(1000), std::size_t(9999999)}) {
        ClearErrors();
        EXPECT_TRUE(GzipDecompress(bomb, limit).empty()) << limit;
        EXPECT_EQ(g_last_error, EFBIG) << limit;
    }
    ClearErrors();
    EXPECT_EQ(GzipDecompress(bomb, 10000000).size(), 10000000u);  // exactly at the limit
    EXPECT_EQ(g_last_error, 0);
}

// `size` zero bytes deflated at level 1 under `windowBits` (15 zlib, 31 gzip), a megabyte at a time.
std::vector<char> DeflatedZeros(std::size_t size, int windowBits) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const std::vector<char> zeros(std::size_t(1) << 20, '\0');
    std::vector<char> out(deflateBound(&stream, uLong(size)) + 1024);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    for (std::size_t left = size; left > 0 || stream.avail_in > 0;) {
        const std::size_t piece = std::min(left, zeros.size());
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = uInt(piece);
        left -= piece;
        deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    out.resize(out.size() - stream.avail_out);
    out.shrink_to_fit();
    deflateEnd(&stream);
    return out;
}

TEST_F(GzipTest, AStreamHoldsLittleMoreThanItsOutputAndARefusedOneLittleOfIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator takes the place of the address-space bound";
#endif
    const std::size_t kMiB = std::size_t(1) << 20;
    // Output that outgrows its first guess: zlib data, whose size no trailer tells; a gzip bomb
    // followed by a small member, whose trailer is the last four bytes; one far past what is kept.
    const std::vector<char> zlibBomb = DeflatedZeros(48 * kMiB, 15);
    const std::vector<char> gzipBomb = DeflatedZeros(48 * kMiB, 31) + GzipCompress(Bytes("x"));
    const std::vector<char> longBomb = DeflatedZeros(300 * kMiB, 31);
    const std::vector<char> longStream = DeflatedZeros(100 * kMiB, 15);
    const struct {
        const char* what;
        const std::vector<char>& bytes;
        std::size_t limit, budget, size;  // size 0: refused
    } cases[] = {
        {"zlib bomb", zlibBomb, 24 * kMiB, 28 * kMiB, 0},
        {"gzip bomb", gzipBomb, 24 * kMiB, 28 * kMiB, 0},
        {"bomb past what is kept", longBomb, 256 * kMiB, 72 * kMiB, 0},
        // Its output, and the 64 MiB kept at first (released, but the allocator may keep them).
        {"long stream", longStream, kMaxStreamBytes, (100 + 64 + 8) * kMiB, 100 * kMiB},
    };
    for (const auto& c : cases) {
        const int code = InChildWithAddressSpace(c.budget, [&] {
            ClearErrors();
            const std::vector<char> out = GzipDecompress(c.bytes, c.limit);
            if (c.size == 0 ? !out.empty() || g_last_error != EFBIG
                            : out.size() != c.size || std::count(out.begin(), out.end(), '\0') != long(c.size))
                return 1;
            // The bound holds: fresh address space beyond the budget is refused.
            void* beyond = ::mmap(nullptr, 2 * c.budget, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            return beyond == MAP_FAILED ? 0 : 4;
        });
        EXPECT_EQ(code, 0) << c.what << " (3: out of memory on the way)";
    }
}

TEST_F(GzipTest, EmptyInputDecompressesToNothing) {
    EXPECT_TRUE(GzipDecompress({}).empty());
    EXPECT_EQ(g_last_error, 0);
}

TEST_F(GzipTest, SuccessKeepsAnEarlierErrorAndFailureDoesNotReplaceIt) {
    RecordError(4);
    EXPECT_EQ(String(GzipDecompress(GzipCompress(Bytes("abc")))), "abc");
    EXPECT_EQ(g_last_error, 4);
    EXPECT_TRUE(GzipDecompress(Bytes("not gzip")).empty());
    EXPECT_EQ(g_last_error, 4);
}

}  // namespace
