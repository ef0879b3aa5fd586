// What libcurl calls while a request's transfer runs: the receivers of body and header bytes,
// the readers of what is uploaded (from memory or from a file), the progress window, and the
// file a download is written into.
#ifndef QM_CURL_CALLBACKS_H
#define QM_CURL_CALLBACKS_H

#include "QMAtomicWrite.h"

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

// Read position over bytes uploaded from memory; position + left is always the end.
struct QMUploadCursor {
    const char* position = nullptr;
    std::size_t left = 0;
    const char* start = nullptr;
};

// Appends to the std::vector<char> it is given; out of memory records 7 and ends the transfer.
std::size_t BodyCallback(char* data, std::size_t size, std::size_t count, void* buffer) noexcept;
// Appends to the std::string it is given, as BodyCallback does.
std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* buffer) noexcept;
// Read and seek over an QMUploadCursor.
std::size_t ReadMemoryCallback(char* destination, std::size_t size, std::size_t count, void* userData) noexcept;
int SeekMemoryCallback(void* userData, curl_off_t offset, int origin) noexcept;
// Read and seek over a std::FILE; a read error aborts the transfer.
std::size_t FileReadCallback(char* destination, std::size_t size, std::size_t count, void* userData) noexcept;
int FileSeekCallback(void* userData, curl_off_t offset, int origin) noexcept;
// Writes into a QMAtomicFile; a short write makes libcurl end the transfer with error 23.
std::size_t FileWriteCallback(char* data, std::size_t size, std::size_t count, void* userData) noexcept;
// The transfer progress window of a host with a user interface, shared by every thread.
int ProgressCallback(void*, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                     curl_off_t uploaded) noexcept;

// The file of a download: written beside the target and moved over it only after a complete,
// successful transfer, so a failure leaves the old file as it was and no partial file behind.
// A device or a pipe is written into as it is.
class QMDownloadFile {
   public:
    // Throws QMCurl_Exception(23) when the target cannot be written.
    explicit QMDownloadFile(const std::string& path);

    QMAtomicFile* Sink() const { return file_.get(); }

    // Moves the complete file over the target; answers 0, or 23 when that fails.
    int Commit();

   private:
    static std::unique_ptr<QMAtomicFile> Open(const std::string& path);

    std::unique_ptr<QMAtomicFile> file_;
};

#endif  // QM_CURL_CALLBACKS_H
