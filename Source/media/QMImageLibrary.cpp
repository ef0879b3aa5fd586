#include "QMImageLibrary.h"

// PoDoFo's headers first: Magick++ includes <assert.h> inside its own namespace, which would
// leave assertions of headers included after it without their declaration.
#include <podofo/podofo.h>
#include <Magick++.h>

void StartImageLibrary() {
    Magick::InitializeMagick(nullptr);
    // Limits of our own, whatever the system's policy file says (it can only lower them): an
    // image too large for them fails to read instead of filling the host's memory or disk.
    Magick::ResourceLimits::width(16384);
    Magick::ResourceLimits::height(16384);
    Magick::ResourceLimits::area(MagickCore::MagickSizeType(128) << 20);
    Magick::ResourceLimits::listLength(256);
    Magick::ResourceLimits::memory(MagickCore::MagickSizeType(256) << 20);
    Magick::ResourceLimits::map(MagickCore::MagickSizeType(512) << 20);
    Magick::ResourceLimits::disk(MagickCore::MagickSizeType(1) << 30);
    // PoDoFo would print its debugging and log lines into the host's output.
    PoDoFo::PdfError::EnableDebug(false);
    PoDoFo::PdfError::EnableLogging(false);
}

void StopImageLibrary() { Magick::TerminateMagick(); }
