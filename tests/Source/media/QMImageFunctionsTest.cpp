// JPEG recompression and image conversion through the loaded plug-in, with fixtures made by
// cjpeg and by hand, and results checked by identify and djpeg.
#include "QMMediaTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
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
    ASSERT_EQ(qmtest::RunTool("/usr/bin/convert " + qmtest::ShellQuote(Saved(dir, "grey.jpg", grey)) + " -colorspace CMYK " +
                  qmtest::ShellQuote(dir / "cmyk.jpg")).status, 0);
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
        EXPECT_EQ(qmtest::RunTool("/usr/bin/djpeg -pnm " + qmtest::ShellQuote(out) + " >/dev/null 2>&1").status, 0) << scale;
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
    ASSERT_EQ(qmtest::RunTool("/usr/bin/convert -size 24x18 xc:red " + qmtest::ShellQuote(dir / "logo.gif")).status, 0);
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
    ASSERT_EQ(qmtest::RunTool("/usr/bin/convert -size 20x10 xc:red xc:blue " + qmtest::ShellQuote(dir / "two.gif")).status, 0);
    const std::string two = qmtest::ReadBytes(dir / "two.gif");
    const unsigned char packed = static_cast<unsigned char>(two[10]);
    const std::size_t header = 13 + ((packed & 0x80) ? 3u << ((packed & 7) + 1) : 0);
    ASSERT_EQ(two.back(), ';');
    const std::string frames = two.substr(header, two.size() - 1 - header);
    std::string animation = two.substr(0, header);
    for (int i = 0; i < 150; ++i) animation += frames;
    animation += ';';
    ASSERT_EQ(qmtest::RunTool("/usr/bin/identify " + qmtest::ShellQuote(Saved(dir, "anim.gif", animation)) + " | wc -l").output, "300\n");

    const qmhost::CallResult r = Call("QM_ContainerConvertImage", {Value::ContainerFromFile("anim.gif", animation), Text("png")});
    ASSERT_TRUE(r.ok()) << LastError();
    EXPECT_EQ(Identify(Saved(dir, "first.png", DataStream(r).bytes), "%m %w %h %[fx:int(255*u.r)]"), "PNG 20 10 255");
}

// A PNG whose header claims 20000 x 20000 pixels fails at the size limit instead of filling memory.
TEST(ContainerConvertImageTest, HugeImageFailsAtTheResourceLimit) {
    ExpectFailedWithoutResult(Call("QM_ContainerConvertImage", {Value::ContainerFromFile("huge.png", Png(4, 4, 20000, 20000)), Text("jpg")}), 10300);
}

}  // namespace

namespace {

// A JPEG segment: marker, big-endian length, payload.
std::string Segment(unsigned char marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    return std::string{char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)} + payload;
}

// `jpeg` with `segments` inserted after its JFIF header.
std::string WithSegments(const std::string& jpeg, const std::string& segments) {
    const std::size_t jfif = 4 + ((std::size_t(uint8_t(jpeg[4])) << 8) | uint8_t(jpeg[5]));
    return jpeg.substr(0, jfif) + segments + jpeg.substr(jfif);
}

// EXIF saying the camera was turned (orientation 6), and a profile in an ICC segment.
const std::string kExif = Segment(0xE1, std::string("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 32));
const std::string kIcc = Segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(36, 'p') + "acsp" + std::string(88, 'q'));

}  // namespace

TEST(JPEGRecompressTest, KeepsTheSourcesExifAndICCProfile) {
    TempFolder dir;
    const std::string photo = WithSegments(Jpeg(dir, 64, 48), kExif + kIcc);
    ASSERT_EQ(Identify(Saved(dir, "in.jpg", photo), "%[orientation]"), "RightTop");
    for (const double scale : {0.0, 0.5}) {
        const qmhost::CallResult r = Call("QM_JPEGRecompress", {Value::ContainerFromFile("photo.jpg", photo), Number(70), Number(scale)});
        ASSERT_TRUE(r.ok()) << LastError();
        const std::string& out = DataStream(r).bytes;
        EXPECT_NE(out.find(kExif), std::string::npos);
        EXPECT_NE(out.find(kIcc), std::string::npos);
        const std::string saved = Saved(dir, "out.jpg", out);
        EXPECT_EQ(Identify(saved, "%[orientation] %w %h %Q"), scale == 0 ? "RightTop 64 48 70" : "RightTop 32 24 70");
        EXPECT_EQ(qmtest::RunTool("/usr/bin/djpeg " + qmtest::ShellQuote(saved) + " >/dev/null").status, 0);
    }
}

// A camera file missing only its end marker, or with stray bytes before it, decodes whole in
// both functions (as djpeg decodes it, with a warning); one cut off inside its scan does not.
TEST(JPEGRecompressTest, AcceptsAFullyDecodedScanWithABadEnd) {
    TempFolder dir;
    const std::string whole = Jpeg(dir, 96, 64);
    ASSERT_EQ(whole.substr(whole.size() - 2), "\xFF\xD9");
    const std::string body = whole.substr(0, whole.size() - 2);
    const struct {
        std::string name, bytes;
        bool accepted;
    } cases[] = {
        {"no end marker", body, true},
        {"stray bytes before it", body + std::string(5, '\0') + "\xFF\xD9", true},
        {"cut inside the scan", whole.substr(0, whole.size() / 2), false},
        {"cut and ended", whole.substr(0, whole.size() / 2) + "\xFF\xD9", false},
    };
    for (const auto& c : cases) {
        const Value jpeg = Value::ContainerFromFile("scan.jpg", c.bytes);
        const qmhost::CallResult recompressed = Call("QM_JPEGRecompress", {jpeg});
        const qmhost::CallResult converted = Call("QM_ContainerConvertImage", {jpeg, Text("png")});
        if (!c.accepted) {
            EXPECT_EQ(converted.rc, -1) << c.name;
            ExpectFailedWithoutResult(Call("QM_ContainerConvertImage", {jpeg, Text("png")}), 10300);
            ExpectFailedWithoutResult(Call("QM_JPEGRecompress", {jpeg}), 15002);
            continue;
        }
        ASSERT_TRUE(recompressed.ok()) << c.name << " " << LastError();
        ASSERT_TRUE(converted.ok()) << c.name << " " << LastError();
        EXPECT_EQ(Identify(Saved(dir, "out.jpg", DataStream(recompressed).bytes)), "JPEG 96 64") << c.name;
        EXPECT_EQ(Identify(Saved(dir, "out.png", DataStream(converted).bytes)), "PNG 96 64") << c.name;
    }
}

// A 1 KB file whose header claims 26000 x 26000 pixels is refused at the side bound before
// anything is allocated; one claiming 16000 x 16000 (within it) stops at the end of its data
// instead of writing 768 MB of pixels.
TEST(JPEGRecompressTest, HeadersClaimingMoreThanTheDataHoldsCostNoMemory) {
    TempFolder dir;
    const std::string small = Jpeg(dir, 16, 16);
    const std::string::size_type sof = small.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    const struct {
        int side, code;
    } cases[] = {{26000, -1}, {16000, 15002}};
    for (const auto& c : cases) {
        std::string jpeg = small;
        jpeg[sof + 5] = char(c.side >> 8), jpeg[sof + 6] = char(c.side & 0xFF);
        jpeg[sof + 7] = char(c.side >> 8), jpeg[sof + 8] = char(c.side & 0xFF);
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        ExpectFailedWithoutResult(Call("QM_JPEGRecompress", {Value::ContainerFromFile("claim.jpg", jpeg)}), c.code);
        ::getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L << 10) << c.side;  // kilobytes
    }
}

// A 103-byte PNG that claims 8000 x 8000 pixels is refused from its header: no pixel cache is
// written, in memory or in the temporary folder.
TEST(ContainerConvertImageTest, ClaimsBeyondThePixelBudgetAreRefusedFromTheHeader) {
    TempFolder temporary;
    ASSERT_EQ(::setenv("TMPDIR", temporary.path().c_str(), 1), 0);
    const std::string claim = Png(2, 2, 8000, 8000);
    ASSERT_LT(claim.size(), 110u);
    std::atomic<bool> done{false};
    std::atomic<std::uintmax_t> largest{0};
    std::thread watcher([&] {
        while (!done) {
            if (DIR* folder = ::opendir(temporary.path().c_str())) {
                while (const dirent* entry = ::readdir(folder)) {
                    struct stat status;
                    if (::stat((temporary / entry->d_name).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                        std::uintmax_t(status.st_size) > largest)
                        largest = std::uintmax_t(status.st_size);
                }
                ::closedir(folder);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    ExpectFailedWithoutResult(Call("QM_ContainerConvertImage", {Value::ContainerFromFile("claim.png", claim), Text("jpg")}), 10300);
    ::getrusage(RUSAGE_SELF, &after);
    done = true;
    watcher.join();
    ::unsetenv("TMPDIR");
    EXPECT_EQ(largest.load(), 0u);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L << 10);
}

// Sixteen conversions of 8-megapixel images at once, together more than the library's memory
// holds: each waits for room and all of them succeed.
TEST(ContainerConvertImageTest, SixteenLargeConversionsAtOnceAllSucceed) {
    TempFolder dir;
    ASSERT_EQ(qmtest::RunTool("/usr/bin/convert -size 4000x2000 gradient:red-blue " + qmtest::ShellQuote(dir / "big.png")).status, 0);
    const Value png = Value::ContainerFromFile("big.png", qmtest::ReadBytes(dir / "big.png"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            const qmhost::CallResult r = Call("QM_ContainerConvertImage", {png, Text("jpg")});
            if (!r.ok() || DataStream(r).bytes.empty()) ++failures;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}
