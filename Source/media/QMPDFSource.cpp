#include "QMPDFSource.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>

using namespace PoDoFo;

thread_local bool g_pdf_nested_too_deeply = false;

namespace {

// How many object numbers a file of `size` bytes may claim.  An object takes at least a dozen
// bytes (in an object stream, "n off null "); the slack covers tiny files.
std::uintmax_t ObjectNumbersAllowed(std::size_t size) { return std::uintmax_t(size) / 8 + 65536; }

const char* StackPosition() {
    // The address of a local of this very frame: where the stack stands now.
    return static_cast<const char*>(__builtin_frame_address(0));
}

}  // namespace

QMPDFSource::QMPDFSource(std::vector<char>&& bytes) : bytes_(std::move(bytes)), stackTop_(StackPosition()) {
    SetSeekable(true);
}

void QMPDFSource::CheckStack() const {
    const char* here = StackPosition();
    const std::size_t used = here < stackTop_ ? std::size_t(stackTop_ - here) : std::size_t(here - stackTop_);
    if (used <= kPDFParseStackBytes) return;
    g_pdf_nested_too_deeply = true;
    PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidXRef, "objects nested too deeply");
}

std::streamoff QMPDFSource::Tell() const { return std::streamoff(at_); }

int QMPDFSource::GetChar() const {
    CheckStack();
    if (at_ >= bytes_.size()) {
        eof_ = true;
        return EOF;
    }
    return static_cast<unsigned char>(bytes_[at_++]);
}

int QMPDFSource::Look() const {
    CheckStack();
    if (at_ >= bytes_.size()) return EOF;
    return static_cast<unsigned char>(bytes_[at_]);
}

void QMPDFSource::Seek(std::streamoff offset, std::ios_base::seekdir direction) {
    std::streamoff base = 0;
    if (direction == std::ios_base::cur) base = std::streamoff(at_);
    if (direction == std::ios_base::end) base = std::streamoff(bytes_.size());
    const std::streamoff target = base + offset;
    if (target < 0 || target > std::streamoff(bytes_.size()))
        PODOFO_RAISE_ERROR_INFO(ePdfError_ValueOutOfRange, "seek beyond the document");
    at_ = std::size_t(target);
    eof_ = false;
}

std::streamoff QMPDFSource::Read(char* buffer, std::streamsize length) {
    if (length <= 0) return 0;
    const std::size_t available = bytes_.size() - at_;
    const std::size_t count = std::min<std::size_t>(available, std::size_t(length));
    std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
    if (count < std::size_t(length)) eof_ = true;
    return std::streamoff(count);
}

bool QMPDFSource::Eof() const { return eof_; }

bool QMPDFSource::Bad() const { return false; }

void QMPDFSource::Clear(std::ios_base::iostate) const { eof_ = false; }

void QMPDFSource::Close() {}

namespace {

struct QMPDFSections {
    // The highest object number the sections claim, plus one: the trailers' and cross-reference
    // streams' /Size, every subsection's first number plus its count, every /Index pair.
    std::uintmax_t claimed = 0;
    // A trailer names an encryption dictionary.
    bool encrypted = false;
};

// What the cross-reference sections reachable from the last "startxref" say, read as PoDoFo
// reads them.  Nothing when they cannot be followed (PoDoFo's parse then fails on its own).
QMPDFSections ReadSections(const PdfRefCountedInputDevice& device, const std::vector<char>& bytes) {
    QMPDFSections sections;
    static const char kStart[] = "startxref";
    const auto found = std::find_end(bytes.begin(), bytes.end(), kStart, kStart + sizeof kStart - 1);
    if (found == bytes.end()) return sections;
    auto claim = [&sections](pdf_int64 first, pdf_int64 count) {
        if (first < 0 || count < 0) return;
        sections.claimed = std::max<std::uintmax_t>(sections.claimed, std::uintmax_t(first) + std::uintmax_t(count));
    };
    auto claimDictionary = [&](const PdfDictionary& dictionary, std::vector<pdf_int64>& next) {
        if (dictionary.HasKey("Encrypt")) sections.encrypted = true;
        if (const PdfObject* size = dictionary.GetKey(PdfName::KeySize); size && size->IsNumber())
            claim(0, size->GetNumber());
        if (const PdfObject* index = dictionary.GetKey("Index"); index && index->IsArray()) {
            const PdfArray& pairs = index->GetArray();
            for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
                if (pairs[i].IsNumber() && pairs[i + 1].IsNumber()) claim(pairs[i].GetNumber(), pairs[i + 1].GetNumber());
        }
        for (const char* key : {"Prev", "XRefStm"})
            if (const PdfObject* offset = dictionary.GetKey(key); offset && offset->IsNumber()) next.push_back(offset->GetNumber());
    };

    PdfRefCountedBuffer buffer(4096);  // the size PoDoFo's parser uses for a token
    std::vector<pdf_int64> pending;
    std::set<pdf_int64> visited;
    try {
        device.Device()->Seek(std::streamoff(found - bytes.begin()) + std::streamoff(sizeof kStart - 1));
        pending.push_back(PdfTokenizer(device, buffer).GetNextNumber());
    } catch (const PdfError&) {
        return sections;
    }
    // A chain longer than the file has sections is a loop that the visited set did not catch.
    while (!pending.empty() && visited.size() < 100000) {
        const pdf_int64 offset = pending.back();
        pending.pop_back();
        if (offset < 0 || offset >= pdf_int64(bytes.size()) || !visited.insert(offset).second) continue;
        try {
            device.Device()->Seek(std::streamoff(offset));
            PdfTokenizer tokenizer(device, buffer);
            const char* token = nullptr;
            if (!tokenizer.GetNextToken(token)) continue;
            PdfVariant dictionary;
            if (std::strcmp(token, "xref") == 0) {
                // Subsections "first count" with their entries, up to the trailer.
                while (tokenizer.GetNextToken(token) && std::strcmp(token, "trailer") != 0) {
                    char* end = nullptr;
                    const pdf_int64 first = std::strtoll(token, &end, 10);
                    if (end == token || *end != '\0') break;
                    const pdf_int64 count = tokenizer.GetNextNumber();
                    claim(first, count);
                    // Entries of three tokens each; a count larger than the entries present
                    // stops at the trailer.
                    for (pdf_int64 entry = 0; entry < count; ++entry) {
                        const char* part = nullptr;
                        if (!tokenizer.GetNextToken(part) || std::strcmp(part, "trailer") == 0) {
                            token = "trailer";
                            break;
                        }
                        tokenizer.GetNextToken(part);
                        tokenizer.GetNextToken(part);
                    }
                    if (std::strcmp(token, "trailer") == 0) break;
                }
                tokenizer.GetNextVariant(dictionary, nullptr);
            } else {
                // A cross-reference stream: "number generation obj <<...>>".
                tokenizer.GetNextNumber();
                if (!tokenizer.IsNextToken("obj")) continue;
                tokenizer.GetNextVariant(dictionary, nullptr);
            }
            if (dictionary.IsDictionary()) claimDictionary(dictionary.GetDictionary(), pending);
        } catch (const PdfError&) {
            if (g_pdf_nested_too_deeply) throw;
        }
    }
    return sections;
}

}  // namespace

void LoadPDF(PdfMemDocument& document, std::vector<char>&& bytes) {
    auto* source = new QMPDFSource(std::move(bytes));
    const PdfRefCountedInputDevice device(source);  // owns the source from here on
    const QMPDFSections sections = ReadSections(device, source->Bytes());
    if (sections.claimed > ObjectNumbersAllowed(source->Bytes().size()))
        PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidTrailerSize, "more object numbers claimed than the file can hold");
    device.Device()->Seek(0);
    try {
        document.LoadFromDevice(device);
    } catch (const PdfError& e) {
        // A cipher that failed (OpenSSL without it) or a security handler PoDoFo does not know:
        // an encryption that cannot be opened.
        if (sections.encrypted && !g_pdf_nested_too_deeply &&
            (e.GetError() == ePdfError_InternalLogic || e.GetError() == ePdfError_UnsupportedFilter ||
             e.GetError() == ePdfError_NotImplemented || e.GetError() == ePdfError_InvalidEncryptionDict ||
             e.GetError() == ePdfError_InvalidPassword))
            PODOFO_RAISE_ERROR_INFO(ePdfError_NotCompiled, "encryption that cannot be opened");
        throw;
    }
}
