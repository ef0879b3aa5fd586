#include "QMGzip.h"

#include "QMFrame.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

// zlib counts in unsigned int; longer buffers are handed over in pieces.
uInt Piece(std::size_t remaining) { return uInt(std::min<std::size_t>(remaining, UINT_MAX)); }

// Ends a zlib stream however the operation leaves.
struct DeflateEnd {
    z_stream* stream;
    ~DeflateEnd() { deflateEnd(stream); }
};
struct InflateEnd {
    z_stream* stream;
    ~InflateEnd() { inflateEnd(stream); }
};

// A first output size: a gzip trailer ends in the input size modulo 2^32, which is exact for
// one member (plus one byte, so the end of the stream needs no further room); otherwise a guess.
// The trailer is not yet checked, so a damaged one is trusted only up to a bound that costs
// little: a few megabytes of damaged input must not fill gigabytes before inflate refuses it.
// Output beyond the bound grows by doubling.
std::size_t OutputSizeGuess(const std::vector<char>& bytes) {
    const std::size_t guess = bytes.size() * 3 + 8192;
    if (bytes.size() < 18 || bytes[0] != '\x1F' || bytes[1] != '\x8B') return guess;
    const auto* tail = reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - 4);
    const std::size_t size = std::size_t(tail[0]) | std::size_t(tail[1]) << 8 | std::size_t(tail[2]) << 16 |
                             std::size_t(tail[3]) << 24;
    const std::size_t trusted = std::max<std::size_t>(bytes.size() * 64, std::size_t(64) << 20);
    return std::min(size, trusted) + 1;
}

const int kGzipWindowBits = 15 + 16;        // 32 KiB window, gzip wrapper
const int kGzipOrZlibWindowBits = 15 + 32;  // 32 KiB window, either wrapper recognised

}  // namespace

std::vector<char> GzipCompress(const std::vector<char>& bytes) {
    z_stream stream{};
    int rc = deflateInit2(&stream, 9, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        RecordError(rc);
        return {};
    }
    DeflateEnd end{&stream};

    // One buffer large enough for the whole gzip stream, so the stream ends in one pass.
    std::vector<char> out(deflateBound(&stream, uLong(bytes.size())));
    std::size_t inDone = 0, outDone = 0;
    do {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + inDone));
        stream.avail_in = Piece(bytes.size() - inDone);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + outDone);
        stream.avail_out = Piece(out.size() - outDone);
        const uInt inGiven = stream.avail_in, outGiven = stream.avail_out;
        const bool last = inDone + inGiven == bytes.size();
        rc = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
        inDone += inGiven - stream.avail_in;
        outDone += outGiven - stream.avail_out;
        if (rc == Z_BUF_ERROR && outDone == out.size()) break;  // the bound was not enough
    } while (rc == Z_OK);
    if (rc != Z_STREAM_END) {
        RecordError(rc == Z_OK ? Z_BUF_ERROR : rc);
        return {};
    }
    out.resize(outDone);
    return out;
}

std::vector<char> GzipDecompress(const std::vector<char>& bytes, std::size_t limit) {
    if (bytes.empty()) return {};
    z_stream stream{};
    int rc = inflateInit2(&stream, kGzipOrZlibWindowBits);
    if (rc != Z_OK) {
        RecordError(rc);
        return {};
    }
    InflateEnd end{&stream};

    std::vector<char> out(std::min(OutputSizeGuess(bytes), limit));
    std::size_t inDone = 0, outDone = 0;
    for (;;) {
        if (outDone == out.size()) {
            if (out.size() >= limit) {
                RecordError(EFBIG);
                return {};
            }
            out.resize(std::min(std::max<std::size_t>(out.size() * 2, 1), limit));
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + inDone));
        stream.avail_in = Piece(bytes.size() - inDone);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + outDone);
        stream.avail_out = Piece(out.size() - outDone);
        const uInt inGiven = stream.avail_in, outGiven = stream.avail_out;
        rc = inflate(&stream, Z_NO_FLUSH);
        inDone += inGiven - stream.avail_in;
        outDone += outGiven - stream.avail_out;
        if (rc == Z_STREAM_END) break;  // the first member only; bytes after it are ignored
        if (rc == Z_OK) continue;
        // No progress possible: with room left in the output, the input ended early.
        if (rc == Z_BUF_ERROR && stream.avail_out == 0) continue;
        RecordError(rc);  // Z_BUF_ERROR for a truncated stream, Z_DATA_ERROR, Z_NEED_DICT, ...
        return {};
    }
    out.resize(outDone);
    return out;
}
