#include "QMJPEG.h"

#include "QMFrame.h"

#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// A TurboJPEG failure: the code reaches the caller, the library's text stays in the message.
class QMJPEG_Failure : public QMPlugin_Exception {
   public:
    QMJPEG_Failure(int code, const char* text) : QMPlugin_Exception(code), text_(text ? text : "") {}
    const char* what() const noexcept override { return text_.c_str(); }

   private:
    std::string text_;
};

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle NewDecompressor() {
    Handle handle(tjInitDecompress());
    if (!handle) throw QMJPEG_Failure(15001, tjGetErrorStr2(nullptr));
    return handle;
}

// The compressed output is TurboJPEG's own buffer, freed by TurboJPEG.
struct BufferFreer {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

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
        if (bytes.empty()) throw QMPlugin_Exception(102);
        if (tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &sourceWidth,
                                &sourceHeight, &subsampling, &colour_space) != 0)
            throw QMJPEG_Failure(15000, tjGetErrorStr2(handle.get()));
    }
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

void QMJPEG::Decompress() {
    ReadHeader();
    Handle handle = NewDecompressor();
    const int pixelFormat = PixelFormat();
    // Counted in 64 bits; the raw image must stay addressable by TurboJPEG's int sizes.
    const uint64_t rawSize = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0) *
                             uint64_t(tjPixelSize[pixelFormat]);
    if (rawSize > uint64_t(std::numeric_limits<int32_t>::max())) throw std::length_error("raw image too large");
    if (bytes.empty()) throw QMPlugin_Exception(102);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(rawSize));
    if (tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), pixels.data(), width, 0,
                      height, pixelFormat, 0) != 0)
        throw QMJPEG_Failure(15002, tjGetErrorStr2(handle.get()));
    bytes.swap(pixels);
}

void QMJPEG::Compress() {
    Handle handle(tjInitCompress());
    if (!handle) throw QMJPEG_Failure(15004, tjGetErrorStr2(nullptr));
    unsigned char* output = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(handle.get(), bytes.data(), width, 0, height, PixelFormat(), &output, &size,
                                   subsampling, quality, 0);
    std::unique_ptr<unsigned char, BufferFreer> owned(output);
    if (result != 0) throw QMJPEG_Failure(15003, tjGetErrorStr2(handle.get()));
    bytes.assign(output, output + size);
}
