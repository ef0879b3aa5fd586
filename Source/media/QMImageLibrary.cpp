#include "QMImageLibrary.h"

#include "QMImage.h"

// PoDoFo's headers first: Magick++ includes <assert.h> inside its own namespace, which would
// leave assertions of headers included after it without their declaration.
#include <podofo/podofo.h>
#include <Magick++.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

struct ConversionPool {
    std::mutex mutex;
    std::condition_variable freed;
    std::uint64_t used = 0;
    std::uint64_t nextTicket = 0;
    std::uint64_t serving = 0;
};

std::uint64_t g_conversion_memory = 0;  // set once at start, before any call

ConversionPool& Pool() {
    static ConversionPool pool;
    return pool;
}

}  // namespace

void StartMediaLibraries() {
    Magick::InitializeMagick(nullptr);
    // Limits of our own, whatever the system's policy file says (it can only lower them): an
    // image too large for them fails to read instead of filling the host's memory or disk.  The
    // limits hold for the whole process, so the conversions admitted at once never need more
    // than they allow together (QMConversionMemory): one waits for room instead of failing.
    Magick::ResourceLimits::width(kImageSideLimit);
    Magick::ResourceLimits::height(kImageSideLimit);
    Magick::ResourceLimits::area(MagickCore::MagickSizeType(128) << 20);
    Magick::ResourceLimits::listLength(256);
    Magick::ResourceLimits::memory(MagickCore::MagickSizeType(2) << 30);
    Magick::ResourceLimits::map(MagickCore::MagickSizeType(2) << 30);
    Magick::ResourceLimits::disk(MagickCore::MagickSizeType(2) << 30);
    // A pixel cache lies whole in memory, in a mapped file or on disk, whichever has room: as long
    // as all caches together fit the largest of the three, each finds room in one of them.
    g_conversion_memory = std::max({std::uint64_t(Magick::ResourceLimits::memory()),
                                    std::uint64_t(Magick::ResourceLimits::map()), std::uint64_t(Magick::ResourceLimits::disk())});
    // PoDoFo would print its debugging and log lines into the host's output.
    PoDoFo::PdfError::EnableDebug(false);
    PoDoFo::PdfError::EnableLogging(false);
}

void StopMediaLibraries() { Magick::TerminateMagick(); }

std::uint64_t ConversionBytes(std::uint64_t pixels, const std::string& outputCoder) {
    return pixels * (outputCoder == "GIF" ? 40 : 20);
}

std::uint64_t ConversionMemory() { return g_conversion_memory; }

QMConversionMemory::QMConversionMemory(std::uint64_t bytes) : bytes_(bytes) {
    ConversionPool& pool = Pool();
    std::unique_lock<std::mutex> lock(pool.mutex);
    const std::uint64_t ticket = pool.nextTicket++;
    pool.freed.wait(lock, [&] { return pool.serving == ticket && pool.used + bytes_ <= g_conversion_memory; });
    pool.used += bytes_;
    ++pool.serving;
    lock.unlock();
    // The next in line may fit beside this one.
    pool.freed.notify_all();
}

QMConversionMemory::~QMConversionMemory() {
    ConversionPool& pool = Pool();
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.used -= bytes_;
    }
    pool.freed.notify_all();
}
