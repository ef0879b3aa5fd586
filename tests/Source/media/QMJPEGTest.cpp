// The recompression's size, quality and scale rules, and the recognition of raster formats.
#include "QMImage.h"
#include "QMFrame.h"
#include "QMJPEG.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Each factor is a number of eighths, and a side is rounded up after scaling. For 300 x 300 on
// 1000 x 800, 3/8 would give 375 x 300, too wide, so 2/8 wins with 250 x 200. For 7 on 82, even
// 1/8 gives 11, so no factor fits.
TEST(QMJPEGTest, ComputeScaledSizeSnapsToTheDecodersFactors) {
    const struct {
        int width, height;  // requested, -1 for none
        double scale;
        int sourceWidth, sourceHeight, expectedWidth, expectedHeight;
    } cases[] = {
        {-1, -1, 0, 1000, 800, 1000, 800},
        {-1, -1, 0.5, 1000, 800, 500, 400},
        {-1, -1, 0.3, 1000, 800, 250, 200},     // 1/4
        {-1, -1, 2, 1000, 800, 2000, 1600},
        {-1, -1, 0.125, 1000, 800, 125, 100},
        {-1, -1, 0.7, 1000, 800, 625, 500},     // 5/8
        {500, -1, 0, 1000, 800, 500, 400},      // the height follows the width
        {-1, 200, 0, 1000, 800, 250, 200},      // and the width the height
        {7, -1, 0, 82, 82, 7, 7},               // 82 x 7 / 82 is 7, not the 8 of 82 x (7 / 82)
        {-1, 7, 0, 82, 82, 7, 7},               // (no factor fits: the requested size stays)
        {300, 300, 0, 1000, 800, 250, 200},     // the largest factor that fits both
        {-1, -1, 0.5, 3, 3, 2, 2},              // tiny images: the ceilings let 5/8 fit
        {-1, -1, 0, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        // The image bytes stay empty because the size rules need only the source's dimensions,
        // passed in below. Width and height here are the request; the getters are read after
        // ComputeScaledSize has replaced it with the result.
        QMJPEG jpeg({}, c.width, c.height);
        jpeg.SetScale(c.scale);
        jpeg.ComputeScaledSize(c.sourceWidth, c.sourceHeight);
        EXPECT_EQ(jpeg.Width(), c.expectedWidth) << c.scale << " " << c.sourceWidth;
        EXPECT_EQ(jpeg.Height(), c.expectedHeight) << c.scale << " " << c.sourceWidth;
    }
}

// Zero is treated differently by the two setters: quality 0 is raised to 1, while scale 0 stays 0
// and means unscaled. A negative scale is not "none" but clamps to 1/8.
TEST(QMJPEGTest, QualityAndScaleClamps) {
    const struct {
        int quality, expected;
    } qualities[] = {{0, 1}, {-5, 1}, {1, 1}, {50, 50}, {100, 100}, {101, 100}};
    for (const auto& c : qualities) {
        QMJPEG jpeg({}, -1, -1);
        EXPECT_EQ(jpeg.Quality(), 75);
        jpeg.SetQuality(c.quality);
        EXPECT_EQ(jpeg.Quality(), c.expected) << c.quality;
    }
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double scale, expected;
    } scales[] = {{0, 0}, {std::nan(""), 0}, {0.01, 0.125}, {-1, 0.125}, {1, 1}, {3, 2}, {inf, 2}, {-inf, 0.125}};
    // NaN needs its own row because it compares false with both bounds; it must end as 0,
    // unscaled. The expected values are exact in binary, so EXPECT_EQ on doubles holds.
    for (const auto& c : scales) {
        QMJPEG jpeg({}, -1, -1);
        jpeg.SetScale(c.scale);
        EXPECT_EQ(jpeg.Scale(), c.expected) << c.scale;
    }
    EXPECT_EQ(QMJPEG({}, -1, -1).Format(), "JPEG");
    EXPECT_EQ(QMImage({}, -1, -1).Format(), "");
}

TEST(QMJPEGTest, EmptyBytesAreRefusedWith102) {
    // Built outside the try: constructing with no bytes must succeed, and only Recompress may
    // throw.
    QMJPEG jpeg({}, -1, -1);
    try {
        jpeg.Recompress();
        FAIL();
    } catch (const QMPlugin_Exception& e) {
        EXPECT_EQ(e.Code(), 102);
    }
}

// Literals holding a NUL carry an explicit length, or the string would end at the first one.
// "\x14" is split from "ftyp" because the hex escape would otherwise take in the f.
TEST(RasterCoderOfTest, RecognisesRasterFormatsByTheirFirstBytes) {
    const struct {
        std::string bytes, coder;
    } cases[] = {
        {"\xFF\xD8\xFF\xE0", "JPEG"},
        {std::string("\x89PNG\r\n\x1A\n\0\0", 10), "PNG"},
        {"GIF87a....", "GIF"},
        {"GIF89a....", "GIF"},
        {"BM" + std::string(24, '\0'), "BMP"},
        {"BM", ""},  // too short for a bitmap header
        {std::string("\0\0\0\x0CjP  \r\n\x87\n", 12), "JP2"},
        {"\xFF\x4F\xFF\x51", "J2K"},
        {std::string("II*\0", 4), "TIFF"},
        {std::string("MM\0*", 4), "TIFF"},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "WEBP"},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), ""},
        {std::string("\0\0\0\x14" "ftypheic\0\0\0\0mif1", 20), "HEIC"},
        {std::string("\0\0\0\x14" "ftypavif\0\0\0\0mif1", 20), "HEIC"},  // a compatible brand
        {std::string("\0\0\0\x14" "ftypisom\0\0\0\0mp41", 20), ""},     // a video
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", ""},
        {"push graphic-context", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Unsigned, so that signature bytes such as 0xFF compare as 255 and not as a negative
        // char.
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(RasterCoderOf(bytes, c.bytes.size()), c.coder) << c.bytes;
    }
}

}  // namespace
