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
// The trailer is not yet checked: the caller bounds what it trusts.
std::size_t OutputSizeGuess(const std::vector<char>& bytes) {
    const std::size_t guess = bytes.size() * 3 + 8192;
    if (bytes.size() < 18 || bytes[0] != '\x1F' || bytes[1] != '\x8B') return guess;
    const auto* tail = reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - 4);
    const std::size_t size = std::size_t(tail[0]) | std::size_t(tail[1]) << 8 | std::size_t(tail[2]) << 16 |
                             std::size_t(tail[3]) << 24;
    return size + 1;
}

// The output kept while a stream is inflated: a first buffer of the guessed size, then blocks of
// a fixed size as the output outgrows it, joined once the stream has ended.  Growing one buffer
// by doubling would hold the old buffer and the new one at once.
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

    void Release() { std::vector<std::vector<char>>().swap(blocks_); }

   private:
    static constexpr std::size_t kBlockBytes = std::size_t(1) << 20;
    std::vector<std::vector<char>> blocks_;
    std::size_t used_ = 0;  // of the last block
    std::size_t size_ = 0;  // of all blocks
};

const int kGzipWindowBits = 15 + 16;        // 32 KiB window, gzip wrapper
const int kGzipOrZlibWindowBits = 15 + 32;  // 32 KiB window, either wrapper recognised

const int kStopped = 100;  // no zlib code

// Inflates the first member of `bytes`.  `room(size)` gives where the next output goes and sets
// `size` to the room there; `produced(n)` takes the bytes written there and answers false to stop.
// Answers Z_STREAM_END, kStopped, or zlib's failure (Z_BUF_ERROR for a stream cut short).
template <class Room, class Produced>
int InflateMember(const std::vector<char>& bytes, Room room, Produced produced) {
    z_stream stream{};
    int rc = inflateInit2(&stream, kGzipOrZlibWindowBits);
    if (rc != Z_OK) return rc;
    InflateEnd end{&stream};
    std::size_t inDone = 0;
    for (;;) {
        std::size_t free = 0;
        stream.next_out = reinterpret_cast<Bytef*>(room(free));
        stream.avail_out = Piece(free);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + inDone));
        stream.avail_in = Piece(bytes.size() - inDone);
        const uInt inGiven = stream.avail_in, outGiven = stream.avail_out;
        rc = inflate(&stream, Z_NO_FLUSH);
        inDone += inGiven - stream.avail_in;
        if (!produced(std::size_t(outGiven - stream.avail_out))) return kStopped;
        if (rc == Z_STREAM_END) return rc;  // the first member only; bytes after it are ignored
        if (rc == Z_OK) continue;
        // No progress possible: with room left in the output, the input ended early.
        if (rc == Z_BUF_ERROR && stream.avail_out == 0) continue;
        return rc;
    }
}

// Output kept while a stream is inflated the first time; more is only counted.
const std::size_t kKeptWhileCounting = std::size_t(64) << 20;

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
    // The output is kept while it is short.  Past that it is only counted and, once the stream is
    // known to end within the limit, inflated a second time into a buffer of its exact size: a
    // stream refused the moment it passes the limit has held no more than what was kept, and a
    // long one its own output beside what was kept (released by then).
    const std::size_t keep = std::min(limit, kKeptWhileCounting);
    InflatedBlocks kept(std::min(OutputSizeGuess(bytes), keep + 1));
    std::vector<char> counted;
    bool counting = false;
    std::size_t total = 0;
    int rc = InflateMember(
        bytes,
        [&](std::size_t& free) {
            if (!counting && kept.Full() && !kept.Grow(keep + 1)) counting = true;
            if (counting) {
                counted.resize(std::size_t(1) << 16);
                free = counted.size();
                return counted.data();
            }
            free = kept.FreeSize();
            return kept.Free();
        },
        [&](std::size_t n) {
            if (!counting) kept.Produced(n);
            total += n;
            return total <= limit;
        });
    if (rc == Z_STREAM_END && !counting) return kept.Join();
    kept.Release();
    if (rc == Z_STREAM_END) {
        std::vector<char> out(total + 1);  // the byte more lets the stream's end be seen
        std::size_t done = 0;
        rc = InflateMember(
            bytes,
            [&](std::size_t& free) {
                free = out.size() - done;
                return out.data() + done;
            },
            [&](std::size_t n) {
                done += n;
                return done <= total;
            });
        if (rc == Z_STREAM_END && done == total) {
            out.resize(total);
            return out;
        }
        rc = Z_DATA_ERROR;  // the same input inflated otherwise: never
    }
    RecordError(rc == kStopped ? EFBIG : rc);  // Z_BUF_ERROR for a truncated stream, Z_DATA_ERROR, ...
    return {};
}
