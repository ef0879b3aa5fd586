#include "QMText.h"

#include "QMFrame.h"
#include "QMIconv.h"
#include "QMThreadLocals.h"

#include <sys/mman.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

void AdviseHugePages(void* p, std::size_t bytes) noexcept {
    const std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
    if (last > first + kHuge) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint only
}

std::string TextAsUTF8String(const fmx::Text& text) noexcept {
    try {
        const std::size_t units = text.GetSize();
        if (units == 0) return std::string();
        // The host answers the size a null buffer would need; a UTF-16 unit never takes more
        // than three UTF-8 bytes, so that bound serves when the host gives no size.
        std::size_t capacity = text.GetBytes(nullptr, 0, 0, fmx::kTextToEnd, fmx::kEncodingUTF8);
        if (capacity == 0) capacity = units * 3;
        capacity = std::min<std::size_t>(capacity + 1, UINT32_MAX);
        std::string utf8;
        utf8.reserve(capacity);
        AdviseHugePages(&utf8[0], utf8.capacity());
        utf8.resize(capacity);
        const std::size_t written =
            text.GetBytes(utf8.data(), fmx::uint32(capacity), 0, fmx::kTextToEnd, fmx::kEncodingUTF8);
        utf8.resize(std::min(written, capacity));
        // A text holding U+0000 ends there.
        const std::size_t zero = utf8.find('\0');
        if (zero != std::string::npos) utf8.resize(zero);
        return utf8;
    } catch (...) {
        return std::string();
    }
}

namespace {
// The UTF-8 bytes without their ill-formed sequences, as libiconv's "//IGNORE" reads them.
// Answers EINVAL when the input ends inside a sequence.
int DropInvalidUTF8(const char* bytes, std::size_t length, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    out.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        const std::ptrdiff_t n = UTF8SequenceLength(p + i, length - i);
        if (n == kTruncatedUTF8Sequence) return EINVAL;
        if (n == 0) {
            ++i;
            continue;
        }
        out.append(bytes + i, std::size_t(n));
        i += std::size_t(n);
    }
    return 0;
}

// Bytes of one candidate source encoding read as UTF-8 text: either a view of the input itself
// (already UTF-8) or the converted text held in `storage`.
struct DecodedText {
    const char* bytes = nullptr;
    std::size_t length = 0;
};

template <class Buffer>
int DecodeToUTF8(const char* bytes, std::size_t length, const std::string& source, bool ignore, Buffer& storage,
                 DecodedText& decoded) {
    if (IsUTF8EncodingName(source)) {
        const QMUTF8Status status = CheckUTF8(bytes, length);
        if (status == QMUTF8Status::Valid) {
            decoded = {bytes, length};
            return 0;
        }
        if (status == QMUTF8Status::Truncated) return EINVAL;
        if (!ignore) return EILSEQ;
        std::string kept;
        const int rc = DropInvalidUTF8(bytes, length, kept);
        if (rc != 0) return rc;
        storage.assign(kept.begin(), kept.end());
    } else {
        QMIconv decoder(ignore ? "UTF-8//IGNORE" : "UTF-8", source);
        const int rc = decoder.Convert(bytes, length, storage);
        if (rc != 0) return rc;
    }
    decoded = {storage.data(), storage.size()};
    return 0;
}

// Every candidate is read into UTF-8 first, so that input the candidate cannot read (try the
// next one) is told apart from a character the target cannot represent (an error of its own).
template <class Buffer>
Buffer ConvertEncoding(const char* bytes, std::size_t length, const std::string& toEncoding,
                       const std::string& fromEncoding) {
    std::optional<QMIconv> encoder;
    if (!IsUTF8EncodingName(toEncoding)) encoder.emplace(toEncoding, "UTF-8");
    const bool ignore = IgnoresUnconvertible(toEncoding);

    std::vector<std::string> candidates;
    if (fromEncoding != "UTF-8") candidates.push_back(fromEncoding);
    candidates.push_back("UTF-8");
    candidates.push_back("UTF-16");

    Buffer result;
    for (const std::string& candidate : candidates) {
        Buffer storage;
        DecodedText decoded;
        const int rc = DecodeToUTF8(bytes, length, candidate, ignore, encoder ? storage : result, decoded);
        if (rc == EILSEQ) continue;
        if (rc != 0) throw QMPlugin_Exception(rc);
        if (encoder) {
            const int encoded = encoder->Convert(decoded.bytes, decoded.length, result);
            if (encoded != 0) throw QMPlugin_Exception(encoded);
        } else if (decoded.bytes != result.data()) {
            result.assign(decoded.bytes, decoded.bytes + decoded.length);
        }
        return result;
    }
    return Buffer();
}

}  // namespace

int EncodingNameError(const std::string& name) noexcept {
    try {
        QMIconv test(name, name);
        return 0;
    } catch (const QMPlugin_Exception& e) {
        return e.Code();
    } catch (...) {
        return ENOMEM;
    }
}

std::vector<char> ConvertTextEncoding(const char* bytes, std::size_t length, const std::string& toEncoding,
                                      const std::string& fromEncoding) {
    return ConvertEncoding<std::vector<char>>(bytes, length, toEncoding, fromEncoding);
}

std::string ConvertToUTF8(const char* bytes, std::size_t length, const std::string& fromEncoding) {
    return ConvertEncoding<std::string>(bytes, length, "UTF-8", fromEncoding);
}

std::string ConvertCRToLF(std::string& text) {
    for (char& c : text)
        if (c == '\r') c = '\n';
    return text;
}

std::string JoinNonEmpty(const std::string& first, const std::string& second, const std::string& separator) {
    if (first.empty()) return std::string();
    if (second.empty()) return first;
    return first + separator + second;
}
