// JPEG recompression and image conversion through the loaded plug-in, with fixtures made by
// cjpeg and by hand, and results checked by identify and djpeg.
#include "QMMediaTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using qmhost::Value;
using qmtest::Call;
using qmtest::ExpectFailedWithoutResult;
using qmtest::Identify;
using qmtest::Jpeg;
using qmtest::LastError;
using qmtest::Number;
using qmtest::Png;
using qmtest::Saved;
using qmtest::TempFolder;
using qmtest::Text;

// The data stream of a container result, with its type.
const qmhost::Stream& DataStream(const qmhost::CallResult& r) {
    for (const qmhost::Stream& s : r.value.streams)
        if (s.type != "FNAM" && s.type != "SIZE") return s;
    static const qmhost::Stream none;
    return none;
}

// ---- QM_JPEGRecompress -------------------------------------------------------------------

TEST(JPEGRecompressTest, ScalesByTheDecodersFactorsAndClampsTheScale) {
    TempFolder dir;
    const Value photo = Value::ContainerFromFile("photo.jpg", Jpeg(dir, 1000, 800));
    struct Case {
        std::vector<Value> extra;
        std::string size;
    } cases[] = {
        {{}, "1000 800"},
        {{Number(75), Number(0.5)}, "500 400"},
        {{Number(75), Number(0.3)}, "250 200"},  // 1/4, the largest factor not above 0.3
        {{Number(75), Number(5)}, "2000 1600"},  // clamped to 2
        {{Number(75), Number(0.01)}, "125 100"},  // clamped to 1/8
        {{Number(75), Number(-3)}, "125 100"},
        {{Number(75), Number(std::nan(""))}, "1000 800"},  // not a number: unscaled
        {{Number(75), Text("abc")}, "1000 800"},
    };
    for (const Case& c : cases) {
        std::vector<Value> args{photo};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const qmhost::CallResult r = Call("QM_JPEGRecompress", args);
        ASSERT_TRUE(r.ok()) << c.size;
        EXPECT_EQ(r.text(), "photo.jpg");
        EXPECT_EQ(DataStream(r).type, "JPEG");
        EXPECT_EQ(Identify(Saved(dir, "out.jpg", DataStream(r).bytes)), "JPEG " + c.size);
    }
}

TEST(JPEGRecompressTest, QualityIsClampedTo1Through100) {
    TempFolder dir;
    const Value photo = Value::ContainerFromFile("photo.jpg", Jpeg(dir, 64, 48, "-quality 90"));
    const struct {
        std::vector<Value> extra;
        std::string quality;
    } cases[] = {{{}, "75"}, {{Number(50)}, "50"}, {{Number(0)}, "1"}, {{Number(-20)}, "1"}, {{Number(150)}, "100"}};
    for (const auto& c : cases) {
        std::vector<Value> args{photo};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const qmhost::CallResult r = Call("QM_JPEGRecompress", args);
        ASSERT_TRUE(r.ok()) << c.quality;
        EXPECT_EQ(Identify(Saved(dir, "out.jpg", DataStream(r).bytes), "%Q"), c.quality);
    }
}

TEST(JPEGRecompressTest, KeepsGreyAndCMYKColourSpaces) {
    TempFolder dir;
    const std::string grey = Jpeg(dir, 40, 30, "-grayscale");
    ASSERT_EQ(qmtest::Run("/usr/bin/convert " + qmtest::Quoted(Saved(dir, "grey.jpg", grey)) + " -colorspace CMYK " +
                  qmtest::Quoted(dir / "cmyk.jpg")).status, 0);
    const struct {
        std::string bytes, colourSpace, size;
        double scale;
    } cases[] = {{grey, "Gray", "20 15", 0.5}, {qmtest::ReadBytes(dir / "cmyk.jpg"), "CMYK", "40 30", 0}};
    for (const auto& c : cases) {
        const qmhost::CallResult r = Call("QM_JPEGRecompress", {Value::ContainerFromFile("in.jpg", c.bytes), Number(80), Number(c.scale)});
        ASSERT_TRUE(r.ok()) << c.colourSpace;
        EXPECT_EQ(Identify(Saved(dir, "out.jpg", DataStream(r).bytes), "%[colorspace] %w %h"), c.colourSpace + " " + c.size);
    }
}

TEST(JPEGRecompressTest, OneByOneImageGivesACompleteJPEG) {
    TempFolder dir;
    for (const double scale : {0.0, 2.0, 0.125}) {
        const qmhost::CallResult r = Call("QM_JPEGRecompress", {Value::ContainerFromFile("dot.jpg", Jpeg(dir, 1, 1)), Number(100), Number(scale)});
        ASSERT_TRUE(r.ok()) << scale;
        const std::string out = Saved(dir, "out.jpg", DataStream(r).bytes);
        EXPECT_EQ(qmtest::Run("/usr/bin/djpeg -pnm " + qmtest::Quoted(out) + " >/dev/null 2>&1").status, 0) << scale;
        EXPECT_EQ(Identify(out), scale == 2.0 ? "JPEG 2 2" : "JPEG 1 1");
    }
}

TEST(JPEGRecompressTest, EmptyAndForeignInput) {
    const qmhost::CallResult empty = Call("QM_JPEGRecompress", {Value::Container({})});
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(empty.type(), fmx::kDTInvalid);
    EXPECT_EQ(LastError(), 0);
    EXPECT_TRUE(Call("QM_JPEGRecompress", {Text("")}).ok());

    ExpectFailedWithoutResult(Call("QM_JPEGRecompress", {Value::ContainerFromFile("p.png", Png(4, 4))}), 15000);
    ExpectFailedWithoutResult(Call("QM_JPEGRecompress", {Text("not an image")}), 15000);
    // A JPEG cut short after its header decodes with a warning: a failed decompression.
    TempFolder dir;
    const std::string whole = Jpeg(dir, 200, 200);
    ExpectFailedWithoutResult(Call("QM_JPEGRecompress", {Value::ContainerFromFile("cut.jpg", whole.substr(0, whole.size() / 3))}), 15002);
}

TEST(JPEGRecompressTest, AContainerWithoutANameStillAnswersAnImage) {
    TempFolder dir;
    const qmhost::CallResult r = Call("QM_JPEGRecompress", {Value::Container({{"JPEG", Jpeg(dir, 8, 8)}})});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.type(), fmx::kDTBinary);
    EXPECT_EQ(r.text(), "image.jpg");
    EXPECT_EQ(DataStream(r).type, "JPEG");
}

// A header claiming 43691 x 32768 pixels: 4,295,032,832 raw bytes, which a 32-bit count would
// take for 65,536.  Refused before anything is allocated.
TEST(JPEGRecompressTest, HugeHeaderIsRefusedWithoutAllocating) {
    TempFolder dir;
    std::string jpeg = Jpeg(dir, 8, 8);
    const std::string::size_type sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpeg[sof + 5] = char(0x80), jpeg[sof + 6] = char(0x00);  // height 32768
    jpeg[sof + 7] = char(0xAA), jpeg[sof + 8] = char(0xAB);  // width 43691
    ExpectFailedWithoutResult(Call("QM_JPEGRecompress", {Value::ContainerFromFile("huge.jpg", jpeg)}), -1);
}

// ---- QM_ContainerConvertImage ------------------------------------------------------------

TEST(ContainerConvertImageTest, ConvertsBetweenJPEGPNGAndGIF) {
    TempFolder dir;
    const Value png = Value::ContainerFromFile("photo.png", Png(40, 30));
    ASSERT_EQ(qmtest::Run("/usr/bin/convert -size 24x18 xc:red " + qmtest::Quoted(dir / "logo.gif")).status, 0);
    const Value gif = Value::ContainerFromFile("logo.gif", qmtest::ReadBytes(dir / "logo.gif"));
    const Value jpeg = Value::ContainerFromFile("scan.jpg", Jpeg(dir, 16, 12));
    const std::string pngBytes = Png(40, 30);
    const struct {
        Value image;
        std::vector<Value> format;
        std::string name, type, identified;
    } cases[] = {
        {png, {}, "photo.jpg", "JPEG", "JPEG 40 30"},
        {png, {Text("PNG")}, "photo.png", "PNGf", "PNG 40 30"},
        {png, {Text("gif")}, "photo.gif", "GIFf", "GIF 40 30"},
        {png, {Text("jpeg")}, "photo.jpeg", "JPEG", "JPEG 40 30"},
        {jpeg, {Text("png")}, "scan.png", "PNGf", "PNG 16 12"},
        {jpeg, {Text("gif")}, "scan.gif", "GIFf", "GIF 16 12"},
        {gif, {}, "logo.jpg", "JPEG", "JPEG 24 18"},
        {gif, {Text("png")}, "logo.png", "PNGf", "PNG 24 18"},
        // The name: the last component, everything from its last "." replaced.
        {Value::ContainerFromFile("photo.v2.png", pngBytes), {}, "photo.v2.jpg", "JPEG", "JPEG 40 30"},
        {Value::ContainerFromFile(".png", pngBytes), {}, ".jpg", "JPEG", "JPEG 40 30"},
        {Value::Container({{"FNAM", "file:/Volumes/Pictures/photo.png"}, {"FILE", pngBytes}}), {}, "photo.jpg", "JPEG", "JPEG 40 30"},
        {Value::Container({{"PNGf", pngBytes}}), {Text("gif")}, ".gif", "GIFf", "GIF 40 30"},
        {Value::ContainerFromFile("noext", Png(5, 5)), {Text("tiff")}, "noext.tiff", "tiff", "TIFF 5 5"},
        // Handed over as "JPEG", which the host builds from the bytes: it finds no JPEG there.
        {png, {Text("heic")}, "photo.heic", "FILE", "HEIC 40 30"},
    };
    for (const auto& c : cases) {
        std::vector<Value> args{c.image};
        args.insert(args.end(), c.format.begin(), c.format.end());
        const qmhost::CallResult r = Call("QM_ContainerConvertImage", args);
        ASSERT_TRUE(r.ok()) << c.name << " " << LastError();
        EXPECT_EQ(r.text(), c.name);
        EXPECT_EQ(DataStream(r).type, c.type) << c.name;
        EXPECT_EQ(Identify(Saved(dir, "out", DataStream(r).bytes)), c.identified) << c.name;
    }
    // And back to PNG from what the plug-in made: each raster format it writes, it also reads.
    for (const std::string format : {"gif", "tiff", "webp", "heic", "jp2"}) {
        const qmhost::CallResult made = Call("QM_ContainerConvertImage", {png, Text(format)});
        if (format == "jp2") {
            EXPECT_EQ(made.rc, -1);  // written, but "jp2" is no four-character type
            continue;
        }
        ASSERT_TRUE(made.ok()) << format << " " << LastError();
        const qmhost::CallResult back = Call("QM_ContainerConvertImage", {Value::ContainerFromFile("photo." + format, DataStream(made).bytes), Text("png")});
        ASSERT_TRUE(back.ok()) << format << " " << LastError();
        EXPECT_EQ(Identify(Saved(dir, "back.png", DataStream(back).bytes)), "PNG 40 30") << format;
    }
}

TEST(ContainerConvertImageTest, FailuresRecordTheirCodes) {
    const Value png = Value::ContainerFromFile("photo.png", Png(8, 8));
    const struct {
        std::vector<Value> args;
        int code;
    } cases[] = {
        {{Value::Container({})}, 413},
        {{Text("photo.png")}, 413},
        {{png, Text("bmp")}, -1},       // converted, but "bmp" is no four-character type
        {{png, Text("nosuchformat")}, 10300},
        {{png, Text("print")}, 10300},  // a coder that hands the image to a program
        {{png, Text("png:/tmp/x")}, 10300},
        {{png, Text("")}, 10300},
    };
    for (const auto& c : cases) ExpectFailedWithoutResult(Call("QM_ContainerConvertImage", c.args), c.code);
}

// Only raster formats are decoded: coders that read other files or draw text are refused.
TEST(ContainerConvertImageTest, RefusesInputsThatAreNoRasterImage) {
    TempFolder dir;
    qmtest::WriteBytes(dir / "secret.txt", "secret");
    const std::string secret = dir / "secret.txt";
    const std::string inputs[] = {
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><image href=\"" + secret + "\"/></svg>",
        "push graphic-context\nviewbox 0 0 10 10\nimage over 0,0 10,10 '" + secret + "'\npop graphic-context\n",
        "<?xml version=\"1.0\"?><image><read filename=\"" + secret + "\"/></image>",
        "plain text",
        "BM",  // too short to be a bitmap
    };
    for (const std::string& input : inputs)
        ExpectFailedWithoutResult(Call("QM_ContainerConvertImage", {Value::Container({{"FNAM", "file:x.svg"}, {"FILE", input}}), Text("png")}), 10300);
}

// An animated GIF of 300 frames converts its first frame; the others are not even kept.  The
// frames of a two-frame GIF from convert, repeated.
TEST(ContainerConvertImageTest, AnimationsGiveTheirFirstFrame) {
    TempFolder dir;
    ASSERT_EQ(qmtest::Run("/usr/bin/convert -size 20x10 xc:red xc:blue " + qmtest::Quoted(dir / "two.gif")).status, 0);
    const std::string two = qmtest::ReadBytes(dir / "two.gif");
    const unsigned char packed = static_cast<unsigned char>(two[10]);
    const std::size_t header = 13 + ((packed & 0x80) ? 3u << ((packed & 7) + 1) : 0);
    ASSERT_EQ(two.back(), ';');
    const std::string frames = two.substr(header, two.size() - 1 - header);
    std::string animation = two.substr(0, header);
    for (int i = 0; i < 150; ++i) animation += frames;
    animation += ';';
    ASSERT_EQ(qmtest::Run("/usr/bin/identify " + qmtest::Quoted(Saved(dir, "anim.gif", animation)) + " | wc -l").output, "300\n");

    const qmhost::CallResult r = Call("QM_ContainerConvertImage", {Value::ContainerFromFile("anim.gif", animation), Text("png")});
    ASSERT_TRUE(r.ok()) << LastError();
    EXPECT_EQ(Identify(Saved(dir, "first.png", DataStream(r).bytes), "%m %w %h %[fx:int(255*u.r)]"), "PNG 20 10 255");
}

// A PNG whose header claims 20000 x 20000 pixels fails at the size limit instead of filling memory.
TEST(ContainerConvertImageTest, HugeImageFailsAtTheResourceLimit) {
    ExpectFailedWithoutResult(Call("QM_ContainerConvertImage", {Value::ContainerFromFile("huge.png", Png(4, 4, 20000, 20000)), Text("jpg")}), 10300);
}

}  // namespace
