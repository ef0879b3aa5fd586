#include "QMImageFunctions.h"

#include "QMASCII.h"
#include "QMErrorCodes.h"
#include "QMImage.h"
#include "QMImageLibrary.h"
#include "QMJPEG.h"
#include "QMParameters.h"
#include "QMResults.h"

#include <Magick++.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// The formats an image may be converted to, each with its coder.  Anything else is refused
// like a format the library does not know: some coders hand the image to a program ("print")
// or a window, and a coder prefix in the text would choose another file.
struct OutputFormat {
    const char* name;
    const char* coder;
};
const OutputFormat kOutputFormats[] = {
    {"jpg", "JPEG"}, {"jpeg", "JPEG"}, {"png", "PNG"},  {"gif", "GIF"},   {"bmp", "BMP"},   {"heic", "HEIC"},
    {"jp2", "JP2"},  {"j2k", "J2K"},   {"tif", "TIFF"}, {"tiff", "TIFF"}, {"webp", "WEBP"},
};

const char* OutputCoder(const std::string& format) {
    for (const OutputFormat& known : kOutputFormats)
        if (format == known.name) return known.coder;
    return nullptr;
}

std::string StreamTypeForFormat(const std::string& format) {
    if (format == "jpg" || format == "jpeg" || format == "heic") return "JPEG";
    if (format == "gif") return "GIFf";
    if (format == "png") return "PNGf";
    return format;
}

// The last component of `fileName` with everything from its last "." replaced by "." and
// `format` (so ".png" becomes ".jpg", and a container without a name is named ".jpg").
std::string ConvertedFileName(const std::string& fileName, const std::string& format) {
    const std::size_t slash = fileName.find_last_of('/');
    std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name + "." + format;
}

// Only the first frame of an animation is read: it is all a conversion keeps.
void FirstFrameOnly(Magick::Image& image) {
    image.subImage(0);
    image.subRange(1);
}

// The width times the height of the image in `input`, read from its header alone; 0 when it
// has none, or a side beyond the bound.
std::uint64_t ClaimedPixels(const Magick::Blob& input, const std::string& coder) {
    Magick::Image header;
    FirstFrameOnly(header);
    header.quiet(true);
    header.magick(coder);
    header.ping(input);
    if (header.columns() > std::size_t(kImageSideLimit) || header.rows() > std::size_t(kImageSideLimit)) return 0;
    return std::uint64_t(header.columns()) * std::uint64_t(header.rows());
}

// Reads the image, accepting what the JPEG decoder warns of only after every scan was read (a
// missing end marker, stray bytes before it): a camera file with such an end decodes whole.
void ReadImage(Magick::Image& image, const Magick::Blob& input, const std::string& coder) {
    FirstFrameOnly(image);
    try {
        image.read(input, Magick::Geometry(), coder);
    } catch (const Magick::Warning& warning) {
        const std::string message = warning.what();
        if (coder == "JPEG" && IsEndOfImageWarning(message) && image.isValid()) return;
        if (coder != "JPEG" || !IsEndOfFileWarning(message)) throw;
        // Only the end marker missing: with it the data decodes without a warning.
        const auto* bytes = static_cast<const unsigned char*>(input.data());
        if (input.length() >= 2 && bytes[input.length() - 2] == 0xFF && bytes[input.length() - 1] == 0xD9) throw;
        std::string ended(static_cast<const char*>(input.data()), input.length());
        ended += "\xFF\xD9";
        Magick::Image whole;
        FirstFrameOnly(whole);
        whole.read(Magick::Blob(ended.data(), ended.size()), Magick::Geometry(), coder);
        image = whole;
    }
}

void SetResultImage(const std::string& fileName, const QMImage& image, fmx::Data& result) {
    const std::vector<unsigned char>& bytes = image.Bytes();
    SetResultContainer(fileName, std::vector<char>(bytes.begin(), bytes.end()), image.Format(), result);
}

}  // namespace

fmx::errcode QM_JPEGRecompress(short /*funcId*/, const fmx::ExprEnv& /*environment*/,
                               const fmx::DataVect& parameters, fmx::Data& result) {
    std::vector<unsigned char> bytes = ParameterAsBytes(parameters, 0);
    if (bytes.empty()) return 0;
    QMJPEG jpeg(std::move(bytes), -1, -1);
    jpeg.SetQuality(int(ParameterAsLong(parameters, 1, 75)));
    jpeg.SetScale(ParameterAsDouble(parameters, 2, 0));
    jpeg.Recompress();
    std::string name = ParameterFileName(parameters, 0);
    // Without a name the host would take the bytes for text.
    if (name.empty()) name = "image.jpg";
    SetResultImage(name, jpeg, result);
    return 0;
}

fmx::errcode QM_ContainerConvertImage(short /*funcId*/, const fmx::ExprEnv& /*environment*/,
                                      const fmx::DataVect& parameters, fmx::Data& result) {
    if (parameters.AtAsBinaryData(0).GetCount() < 1) throw QMPlugin_Exception(QMError::kNotOneContainer);
    std::vector<char> data = ParameterAsBinaryData(parameters, 0);
    const std::string fileName = ParameterFileName(parameters, 0);

    const std::string format = LowerASCII(ParameterAsUTF8String(parameters, 1, "jpg"));
    const std::string streamType = StreamTypeForFormat(format);

    Magick::Blob converted;
    try {
        const std::string inputCoder =
            RasterCoderOf(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        const char* outputCoder = OutputCoder(format);
        if (inputCoder.empty() || outputCoder == nullptr) throw QMPlugin_Exception(QMError::kImageLibrary);
        Magick::Blob input(data.data(), data.size());
        std::vector<char>().swap(data);  // the blob holds the input from here on

        // The size the header claims, before a pixel is decoded: beyond what one conversion may
        // decode it is refused, within it the conversion waits until its memory is free.
        const std::uint64_t pixels = ClaimedPixels(input, inputCoder);
        const std::uint64_t bytes = ConversionBytes(pixels, outputCoder);
        if (pixels == 0 || pixels > kConversionPixelLimit || bytes > ConversionMemory()) throw QMPlugin_Exception(QMError::kImageLibrary);
        const QMConversionMemory memory(bytes);

        Magick::Image image;
        ReadImage(image, input, inputCoder);
        image.magick(outputCoder);
        image.write(&converted, outputCoder);
    } catch (const Magick::Exception&) {
        throw QMPlugin_Exception(QMError::kImageLibrary);
    }

    if (streamType.size() != 4) throw std::out_of_range("Type must be exactly 4 characters long");
    const char* begin = static_cast<const char*>(converted.data());
    SetResultContainer(ConvertedFileName(fileName, format), std::vector<char>(begin, begin + converted.length()),
                       streamType, result);
    return 0;
}
