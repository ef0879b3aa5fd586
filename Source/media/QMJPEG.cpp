#include "QMJPEG.h"

#include "QMErrorCodes.h"
#include "QMFrame.h"
#include "QMFreeWith.h"

#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// A TurboJPEG failure: the code reaches the caller, the library's text stays in the message.
class QMJPEG_Exception : public QMPlugin_Exception {
   public:
    QMJPEG_Exception(int code, const char* text) : QMPlugin_Exception(code), text_(text ? text : "") {}
    const char* what() const noexcept override { return text_.c_str(); }

   private:
    std::string text_;
};

using Handle = QMOwned<void, tjDestroy>;

Handle NewDecompressor() {
    Handle handle(tjInitDecompress());
    if (!handle) throw QMJPEG_Exception(QMError::kJPEGDecompressor, tjGetErrorStr2(nullptr));
    return handle;
}

int CeilingTimes(int size, double factor) {
    const double scaled = std::ceil(double(size) * factor);
    if (!(scaled < double(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
    return int(scaled);
}

// ceil(size * part / whole) in integers: a quotient taken first as a double can land just
// above a whole number and round up a pixel too many.
int CeilingProportion(int size, int part, int whole) {
    const int64_t scaled = (int64_t(size) * part + whole - 1) / whole;
    return scaled > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(scaled);
}

}  // namespace

QMJPEG::QMJPEG(const std::vector<unsigned char>& bytes_, int width_, int height_)
    : QMImage(bytes_, width_, height_), scale(0), quality(75) {}

QMJPEG::QMJPEG(std::vector<unsigned char>&& bytes_, int width_, int height_)
    : QMImage(std::move(bytes_), width_, height_), scale(0), quality(75) {}

std::string QMJPEG::Format() const { return "JPEG"; }

void QMJPEG::SetQuality(int quality_) {
    if (quality_ <= 0) quality_ = 1;
    if (quality_ > 100) quality_ = 100;
    quality = quality_;
}

void QMJPEG::SetScale(double scale_) {
    if (std::isnan(scale_) || scale_ == 0) {
        scale = 0;
        return;
    }
    if (scale_ < 0.125) scale_ = 0.125;
    if (scale_ > 2.0) scale_ = 2.0;
    scale = scale_;
}

void QMJPEG::Recompress() {
    Decompress();
    Compress();
}

void QMJPEG::ReadHeader() {
    int sourceWidth = 0, sourceHeight = 0;
    {
        Handle handle = NewDecompressor();
        if (bytes.empty()) throw QMPlugin_Exception(QMError::kMissingOutputPath);
        if (tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &sourceWidth,
                                &sourceHeight, &subsampling, &colour_space) != 0)
            throw QMJPEG_Exception(QMError::kJPEGHeader, tjGetErrorStr2(handle.get()));
    }
    sourceWidth_ = sourceWidth;
    sourceHeight_ = sourceHeight;
    ComputeScaledSize(sourceWidth, sourceHeight);
}

void QMJPEG::ComputeScaledSize(int sourceWidth, int sourceHeight) {
    const bool widthSet = width > 0, heightSet = height > 0;
    if (!widthSet && !heightSet) {
        width = sourceWidth;
        height = sourceHeight;
    } else if (widthSet && !heightSet) {
        height = sourceWidth > 0 ? CeilingProportion(sourceHeight, width, sourceWidth) : 0;
    } else if (!widthSet && heightSet) {
        width = sourceHeight > 0 ? CeilingProportion(sourceWidth, height, sourceHeight) : 0;
    }
    if (scale != 0) {
        width = CeilingTimes(width, scale);
        height = CeilingTimes(height, scale);
    }

    // The decoder scales only by its own factors, listed largest first.
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        const int64_t num = factors[i].num, denom = factors[i].denom;
        const int64_t scaledWidth = (int64_t(sourceWidth) * num + denom - 1) / denom;
        const int64_t scaledHeight = (int64_t(sourceHeight) * num + denom - 1) / denom;
        if (scaledWidth <= width && scaledHeight <= height) {
            width = int(scaledWidth);
            height = int(scaledHeight);
            return;
        }
    }
}

int QMJPEG::PixelFormat() const {
    if (colour_space == TJCS_GRAY || subsampling == TJSAMP_GRAY) return TJPF_GRAY;
    if (colour_space == TJCS_CMYK || colour_space == TJCS_YCCK) return TJPF_CMYK;
    return TJPF_RGB;
}

namespace {

struct MarkerSegment {
    unsigned char marker;
    std::size_t begin, end;  // the whole segment, marker bytes included
};

// The marker segments before the first scan (or the end of the data).
std::vector<MarkerSegment> HeaderSegments(const std::vector<unsigned char>& jpeg) {
    std::vector<MarkerSegment> segments;
    std::size_t at = 2;  // after SOI
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const unsigned char marker = jpeg[at + 1];
        if (marker == 0xDA || marker == 0xD9) break;  // start of scan, end of image
        const std::size_t length = (std::size_t(jpeg[at + 2]) << 8) | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) break;
        segments.push_back({marker, at, at + 2 + length});
        at += 2 + length;
    }
    return segments;
}

bool SegmentStartsWith(const std::vector<unsigned char>& jpeg, const MarkerSegment& segment, const char* tag,
                       std::size_t length) {
    return segment.end - segment.begin >= 4 + length && std::memcmp(jpeg.data() + segment.begin + 4, tag, length) == 0;
}

// The source's metadata a recompression keeps: EXIF and XMP (APP1), the ICC profile (APP2).
std::vector<unsigned char> KeptMetadata(const std::vector<unsigned char>& jpeg) {
    std::vector<unsigned char> kept;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return kept;
    for (const MarkerSegment& segment : HeaderSegments(jpeg)) {
        const bool exif = segment.marker == 0xE1 && (SegmentStartsWith(jpeg, segment, "Exif\0", 5) ||
                                                     SegmentStartsWith(jpeg, segment, "http://ns.adobe.com/xap/1.0/", 28));
        const bool icc = segment.marker == 0xE2 && SegmentStartsWith(jpeg, segment, "ICC_PROFILE\0", 12);
        if (exif || icc) kept.insert(kept.end(), jpeg.begin() + long(segment.begin), jpeg.begin() + long(segment.end));
    }
    return kept;
}

bool EndsWithEndMarker(const std::vector<unsigned char>& jpeg) {
    return jpeg.size() >= 2 && jpeg[jpeg.size() - 2] == 0xFF && jpeg[jpeg.size() - 1] == 0xD9;
}

}  // namespace

bool IsEndOfImageWarning(const std::string& message) {
    return message.find("extraneous bytes before marker 0xd9") != std::string::npos;
}

bool IsEndOfFileWarning(const std::string& message) {
    return message.find("Premature end of JPEG file") != std::string::npos;
}

void QMJPEG::Decompress() {
    ReadHeader();
    const int pixelFormat = PixelFormat();
    // The bound on sides that every decoded image keeps, checked before anything is allocated.
    if (sourceWidth_ > kImageSideLimit || sourceHeight_ > kImageSideLimit || width > kImageSideLimit ||
        height > kImageSideLimit)
        throw std::length_error("image too large");
    // Counted in 64 bits; the raw image must stay addressable by TurboJPEG's int sizes.
    const uint64_t rawSize = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0) *
                             uint64_t(tjPixelSize[pixelFormat]);
    if (rawSize > uint64_t(std::numeric_limits<int32_t>::max())) throw std::length_error("raw image too large");
    if (bytes.empty()) throw QMPlugin_Exception(QMError::kMissingOutputPath);
    metadata_ = KeptMetadata(bytes);
    // Not zeroed: the decoder writes every byte, and a file that claims more than it holds stops
    // at its first warning, having touched only the rows it had.
    pixels_.reset(new unsigned char[static_cast<std::size_t>(rawSize)]);

    Handle handle = NewDecompressor();
    auto decode = [&](const std::vector<unsigned char>& jpeg, int flags) {
        return tjDecompress2(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixels_.get(), width, 0,
                             height, pixelFormat, flags) == 0;
    };
    if (decode(bytes, TJFLAG_STOPONWARNING)) return;
    const std::string message = tjGetErrorStr2(handle.get());
    if (tjGetErrorCode(handle.get()) == TJERR_WARNING) {
        // Harmless bytes before the end marker: every scan was read before the warning came.
        if (IsEndOfImageWarning(message) && decode(bytes, 0)) return;
        // Only the end marker missing: with it the data decodes without a warning.
        if (IsEndOfFileWarning(message) && !EndsWithEndMarker(bytes)) {
            std::vector<unsigned char> ended(bytes);
            ended.push_back(0xFF);
            ended.push_back(0xD9);
            if (decode(ended, TJFLAG_STOPONWARNING)) return;
        }
    }
    pixels_.reset();
    throw QMJPEG_Exception(QMError::kJPEGDecompression, message.c_str());
}

void QMJPEG::Compress() {
    Handle handle(tjInitCompress());
    if (!handle) throw QMJPEG_Exception(QMError::kJPEGCompressor, tjGetErrorStr2(nullptr));
    unsigned char* output = nullptr;
    unsigned long size = 0;
    const unsigned char* raw = pixels_ ? pixels_.get() : bytes.data();
    const int result =
        tjCompress2(handle.get(), raw, width, 0, height, PixelFormat(), &output, &size, subsampling, quality, 0);
    // The compressed output is TurboJPEG's own buffer, freed by TurboJPEG.
    const QMOwned<unsigned char, tjFree> owned(output);
    if (result != 0) throw QMJPEG_Exception(QMError::kJPEGCompression, tjGetErrorStr2(handle.get()));
    pixels_.reset();
    // The source's metadata goes in after the encoder's own header segment (JFIF or Adobe).
    std::size_t at = 2;
    if (size >= 6 && output[2] == 0xFF && (output[3] == 0xE0 || output[3] == 0xEE))
        at = 4 + ((std::size_t(output[4]) << 8) | output[5]);
    if (at > size) at = 2;
    bytes.clear();
    bytes.reserve(size + metadata_.size());
    bytes.insert(bytes.end(), output, output + at);
    bytes.insert(bytes.end(), metadata_.begin(), metadata_.end());
    bytes.insert(bytes.end(), output + at, output + size);
}
