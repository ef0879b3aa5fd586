// A JPEG recompressed through TurboJPEG with a new quality and an optional scale.
#ifndef QM_JPEG_H
#define QM_JPEG_H

#include "QMImage.h"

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
    int colour_space = -1;
    int quality;
    int subsampling = -1;
};

#endif  // QM_JPEG_H
