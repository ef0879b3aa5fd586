/*
 * Moves bytes between libcurl and a request's buffers or files while a transfer runs, reports
 * progress to the host, and stages the file of a download. The byte and seek callbacks cast their
 * last pointer unchecked, so callback and pointer must be set on the handle as a matching pair. No
 * exception may pass through libcurl's C frames, so these functions are noexcept and turn failures
 * into return values that end the transfer. For a download, QMDownloadFile is built first,
 * FileWriteCallback fills its Sink, and Commit comes last.
 */
#include "QMCurlCallbacks.h"

#include "QMCurl.h"
#include "QMErrorCodes.h"
#include "QMFrame.h"
#include "QMHostCalls.h"
#include "QMPlatform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ios>
#include <locale>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

size_t BodyCallback(char* data, size_t size, size_t count, void* buffer) noexcept {
    const size_t n = size * count;
    try {
        auto* bytes = static_cast<std::vector<char>*>(buffer);
        bytes->insert(bytes->end(), data, data + n);
        return n;
    } catch (...) {
        g_last_error = QMError::kOutOfMemory;
        return 0;  // libcurl ends the transfer with a write error
    }
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* buffer) noexcept {
    const size_t n = size * count;
    try {
        static_cast<std::string*>(buffer)->append(data, n);
        return n;
    } catch (...) {
        g_last_error = QMError::kOutOfMemory;
        return 0;
    }
}

size_t ReadMemoryCallback(char* destination, size_t size, size_t count, void* userData) noexcept {
    auto* cursor = static_cast<QMUploadCursor*>(userData);
    const size_t n = std::min(cursor->left, size * count);
    // With no upload data the cursor's position is null, and memcpy may not be given a null
    // pointer even for 0 bytes. Returning 0 tells libcurl that the body has ended.
    if (n != 0) std::memcpy(destination, cursor->position, n);
    cursor->position += n;
    cursor->left -= n;
    return n;
}

int SeekMemoryCallback(void* userData, curl_off_t offset, int origin) noexcept {
    auto* cursor = static_cast<QMUploadCursor*>(userData);
    if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    // The full size is rebuilt from the cursor, since position + left stays at the end. After
    // reading 4 of 10 bytes, left is 6 and the size is 4 + 6 = 10, so a seek to 0 makes all 10
    // readable again, as a resend after a redirect or an authentication round needs.
    const size_t size = static_cast<size_t>(cursor->position + cursor->left - cursor->start);
    // Never past either end of the data.
    if (offset < 0 || static_cast<curl_off_t>(size) < offset) return CURL_SEEKFUNC_FAIL;
    cursor->position = cursor->start + offset;
    cursor->left = size - static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

size_t FileReadCallback(char* destination, size_t size, size_t count, void* userData) noexcept {
    std::FILE* file = static_cast<std::FILE*>(userData);
    const size_t n = std::fread(destination, size, count, file);
    // fread answers 0 both at the end of the file and on an error; only ferror tells them apart.
    if (n == 0 && std::ferror(file)) return CURL_READFUNC_ABORT;  // never a short body that looks whole
    return n;
}

int FileSeekCallback(void* userData, curl_off_t offset, int origin) noexcept {
    return fseeko(static_cast<std::FILE*>(userData), offset, origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

size_t FileWriteCallback(char* data, size_t size, size_t count, void* userData) noexcept {
    // Anything short of the whole block makes libcurl end the transfer with error 23.
    return static_cast<QMAtomicFile*>(userData)->TryWrite(data, size * count) ? size * count : 0;
}

namespace {

// The transfer progress window, shared by every thread of the process.
std::mutex g_progress_mutex;
bool g_progress_dialog_shown = false;
std::optional<std::chrono::system_clock::time_point> g_progress_last_update;

std::wstring Megabytes(curl_off_t bytes) {
    std::wostringstream out;
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(1);
    out << static_cast<double>(bytes) / 1000000.0;
    return out.str();
}

}  // namespace

int ProgressCallback(void*, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                     curl_off_t uploaded) noexcept {
    fmx::errcode answer = 0;
    try {
        // The lock is held across the calls to the host as well, so transfers on several threads
        // take turns at the one window and its state.
        std::lock_guard<std::mutex> lock(g_progress_mutex);
        const std::wstring label = downloadTotal > 0 ? L"Down" : L"Up";
        const curl_off_t total = downloadTotal > 0 ? downloadTotal : uploadTotal;
        const curl_off_t done = downloaded > 0 ? downloaded : uploaded;
        const bool finished = downloaded == downloadTotal;
        if (g_progress_dialog_shown) {
            const auto now = std::chrono::system_clock::now();
            // Limits redrawing to about five times a second: an update is skipped until 201000
            // microseconds have passed since the last one, unless the transfer counts as finished
            // or nothing was drawn before.
            if (finished || !g_progress_last_update ||
                std::chrono::duration_cast<std::chrono::microseconds>(now - *g_progress_last_update).count() > 200999) {
                const std::wstring text = label + L"loading... " + Megabytes(done) + L" MB" + L" of " + Megabytes(total) + L" MB";
                answer = UpdateProgressDialog(static_cast<long>(done + (finished ? 1 : 0)), text);
                g_progress_last_update = now;
            }
        } else if (!finished) {
            answer = OpenProgressDialog(label + L"load Progress", L"Starting " + label + L"load.", static_cast<long>(total));
        }
        g_progress_dialog_shown = !finished && answer == 0;
    } catch (...) {
        answer = QMError::kOutOfMemory;
    }
    g_last_error = answer;
    // A non-zero answer makes libcurl abort the transfer with error 42.
    return answer;
}

QMDownloadFile::QMDownloadFile(const std::string& path) : file_(Open(path)) {}

int QMDownloadFile::Commit() {
    try {
        file_->Commit();
        return 0;
    } catch (const QMPlugin_Exception&) {
        return CURLE_WRITE_ERROR;
    }
}

std::unique_ptr<QMAtomicFile> QMDownloadFile::Open(const std::string& path) {
    // A file the process may not write is refused as opening it would be.
    struct stat status {};
    // A failing stat, as for a target that does not exist yet, passes this test and leaves the
    // decision to QMAtomicFile.
    if (::stat(path.c_str(), &status) == 0 && (S_ISDIR(status.st_mode) || ::access(path.c_str(), W_OK) != 0))
        throw QMCurl_Exception(CURLE_WRITE_ERROR);
    try {
        return std::make_unique<QMAtomicFile>(path, QMSpecialTarget::kWriteInPlace);
    } catch (const QMPlugin_Exception&) {
        throw QMCurl_Exception(CURLE_WRITE_ERROR);
    }
}
