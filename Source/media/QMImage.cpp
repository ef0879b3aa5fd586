/*
 * Keeps encoded image bytes with the size asked for, and recognises raster formats by their
 * leading bytes. Constructing an image only copies or moves the bytes; nothing is checked or
 * decoded. RasterCoderOf compares fixed signatures first and searches ISO media brands last. A
 * conversion reads its input with the coder named here and refuses the input when the name is
 * empty.
 */
#include "QMImage.h"

#include <cstring>
#include <utility>

QMImage::QMImage(const std::vector<unsigned char>& bytes_, int width_, int height_)
    : bytes(bytes_), width(width_), height(height_) {}

QMImage::QMImage(std::vector<unsigned char>&& bytes_, int width_, int height_)
    : bytes(std::move(bytes_)), width(width_), height(height_) {}

QMImage::~QMImage() = default;

std::string QMImage::Format() const { return format; }

namespace {

bool StartsWith(const unsigned char* bytes, std::size_t size, const char* magic, std::size_t length,
                std::size_t offset = 0) {
    return size >= offset + length && std::memcmp(bytes + offset, magic, length) == 0;
}

// An ISO base media file ("....ftyp") whose major or compatible brands name HEIF/HEIC.
bool IsHEIF(const unsigned char* bytes, std::size_t size) {
    if (!StartsWith(bytes, size, "ftyp", 4, 4)) return false;
    const std::size_t box = (std::size_t(bytes[0]) << 24) | (std::size_t(bytes[1]) << 16) |
                            (std::size_t(bytes[2]) << 8) | std::size_t(bytes[3]);
    // The search stops at the box's own end or at the end of the data, whichever comes first. A
    // box length of 24 gives brands at offsets 8, 16 and 20.
    const std::size_t end = box < size ? box : size;
    static const char* const brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};
    // The major brand at 8, then the compatible brands after the minor version.
    for (std::size_t at = 8; at + 4 <= end; at += (at == 8 ? 8 : 4)) {
        for (const char* brand : brands)
            if (std::memcmp(bytes + at, brand, 4) == 0) return true;
    }
    return false;
}

}  // namespace

std::string RasterCoderOf(const unsigned char* bytes, std::size_t size) {
    if (StartsWith(bytes, size, "\xFF\xD8\xFF", 3)) return "JPEG";
    if (StartsWith(bytes, size, "\x89PNG\r\n\x1A\n", 8)) return "PNG";
    if (StartsWith(bytes, size, "GIF87a", 6) || StartsWith(bytes, size, "GIF89a", 6)) return "GIF";
    if (StartsWith(bytes, size, "BM", 2) && size >= 26) return "BMP";
    if (StartsWith(bytes, size, "\0\0\0\x0CjP  \r\n\x87\n", 12)) return "JP2";
    if (StartsWith(bytes, size, "\xFF\x4F\xFF\x51", 4)) return "J2K";
    if (StartsWith(bytes, size, "II*\0", 4) || StartsWith(bytes, size, "MM\0*", 4)) return "TIFF";
    // RIFF also wraps audio and video, so the form type at offset 8 must match too.
    if (StartsWith(bytes, size, "RIFF", 4) && StartsWith(bytes, size, "WEBP", 4, 8)) return "WEBP";
    if (IsHEIF(bytes, size)) return "HEIC";
    return std::string();
}
