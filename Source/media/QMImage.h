// An encoded image held in memory, with the size a caller asks for.
#ifndef QM_IMAGE_H
#define QM_IMAGE_H

#include <string>
#include <vector>

// The longest side, in pixels, of an image the plug-in decodes.
constexpr int kImageSideLimit = 16384;

class QMImage {
   public:
    // A width or height of 0 or below asks for no size in that direction.
    QMImage(const std::vector<unsigned char>& bytes, int width, int height);
    // Takes the bytes over instead of copying them.
    QMImage(std::vector<unsigned char>&& bytes, int width, int height);
    virtual ~QMImage();

    // The container stream type of the image.
    virtual std::string Format() const;

    const std::vector<unsigned char>& Bytes() const { return bytes; }

   protected:
    // The encoded image; between the two steps of a recompression the raw pixels.
    std::vector<unsigned char> bytes;
    std::string format;
    int width;
    int height;
};

// The ImageMagick coder for an image whose first bytes show one of the raster formats we
// decode (JPEG, PNG, GIF, BMP, HEIC, JPEG 2000, TIFF, WebP); empty for anything else.  The
// coder is named explicitly when reading, so that no content sniffing can pick a coder that
// reads other files (SVG, MVG, MSL, text).
std::string RasterCoderOf(const unsigned char* bytes, std::size_t size);

#endif  // QM_IMAGE_H
