// A JPEG recompressed through TurboJPEG with a new quality and an optional scale.
#ifndef QM_JPEG_H
#define QM_JPEG_H

#include "QMImage.h"

#include <memory>
#include <string>
#include <vector>

class QMJPEG : public QMImage {
   public:
    QMJPEG(const std::vector<unsigned char>& bytes, int width, int height);
    QMJPEG(std::vector<unsigned char>&& bytes, int width, int height);

    std::string Format() const override;

    // Clamped to 1..100.
    void SetQuality(int quality);
    // 0 keeps the size; anything else is clamped to 0.125..2 (not a number counts as 0).
    void SetScale(double scale);

    // Decompress, then Compress: bytes holds the new JPEG afterwards.
    void Recompress();

    void ReadHeader();
    // The output size for a source of this size, snapped to a size TurboJPEG's decoder produces.
    void ComputeScaledSize(int sourceWidth, int sourceHeight);
    void Decompress();
    void Compress();

    int Width() const { return width; }
    int Height() const { return height; }
    int Quality() const { return quality; }
    double Scale() const { return scale; }

   private:
    // The pixel layout that serves both steps: one grey byte, four CMYK bytes or three RGB bytes.
    int PixelFormat() const;

    double scale;
    // The raw pixels between the two steps (bytes keeps the source until the new JPEG replaces it).
    std::unique_ptr<unsigned char[]> pixels_;
    // The source's EXIF, XMP and ICC segments, for the new JPEG.
    std::vector<unsigned char> metadata_;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    int colour_space = -1;
    int quality;
    int subsampling = -1;
};

// Warnings of the JPEG decoder (libjpeg's texts, which ImageMagick passes on) that come only after
// every scan was read: bytes before the end marker, and the end of the data where the end marker
// should be (a file missing only that marker then decodes cleanly once it is added).
bool IsEndOfImageWarning(const std::string& message);
bool IsEndOfFileWarning(const std::string& message);

#endif  // QM_JPEG_H
