#include "QMResults.h"

#include "QMErrorCodes.h"
#include "QMFrame.h"
#include "QMStreams.h"
#include "QMText.h"
#include "QMThreadLocals.h"
#include "QMGzip.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// The host counts bytes in 32 bits; a longer value would arrive cut short.
fmx::uint32 HostByteCount(std::size_t size) {
    if (size > std::numeric_limits<fmx::uint32>::max()) throw std::length_error("value too large for the host");
    return fmx::uint32(size);
}

// Checked UTF-8 bytes as a host text, up to the first 0 byte.  Read in place: no copy of the
// bytes is made before the host's own.
void AssignCheckedUTF8(const char* bytes, std::size_t length, fmx::Text& text) {
    if (const void* zero = std::memchr(bytes, 0, length)) length = std::size_t(static_cast<const char*>(zero) - bytes);
    text.AssignWithLength(bytes, HostByteCount(length), fmx::kEncodingUTF8);
}

// UTF-8 bytes as the text result, up to the first 0 byte.
void SetResultUTF8(const char* bytes, std::size_t length, fmx::Data& result) {
    const QMUTF8Status status = CheckUTF8(bytes, length);
    if (status == QMUTF8Status::Truncated) throw QMPlugin_Exception(22);
    if (status == QMUTF8Status::Invalid) throw QMPlugin_Exception(QMError::kNotUTF8);
    fmx::TextUniquePtr text;
    AssignCheckedUTF8(bytes, length, *text);
    SetResultText(*text, result);
}

// The host is never handed a null buffer, not even for no bytes.
const char* BytesOrEmpty(const std::vector<char>& bytes) {
    static const char kNothing = 0;
    return bytes.empty() ? &kNothing : bytes.data();
}

void AddStream(fmx::BinaryData& container, const fmx::QuadChar& type, const std::vector<char>& bytes) {
    const fmx::errcode rc = container.Add(type, HostByteCount(bytes.size()), BytesOrEmpty(bytes));
    if (rc != 0) throw QMPlugin_Exception(rc);
}

}  // namespace

void SetResultText(const fmx::Text& text, fmx::Data& result) {
    fmx::LocaleUniquePtr locale(fmx::kLocaleSystem);
    result.SetAsText(text, *locale, fmx::kDTText);
}

void SetResultNumber(fmx::Data& result, double number) {
    fmx::FixPtUniquePtr value(0, 16);
    value->AssignDouble(number);
    result.SetAsNumber(*value, fmx::kDTNumber);
}

fmx::errcode AnswerCode(int code, fmx::Data& result) {
    SetResultNumber(result, code);
    return fmx::errcode(code);
}

void SetResult(const std::string& utf8, fmx::Data& result) { SetResultUTF8(utf8.data(), utf8.size(), result); }

void SetResultCheckedUTF8(std::string&& utf8, fmx::Data& result) {
    fmx::TextUniquePtr text;
    AssignCheckedUTF8(utf8.data(), utf8.size(), *text);
    std::string().swap(utf8);
    SetResultText(*text, result);
}

void SetResultWide(const std::wstring& text, fmx::Data& result) {
    fmx::TextUniquePtr hostText;
    hostText->AssignWide(text.c_str());  // ends at the first 0 character
    SetResultText(*hostText, result);
}

fmx::errcode TrySetResultWide(const std::wstring& text, fmx::Data& result) noexcept {
    try {
        SetResultWide(text, result);
        return 0;
    } catch (...) {
        return CodeOfCurrentException();
    }
}

void SetResultChars(std::vector<char>& bytes, fmx::Data& result) {
    bytes.push_back('\0');
    // The text ends at the first zero byte; what follows it is never checked or kept.
    const void* end = std::memchr(bytes.data(), '\0', bytes.size());
    SetResultUTF8(bytes.data(), std::size_t(static_cast<const char*>(end) - bytes.data()), result);
}

void SetResultValueList(const std::vector<std::string>& values, fmx::Data& result) {
    std::size_t length = 0;
    for (const std::string& value : values) length += value.size() + 1;
    std::string joined;
    joined.reserve(length);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) joined += '\r';
        joined += values[i];
    }
    SetResult(joined, result);
}

void SetResultContainer(const std::string& fileName, const std::vector<char>& bytes, const std::string& streamType,
                        fmx::Data& result) {
    const fmx::QuadCharUniquePtr type = QuadCharFromString(streamType);
    const bool zlib = streamType == "ZLIB";

    if (fileName.empty()) {
        // No file name, no container: the bytes are text in the thread's encoding.
        if (bytes.empty()) return SetResult(std::string(), result);
        InitPluginThreadLocals();
        std::string text = ConvertToUTF8(bytes.data(), bytes.size(), g_text_encoding);
        if (!zlib) return SetResult(text, result);
        std::vector<char> compressed = GzipCompress(std::vector<char>(text.begin(), text.end()));
        return SetResultChars(compressed, result);
    }

    fmx::TextUniquePtr name;
    name->Assign(fileName.c_str(), fmx::kEncodingUTF8);
    if (!IsKnownStream(*type) || zlib || streamType == "FILE") {
        fmx::BinaryDataUniquePtr container;
        const fmx::errcode rc = container->AddFNAMData(*name);
        if (rc != 0) throw QMPlugin_Exception(rc);
        // A failed compression leaves its code recorded and an empty stream.
        if (zlib)
            AddStream(*container, *type, GzipCompress(bytes));
        else
            AddStream(*container, *type, bytes);
        result.SetBinaryData(*container, true);
    } else {
        // Image, sound and metadata types: the host builds the container from name and bytes.
        fmx::BinaryDataUniquePtr container(*name, HostByteCount(bytes.size()), BytesOrEmpty(bytes));
        result.SetBinaryData(*container, true);
    }
}

void SetResultFile(const std::string& fileName, const std::vector<char>& bytes, fmx::Data& result) {
    SetResultContainer(fileName, bytes, "FILE", result);
}
