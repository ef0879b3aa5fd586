#include "QMPDFParameter.h"

#include "QMFileDescriptor.h"
#include "QMPDFSource.h"
#include "QMParameters.h"

#include <fcntl.h>
#include <podofo/podofo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

std::unique_ptr<PoDoFo::PdfMemDocument> ParameterAsPDF(const fmx::DataVect& parameters, fmx::uint32 position) {
    auto document = std::make_unique<PoDoFo::PdfMemDocument>();
    if (ParameterIsContainer(parameters, position)) {
        std::vector<char> bytes = ParameterAsBinaryData(parameters, position);
        if (bytes.empty()) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidHandle);
        LoadPDF(*document, std::move(bytes));
    } else {
        LoadPDFFile(*document, ParameterAsPath(parameters, position));
    }
    return document;
}

void LoadPDFFile(PoDoFo::PdfMemDocument& document, const std::string& path) {
    if (path.empty()) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidHandle);
    // A pipe or a device would be read without end (or wait for a writer): only files count.
    QMFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status;
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_FileNotFound, path.c_str());
    std::vector<char> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_FileNotFound, path.c_str());
        if (got == 0) break;  // the file shrank while it was read
        done += std::size_t(got);
    }
    bytes.resize(done);
    if (bytes.empty()) PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_UnexpectedEOF, path.c_str());
    LoadPDF(document, std::move(bytes));
}
