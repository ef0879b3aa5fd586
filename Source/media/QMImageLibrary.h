// Start and stop of the image and PDF libraries, called once each by the entry point, and the
// share of the image library's memory that each conversion holds while it runs.
#ifndef QM_IMAGE_LIBRARY_H
#define QM_IMAGE_LIBRARY_H

#include <cstdint>
#include <string>

void StartMediaLibraries();
void StopMediaLibraries();

// The most pixels one conversion decodes (an 8,688 x 5,792 photo fits): a header that claims
// more is refused before anything is decoded.
constexpr std::uint64_t kConversionPixelLimit = std::uint64_t(50) << 20;

// The pixel caches a conversion of `pixels` pixels into `outputCoder` needs in the image
// library: its image, four floating-point channels and a colour index, and for GIF the
// quantized copy as well.
std::uint64_t ConversionBytes(std::uint64_t pixels, const std::string& outputCoder);

// The pixel caches all conversions that run at once may hold: the largest of the library's limits
// on memory, mapped files and disk, as set at start and lowered by the system's policy.
std::uint64_t ConversionMemory();

// Holds `bytes` of the conversion memory from construction to destruction, waiting until they
// are free; the conversions waiting are served in the order they came.
class QMConversionMemory {
   public:
    explicit QMConversionMemory(std::uint64_t bytes);
    ~QMConversionMemory();
    QMConversionMemory(const QMConversionMemory&) = delete;
    QMConversionMemory& operator=(const QMConversionMemory&) = delete;

   private:
    std::uint64_t bytes_;
};

#endif  // QM_IMAGE_LIBRARY_H
