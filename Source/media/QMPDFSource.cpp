#include "QMPDFSource.h"

#include "QMFreeWith.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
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
    // As a file would: a position before the start is refused and leaves the position as it
    // was, one past the end reads nothing.
    const std::streamoff target = base + offset;
    if (target < 0) return;
    at_ = std::size_t(target);
    eof_ = false;
}

std::streamoff QMPDFSource::Read(char* buffer, std::streamsize length) {
    if (length <= 0) return 0;
    const std::size_t available = at_ < bytes_.size() ? bytes_.size() - at_ : 0;
    const std::size_t count = std::min<std::size_t>(available, std::size_t(length));
    if (count > 0) std::memcpy(buffer, bytes_.data() + at_, count);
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
    // The newest trailer (of a table or a cross-reference stream).
    PdfVariant trailer;
    // Each section found, newest first: where it starts, whether it is a stream, and for a
    // table its entries (number, offset, 'n' or 'f').
    struct Section {
        pdf_int64 offset;
        bool stream;
        std::vector<std::tuple<pdf_int64, pdf_int64, char>> entries;
    };
    std::vector<Section> sections;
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
            QMPDFSections::Section section{offset, false, {}};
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
                        const pdf_int64 at = std::strtoll(part, nullptr, 10);
                        tokenizer.GetNextToken(part);
                        tokenizer.GetNextToken(part);
                        section.entries.emplace_back(first + entry, at, part[0]);
                    }
                    if (std::strcmp(token, "trailer") == 0) break;
                }
                tokenizer.GetNextVariant(dictionary, nullptr);
            } else {
                // A cross-reference stream: "number generation obj <<...>>".
                tokenizer.GetNextNumber();
                if (!tokenizer.IsNextToken("obj")) continue;
                tokenizer.GetNextVariant(dictionary, nullptr);
                section.stream = true;
            }
            if (!dictionary.IsDictionary()) continue;
            claimDictionary(dictionary.GetDictionary(), pending);
            if (sections.sections.empty()) sections.trailer = dictionary;
            sections.sections.push_back(std::move(section));
        } catch (const PdfError&) {
            if (g_pdf_nested_too_deeply) throw;
        }
    }
    return sections;
}

// The indirect object at `offset`, parsed whole (with its stream) into `scratch`.
PdfParserObject* ParseObjectAt(PdfVecObjects& scratch, const PdfRefCountedInputDevice& device,
                               const PdfRefCountedBuffer& buffer, pdf_int64 offset, PdfEncrypt* encrypt) {
    auto object = std::make_unique<PdfParserObject>(&scratch, device, buffer, pdf_long(offset));
    object->SetLoadOnDemand(true);
    object->ParseFile(encrypt);
    PdfParserObject* parsed = object.get();
    scratch.push_back(object.release());
    return parsed;
}

// The entries of a cross-reference stream (never encrypted) that `entries` lacks yet: each row
// of /W field widths, for the numbers of /Index (all from 0 to /Size without it).
void ReadStreamEntries(PdfParserObject& stream, PdfParser::TVecOffsets& entries) {
    const PdfDictionary& dictionary = stream.GetDictionary();
    const PdfObject* widths = dictionary.GetKey("W");
    if (widths == nullptr || !widths->IsArray() || widths->GetArray().size() != 3) return;
    pdf_int64 w[3];
    for (int i = 0; i < 3; ++i) {
        const PdfObject& width = widths->GetArray()[std::size_t(i)];
        w[i] = width.IsNumber() ? width.GetNumber() : -1;
        if (w[i] < 0 || w[i] > 8) return;
    }
    std::vector<pdf_int64> index;
    if (const PdfObject* pairs = dictionary.GetKey("Index"); pairs && pairs->IsArray()) {
        for (const PdfObject& value : pairs->GetArray())
            if (value.IsNumber()) index.push_back(value.GetNumber());
    } else {
        index = {0, dictionary.GetKeyAsLong(PdfName::KeySize, 0)};
    }
    char* decoded = nullptr;
    pdf_long length = 0;
    stream.GetStream()->GetFilteredCopy(&decoded, &length);
    const QMOwned<char, podofo_free> owned(decoded);
    const std::size_t row = std::size_t(w[0] + w[1] + w[2]);
    if (row == 0) return;
    std::size_t at = 0;
    auto field = [&](int i, pdf_int64 absent) {
        if (w[i] == 0) return absent;
        pdf_int64 value = 0;
        for (pdf_int64 k = 0; k < w[i]; ++k) value = (value << 8) | static_cast<unsigned char>(decoded[at++]);
        return value;
    };
    for (std::size_t pair = 0; pair + 1 < index.size(); pair += 2) {
        for (pdf_int64 number = index[pair]; number < index[pair] + index[pair + 1]; ++number) {
            if (at + row > std::size_t(length)) return;
            const pdf_int64 type = field(0, 1), second = field(1, 0), third = field(2, 0);
            if (number < 0 || std::size_t(number) >= entries.size() || entries[std::size_t(number)].bParsed) continue;
            PdfParser::TXRefEntry& entry = entries[std::size_t(number)];
            entry.bParsed = true;
            entry.cUsed = type == 1 ? 'n' : type == 2 ? 's' : 'f';
            entry.lOffset = pdf_long(type == 2 ? third : second);
            entry.lGeneration = long(type == 2 ? second : third);
        }
    }
}

// PoDoFo parses the objects of object streams from their decoded bytes, which no longer pass
// through a QMPDFSource.  So each object stream the sections name is decoded here first and its
// objects parsed as PoDoFo will parse them, through a source of their own: nesting beyond the
// bound is refused before PoDoFo's parse of it recurses (and copies each level again, which
// costs time in the square of the depth).  A stream that cannot be read here is left to PoDoFo.
void CheckObjectStreams(const PdfRefCountedInputDevice& device, const QMPDFSections& sections) {
    if (std::none_of(sections.sections.begin(), sections.sections.end(), [](const auto& s) { return s.stream; })) return;
    PdfRefCountedBuffer buffer(4096);
    PdfVecObjects scratch;
    scratch.SetAutoDelete(true);  // the objects parsed here go with it
    PdfParser::TVecOffsets entries(std::size_t(sections.claimed) + 1);
    for (const QMPDFSections::Section& section : sections.sections) {
        try {
            if (section.stream) {
                ReadStreamEntries(*ParseObjectAt(scratch, device, buffer, section.offset, nullptr), entries);
            } else {
                for (const auto& [number, offset, used] : section.entries) {
                    if (number < 0 || std::size_t(number) >= entries.size() || entries[std::size_t(number)].bParsed) continue;
                    entries[std::size_t(number)].lOffset = pdf_long(offset);
                    entries[std::size_t(number)].cUsed = used;
                    entries[std::size_t(number)].bParsed = true;
                }
            }
        } catch (const PdfError&) {
            if (g_pdf_nested_too_deeply) throw;
        }
    }
    auto offsetOf = [&entries](const PdfObject* value) -> pdf_int64 {
        if (value == nullptr || !value->IsReference()) return -1;
        const std::size_t number = value->GetReference().ObjectNumber();
        return number < entries.size() && entries[number].bParsed && entries[number].cUsed == 'n'
                   ? pdf_int64(entries[number].lOffset)
                   : -1;
    };

    std::unique_ptr<PdfEncrypt> encrypt;
    if (sections.encrypted && sections.trailer.IsDictionary()) {
        try {
            const PdfDictionary& trailer = sections.trailer.GetDictionary();
            const pdf_int64 at = offsetOf(trailer.GetKey("Encrypt"));
            const PdfObject* id = trailer.GetKey("ID");
            if (at < 0 || id == nullptr || !id->IsArray() || id->GetArray().empty() || !id->GetArray()[0].IsHexString())
                return;
            PdfParserObject* dictionary = ParseObjectAt(scratch, device, buffer, at, nullptr);
            encrypt.reset(PdfEncrypt::CreatePdfEncrypt(dictionary));
            if (!encrypt->Authenticate("", id->GetArray()[0].GetString())) return;  // PoDoFo refuses it
        } catch (const PdfError&) {
            if (g_pdf_nested_too_deeply) throw;
            return;
        }
    }

    std::unordered_set<std::size_t> streams;
    for (const PdfParser::TXRefEntry& entry : entries)
        if (entry.bParsed && entry.cUsed == 's' && entry.lGeneration >= 0) streams.insert(std::size_t(entry.lGeneration));
    for (const std::size_t number : streams) {
        if (number >= entries.size() || !entries[number].bParsed || entries[number].cUsed != 'n') continue;
        try {
            PdfParserObject* stream = ParseObjectAt(scratch, device, buffer, entries[number].lOffset, encrypt.get());
            const PdfDictionary& dictionary = stream->GetDictionary();
            // Indirect values the stream needs: its length, its count, where its objects begin.
            for (const char* key : {"Length", "N", "First"})
                if (const pdf_int64 at = offsetOf(dictionary.GetKey(key)); at >= 0)
                    ParseObjectAt(scratch, device, buffer, at, encrypt.get())->GetDataType();  // parsed now
            const pdf_int64 count = stream->GetIndirectKeyAsLong("N", 0);
            const pdf_int64 first = stream->GetIndirectKeyAsLong("First", 0);
            char* decoded = nullptr;
            pdf_long length = 0;
            stream->GetStream()->GetFilteredCopy(&decoded, &length);
            QMOwned<char, podofo_free> owned(decoded);
            const PdfRefCountedInputDevice objects(new QMPDFSource(std::vector<char>(decoded, decoded + length)));
            owned.reset();
            PdfTokenizer header(objects, buffer);
            for (pdf_int64 i = 0; i < count; ++i) {
                header.GetNextNumber();
                const pdf_int64 offset = header.GetNextNumber();
                const std::streamoff next = objects.Device()->Tell();
                objects.Device()->Seek(std::streamoff(first + offset));
                PdfVariant value;
                PdfTokenizer(objects, buffer).GetNextVariant(value, nullptr);
                objects.Device()->Seek(next);
            }
        } catch (const PdfError&) {
            if (g_pdf_nested_too_deeply) throw;
        }
    }
}

}  // namespace

void LoadPDF(PdfMemDocument& document, std::vector<char>&& bytes) {
    auto* source = new QMPDFSource(std::move(bytes));
    const PdfRefCountedInputDevice device(source);  // owns the source from here on
    const QMPDFSections sections = ReadSections(device, source->Bytes());
    if (sections.claimed > ObjectNumbersAllowed(source->Bytes().size()))
        PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidTrailerSize, "more object numbers claimed than the file can hold");
    CheckObjectStreams(device, sections);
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
