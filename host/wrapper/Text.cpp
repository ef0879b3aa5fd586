// FM_Text_* and FM_Locale_*: UTF-16 texts.
#include "HostEntry.h"

#include <cstring>

using namespace qmhost::host;

namespace {

// Positions and sizes are 32-bit, and 0xFFFFFFFF means "not found".
const size_t kLongestText = 0xFFFFFFFEu;

// The length check comes before the first change, so a text that is too long throws and leaves the
// target as it was. Units arrive by value, which lets a caller pass a piece copied out of the
// target itself.
void Store(HostText& text, std::u16string units) {
    if (units.size() > kLongestText) throw HostFailure{"text too long"};
    text.units = std::move(units);
    text.lent.reset();
}

// Both accepted values lead to the same conversion: the callers go on with UTF-8 whichever of the
// two was given.
void CheckEncoding(fmx::int32 encoding) {
    if (encoding != fmx::kEncodingNative && encoding != fmx::kEncodingUTF8) throw HostFailure{"unknown encoding"};
}

void AssignUtf8(HostText& text, const char* s, size_t length) {
    std::u16string units;
    // The strict conversion fills a local string, so a bad sequence, such as an overlong form or
    // an encoded surrogate, fails before the target changes. The length is explicit, so a zero
    // byte inside it becomes a unit like any other.
    if (!Utf8ToUtf16(std::string_view(s, length), units)) throw HostFailure{"invalid UTF-8"};
    Store(text, std::move(units));
}

// The units [position, position + count) clipped to the text.
std::u16string_view Range(const std::u16string& units, fmx::uint32 position, fmx::uint32 count) {
    // substr throws when the position lies past the end, hence this test; it clips the count
    // itself. With 5 units, position 3 and count 10 give the last 2. The view points into `units`
    // and holds only until they change.
    if (position >= units.size()) return std::u16string_view();
    return std::u16string_view(units).substr(position, count);
}

}  // namespace

FMX_API fmx::Text* FM_Text_Constructor1(FMX_ErrorRecord& err) {
    return HostEntry("FM_Text_Constructor1", err, static_cast<fmx::Text*>(nullptr), [&] {
        // The caller owns the new text and gives it back through FM_Text_Delete.
        auto* text = new HostText;
        text->lendable = true;
        return Handle(text);
    });
}

FMX_API void FM_Text_Delete(fmx::Text* text, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Text_Delete", err, [&] { delete Of(text); });
}

FMX_API void FM_Text_Assign(fmx::Text* text, const char* s, fmx::int32 encoding, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Text_Assign", err, [&] {
        CheckEncoding(encoding);
        HostText& target = Need(Of(text));
        const char* bytes = &Need(s);
        // The text ends at the first zero byte; bytes with zeros inside need
        // FM_Text_AssignWithLength.
        AssignUtf8(target, bytes, std::strlen(bytes));
    });
}

FMX_API void FM_Text_AssignWithLength(fmx::Text* text, const char* s, fmx::uint32 length, fmx::int32 encoding,
                                      FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Text_AssignWithLength", err, [&] {
        CheckEncoding(encoding);
        if (s == nullptr && length > 0) throw HostFailure{"null bytes"};
        // A null pointer with length 0 empties the text.
        AssignUtf8(Need(Of(text)), s ? s : "", length);
    });
}

FMX_API void FM_Text_AssignUnicode(fmx::Text* text, const fmx::unichar16* s, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Text_AssignUnicode", err, [&] {
        HostText& target = Need(Of(text));
        // Reads up to the first zero unit. Surrogates are not checked for pairing here;
        // FM_Text_GetBytes later writes an unpaired one as U+FFFD.
        Store(target, std::u16string(reinterpret_cast<const char16_t*>(&Need(s))));
    });
}

FMX_API void FM_Text_AssignUnicodeWithLength(fmx::Text* text, const fmx::unichar16* s, fmx::uint32 length,
                                             FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Text_AssignUnicodeWithLength", err, [&] {
        HostText& target = Need(Of(text));
        if (s == nullptr && length > 0) throw HostFailure{"null units"};
        // With length 0 the pointer may be null, so it never reaches the string constructor.
        Store(target, length ? std::u16string(reinterpret_cast<const char16_t*>(s), length) : std::u16string());
    });
}

FMX_API void FM_Text_AssignWide(fmx::Text* text, const wchar_t* s, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Text_AssignWide", err, [&] {
        HostText& target = Need(Of(text));
        std::u16string units;
        for (const wchar_t* p = &Need(s); *p; ++p) {
            const auto c = static_cast<char32_t>(*p);
            // Each wchar_t counts as a whole code point, so surrogate values are refused even in
            // pairs. A negative wchar_t turns into a huge value in the cast and fails the first
            // test.
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) throw HostFailure{"invalid character"};
            if (c < 0x10000) {
                units.push_back(char16_t(c));
            } else {
                // For U+1F600 the offset is 0xF600: its upper bits, 0x3D, give 0xD83D and its low
                // ten, 0x200, give 0xDE00.
                units.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
                units.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
            }
        }
        Store(target, std::move(units));
    });
}

FMX_API fmx::uint32 FM_Text_GetSize(const fmx::Text* text, FMX_ErrorRecord& err) {
    // Counts UTF-16 units, so a character above U+FFFF counts as two.
    return HostEntry("FM_Text_GetSize", err, fmx::uint32(0),
                     [&] { return fmx::uint32(UnitsOf(Need(Of(text))).size()); });
}

FMX_API void FM_Text_GetUnicode(const fmx::Text* text, fmx::unichar16* buffer, fmx::uint32 position,
                                fmx::uint32 count, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Text_GetUnicode", err, [&] {
        const std::u16string_view range = Range(UnitsOf(Need(Of(text))), position, count);
        // An empty range needs no buffer. Otherwise the buffer must hold the clipped number of
        // units; no terminating zero is added.
        if (range.empty()) return;
        std::memcpy(&Need(buffer), range.data(), range.size() * sizeof(char16_t));
    });
}

FMX_API fmx::uint32 FM_Text_GetBytes(const fmx::Text* text, char* buffer, fmx::uint32 bufferSize,
                                     fmx::uint32 position, fmx::uint32 count, fmx::int32 encoding,
                                     FMX_ErrorRecord& err) {
    return HostEntry("FM_Text_GetBytes", err, fmx::uint32(0), [&] {
        CheckEncoding(encoding);
        // Position and count are in units, while the buffer size and the answer are in bytes. A
        // range that cuts a surrogate pair yields U+FFFD, three bytes, for the half it keeps.
        const std::u16string_view range = Range(UnitsOf(Need(Of(text))), position, count);
        // Without a buffer the call answers how many bytes the range needs.
        if (buffer == nullptr) return fmx::uint32(Utf8Length(range));
        // Conversion stops before a character that does not fit whole: "aé" needs 3 bytes, so a
        // buffer of 2 receives "a" and a zero, and the answer is 1.
        const auto written = fmx::uint32(Utf16ToUtf8Into(range, buffer, bufferSize));
        // The zero is written only when a byte is left over, and the answer does not count it; an
        // exactly filled buffer has no terminator.
        if (written < bufferSize) buffer[written] = 0;
        return written;
    });
}

FMX_API void FM_Text_SetText(fmx::Text* text, const fmx::Text* other, fmx::uint32 position, fmx::uint32 count,
                             FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Text_SetText", err, [&] {
        HostText& target = Need(Of(text));
        // The range is copied before Store replaces the units, so a text can be cut down to a part
        // of itself.
        Store(target, std::u16string(Range(UnitsOf(Need(Of(other))), position, count)));
    });
}

FMX_API void FM_Text_AppendText(fmx::Text* text, const fmx::Text* other, fmx::uint32 position, fmx::uint32 count,
                                FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Text_AppendText", err, [&] {
        HostText& target = Need(Of(text));
        const std::u16string piece(Range(UnitsOf(Need(Of(other))), position, count));  // a copy: other may be text
        // Checked before the append, so a failure leaves the target unchanged.
        if (UnitsOf(target).size() + piece.size() > kLongestText) throw HostFailure{"text too long"};
        OwnUnits(target) += piece;
    });
}

FMX_API void FM_Text_DeleteText(fmx::Text* text, fmx::uint32 position, fmx::uint32 count, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Text_DeleteText", err, [&] {
        HostText& target = Need(Of(text));
        // erase throws for a position past the end; the test turns that into a call without
        // effect. The count is clipped: from 5 units, position 3 and count 10 remove 2.
        if (position < UnitsOf(target).size()) OwnUnits(target).erase(position, count);
    });
}

namespace {

fmx::uint32 FindUnits(const std::u16string& haystack, const std::u16string& needle, fmx::uint32 position) {
    // A position equal to the size is still searched, so an empty needle is found there. The
    // answer counts from the start of the text, not from `position`.
    if (position > haystack.size()) return fmx::kTextNotFound;
    const size_t found = haystack.find(needle, position);
    return found == std::u16string::npos ? fmx::kTextNotFound : fmx::uint32(found);
}

}  // namespace

FMX_API fmx::uint32 FM_Text_Find(const fmx::Text* text, const fmx::Text* other, fmx::uint32 position,
                                 FMX_ErrorRecord& err) {
    return HostEntry("FM_Text_Find", err, fmx::kTextNotFound,
                     [&] { return FindUnits(UnitsOf(Need(Of(text))), UnitsOf(Need(Of(other))), position); });
}

FMX_API fmx::uint32 FM_Text_FindIgnoringCase(const fmx::Text* text, const fmx::Text* other, fmx::uint32 position,
                                             FMX_ErrorRecord& err) {
    return HostEntry("FM_Text_FindIgnoringCase", err, fmx::kTextNotFound, [&] {
        // Folding replaces each unit by exactly one unit, so a position found in the folded copies
        // also holds in the original text. For the same reason "ß" does not match "ss".
        return FindUnits(FoldCase(UnitsOf(Need(Of(text)))), FoldCase(UnitsOf(Need(Of(other)))), position);
    });
}

FMX_API fmx::Locale* FM_Locale_Constructor1(fmx::int32 type, FMX_ErrorRecord& err) {
    return HostEntry("FM_Locale_Constructor1", err, static_cast<fmx::Locale*>(nullptr), [&] {
        auto* locale = new HostLocale;
        // The type is kept as given, without a check; the searches above take no locale and fold
        // by fixed rules.
        locale->type = type;
        return Handle(locale);
    });
}

FMX_API void FM_Locale_Delete(fmx::Locale* locale, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Locale_Delete", err, [&] { delete Of(locale); });
}
