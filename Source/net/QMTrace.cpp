#include "QMTrace.h"

#include "QMASCII.h"
#include "QMSecrets.h"
#include "QMTransferState.h"

#include <algorithm>
#include <charconv>

namespace {

// Bytes 0x20 to 0x7F show as themselves, every other byte as ".".
char Printable(char byte) {
    const unsigned char c = static_cast<unsigned char>(byte);
    return c >= 0x20 && c <= 0x7F ? byte : '.';
}

bool IsCRLF(const char* data, std::size_t size, std::size_t i) {
    return i + 1 < size && data[i] == '\r' && data[i + 1] == '\n';
}

const char* LabelOf(curl_infotype type) {
    switch (type) {
        case CURLINFO_HEADER_IN: return "<= Recv header";
        case CURLINFO_HEADER_OUT: return "=> Send header";
        case CURLINFO_DATA_IN: return "<= Recv data";
        case CURLINFO_DATA_OUT: return "=> Send data";
        case CURLINFO_SSL_DATA_IN: return "<= Recv SSL data";
        case CURLINFO_SSL_DATA_OUT: return "=> Send SSL data";
        default: return nullptr;
    }
}

// An SMTP (or POP3) login begins with the command "AUTH".
bool StartsLogin(const char* data, std::size_t size) {
    return size >= 5 && EqualsIgnoringASCIICase(data, 5, "auth ", 5);
}

// Every line of `data` masked whole, its line end kept.
std::string MaskedLines(const char* data, std::size_t size) {
    std::string out;
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = start;
        while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
        out += MaskSecret(std::string(data + start, end - start));
        std::size_t next = end;
        while (next < size && (data[next] == '\r' || data[next] == '\n')) ++next;
        out.append(data + end, next - end);
        start = next;
    }
    return out;
}

}  // namespace

void QMCurlTrace::Clear() noexcept {
    std::string().swap(text_);  // a large trace gives its memory back
    inLogin_ = false;
    dataShown_ = 0;
    dataLeftOut_ = 0;
}

void QMCurlTrace::BeginTransfer() noexcept {
    dataShown_ = 0;
    dataLeftOut_ = 0;
}

void QMCurlTrace::EndTransfer() {
    if (dataLeftOut_ != 0) {
        text_ += "== Info: " + std::to_string(dataLeftOut_) + " bytes of data left out of the trace\n";
    }
    BeginTransfer();
}

void QMCurlTrace::Append(curl_infotype type, const char* data, std::size_t size) {
    if (type == CURLINFO_TEXT) {
        text_ += "== Info: ";
        text_ += MaskAddressPasswords(std::string(data, size));
        return;
    }
    const char* label = LabelOf(type);
    if (label == nullptr) return;
    if (type == CURLINFO_HEADER_OUT) {
        const std::string masked = inLogin_ ? MaskedLines(data, size) : MaskCredentialHeaders(data, size);
        if (StartsLogin(data, size)) inLogin_ = true;
        AppendDump(label, masked.size(), masked.data(), masked.size());
    } else if (type == CURLINFO_HEADER_IN) {
        // "334" asks for the next line of the login; any other answer ends it.
        if (inLogin_ && !(size >= 3 && std::equal(data, data + 3, "334"))) inLogin_ = false;
        AppendDump(label, size, data, size);
    } else {
        // Data: only what is left of this transfer's budget is shown.
        if (dataShown_ >= kDataLimit) {
            dataLeftOut_ += size;
            return;
        }
        const std::size_t shown = std::min(size, kDataLimit - dataShown_);
        dataShown_ += shown;
        dataLeftOut_ += size - shown;
        AppendDump(label, size, data, shown);
    }
}

// The heading with the event's size, then lines of at most 64 bytes of the first `shown` bytes,
// each with the offset of its first byte; a CR LF pair ends a line and is never shown.
void QMCurlTrace::AppendDump(const char* label, std::size_t size, const char* data, std::size_t shown) {
    char digits[24];
    text_.reserve(text_.size() + 48 + shown + (shown / 64 + 1) * 8);
    text_ += label;
    text_ += ", ";
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, size).ptr);
    text_ += " bytes (";
    if (size != 0) {
        text_ += "0x";
        text_.append(digits, std::to_chars(digits, digits + sizeof digits, size, 16).ptr);
    } else {
        text_ += "00";
    }
    text_ += ")\r";
    std::size_t i = 0;
    while (i < shown) {
        char* const offsetEnd = std::to_chars(digits, digits + sizeof digits, i, 16).ptr;
        const std::size_t offsetLength = std::size_t(offsetEnd - digits);
        if (offsetLength < 4) text_.append(4 - offsetLength, '0');
        text_.append(digits, offsetEnd);
        text_ += ": ";
        // Up to 64 bytes, ended early by a CR LF pair, which is skipped and never shown.
        const std::size_t lineEnd = std::min(shown, i + 64);
        std::size_t end = i;
        while (end < lineEnd && !IsCRLF(data, shown, end)) ++end;
        const std::size_t start = text_.size();
        text_.append(data + i, end - i);
        for (std::size_t k = start; k < text_.size(); ++k) text_[k] = Printable(text_[k]);
        const bool pairEnded = end < lineEnd;
        const bool fullLine = end - i == 64;
        i = pairEnded ? end + 2 : end;
        if (!pairEnded && fullLine && IsCRLF(data, shown, i)) i += 2;
        text_ += '\r';
    }
}

int CurlTraceCallback(CURL*, curl_infotype type, char* data, std::size_t size, void*) noexcept {
    try {
        g_curl_trace.Append(type, data, size);
    } catch (...) {
        // A trace that cannot grow loses this event; the transfer goes on.
    }
    return 0;
}
