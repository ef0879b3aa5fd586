#include "QMGzip.h"

#include "QMFrame.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>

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
// Output beyond the bound goes into further blocks.
std::size_t OutputSizeGuess(const std::vector<char>& bytes) {
    const std::size_t guess = bytes.size() * 3 + 8192;
    if (bytes.size() < 18 || bytes[0] != '\x1F' || bytes[1] != '\x8B') return guess;
    const auto* tail = reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - 4);
    const std::size_t size = std::size_t(tail[0]) | std::size_t(tail[1]) << 8 | std::size_t(tail[2]) << 16 |
                             std::size_t(tail[3]) << 24;
    const std::size_t trusted = std::max<std::size_t>(bytes.size() * 64, std::size_t(64) << 20);
    return std::min(size, trusted) + 1;
}

// The output of one decompression: a first buffer of the guessed size, then blocks of a fixed size
// as the output outgrows it, joined once the stream has ended.  Growing one buffer by doubling
// would hold the old buffer and the new one at once, half as much again as the output.
class InflatedBlocks {
   public:
    explicit InflatedBlocks(std::size_t firstSize) { blocks_.emplace_back(firstSize); }

    bool Full() const { return used_ == blocks_.back().size(); }
    char* Free() { return blocks_.back().data() + used_; }
    std::size_t FreeSize() const { return blocks_.back().size() - used_; }
    void Produced(std::size_t n) {
        used_ += n;
        size_ += n;
    }
    std::size_t Size() const { return size_; }

    // A further block, never taking the room of all blocks past `room`; false when it is used up.
    bool Grow(std::size_t room) {
        const std::size_t held = size_;  // every block before is full
        if (held >= room) return false;
        blocks_.emplace_back(std::min(kBlockBytes, room - held));
        used_ = 0;
        return true;
    }

    // The output in one buffer; each block is released once copied.
    std::vector<char> Join() {
        if (blocks_.size() == 1) {
            blocks_.front().resize(used_);
            return std::move(blocks_.front());
        }
        std::vector<char> all;
        all.reserve(size_);
        for (std::vector<char>& block : blocks_) {
            const std::size_t n = std::min(block.size(), size_ - all.size());
            all.insert(all.end(), block.begin(), block.begin() + std::ptrdiff_t(n));
            std::vector<char>().swap(block);
        }
        return all;
    }

   private:
    static constexpr std::size_t kBlockBytes = std::size_t(1) << 20;
    std::vector<std::vector<char>> blocks_;
    std::size_t used_ = 0;  // of the last block
    std::size_t size_ = 0;  // of all blocks
};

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

    // Room for one byte past the limit, and never more: that byte tells a stream that ends at
    // the limit from one that goes on, and a stream that goes on is refused the moment it does.
    const std::size_t room = limit == SIZE_MAX ? limit : limit + 1;
    InflatedBlocks out(std::min(OutputSizeGuess(bytes), room));
    std::size_t inDone = 0;
    for (;;) {
        if (out.Full() && !out.Grow(room)) {
            RecordError(EFBIG);
            return {};
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + inDone));
        stream.avail_in = Piece(bytes.size() - inDone);
        stream.next_out = reinterpret_cast<Bytef*>(out.Free());
        stream.avail_out = Piece(out.FreeSize());
        const uInt inGiven = stream.avail_in, outGiven = stream.avail_out;
        rc = inflate(&stream, Z_NO_FLUSH);
        inDone += inGiven - stream.avail_in;
        out.Produced(outGiven - stream.avail_out);
        if (out.Size() > limit) {
            RecordError(EFBIG);
            return {};
        }
        if (rc == Z_STREAM_END) break;  // the first member only; bytes after it are ignored
        if (rc == Z_OK) continue;
        // No progress possible: with room left in the output, the input ended early.
        if (rc == Z_BUF_ERROR && stream.avail_out == 0) continue;
        RecordError(rc);  // Z_BUF_ERROR for a truncated stream, Z_DATA_ERROR, Z_NEED_DICT, ...
        return {};
    }
    return out.Join();
}
