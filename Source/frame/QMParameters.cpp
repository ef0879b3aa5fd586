/*
 * Turns the host's argument vector into C++ values. The scalar and text readers go through
 * ReadOrDefault, which answers the default for a position past the end and for any exception; the
 * container and time readers catch nothing themselves. Higher readers build on lower ones: paths
 * on wide text, lists on UTF-8 text, file contents on a path or on container bytes. Code that
 * reads the vector directly checks the position first.
 */
#include "QMParameters.h"

#include "QMFrame.h"
#include "QMStreams.h"
#include "QMText.h"
#include "QMThreadLocals.h"
#include "QMTime.h"
#include "QMGzip.h"

#include <boost/filesystem/path.hpp>

#include <cmath>
#include <stdexcept>
#include <type_traits>

namespace fs = boost::filesystem;

namespace {

bool IsMissing(const fmx::DataVect& parameters, fmx::uint32 position) { return position >= parameters.Size(); }

// The value `read` gives, or the default for a missing parameter and for any host failure.
template <class T, class Read>
T ReadOrDefault(const fmx::DataVect& parameters, fmx::uint32 position, const T& defaultValue, Read read) {
    try {
        if (IsMissing(parameters, position)) return defaultValue;
        return read();
    } catch (...) {
        return defaultValue;
    }
}

// The bytes of a parameter: a container's preferred stream (decompressed when that stream is
// "ZLIB"), or the UTF-8 bytes of any other value.  Read straight from the host's value.
template <class Byte>
std::vector<Byte> ParameterBytes(const fmx::DataVect& parameters, fmx::uint32 position) {
    if (IsMissing(parameters, position)) return {};
    const fmx::BinaryData& data = parameters.AtAsBinaryData(position);
    // A value without streams is no container, so its text supplies the bytes. That text is read
    // through ReadOrDefault, so a host failure there gives an empty result instead of an
    // exception.
    if (data.GetCount() <= 0) {
        const std::string text = ParameterAsUTF8String(parameters, position);
        return std::vector<Byte>(text.begin(), text.end());
    }
    const int index = PreferredStreamIndex(data);
    if (index < 0) {
        RecordError(10);  // only metadata: nothing to read
        return {};
    }
    if (!IsZlibStream(*StreamTypeAt(data, index))) return StreamBytes<Byte>(data, index);
    std::vector<char> plain = GzipDecompress(StreamBytes<char>(data, index));
    // Decompression yields chars, so the char variant hands the vector on and only the unsigned
    // one needs a copy.
    if constexpr (std::is_same_v<Byte, char>) {
        return plain;
    } else {
        return std::vector<Byte>(plain.begin(), plain.end());
    }
}

}  // namespace

// Compacts the string in place: `out` never passes `i`, so a unit is overwritten only after it has
// been read. A high surrogate is joined only with a low one directly after it; all other units are
// copied unchanged.
void JoinSurrogatePairs(std::wstring& text) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // For the pair D83D DE00: 0x3D shifted by 10 is 0xF400, plus 0x10000 is 0x1F400, plus
            // 0x200 is U+1F600.
            text[out++] = wchar_t(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            text[out++] = unit;
        }
    }
    text.resize(out);
}

bool ParameterAsBoolean(const fmx::DataVect& parameters, fmx::uint32 position, bool defaultValue) {
    return ReadOrDefault(parameters, position, defaultValue, [&] { return parameters.AtAsBoolean(position); });
}

long ParameterAsLong(const fmx::DataVect& parameters, fmx::uint32 position, long defaultValue) {
    // The host's 32-bit answer, sign-extended.
    return ReadOrDefault(parameters, position, defaultValue,
                         [&] { return long(parameters.AtAsNumber(position).AsLong()); });
}

std::int64_t ParameterAsInt64(const fmx::DataVect& parameters, fmx::uint32 position, std::int64_t defaultValue) {
    return ReadOrDefault(parameters, position, defaultValue, [&]() -> std::int64_t {
        // Whole numbers, the fraction dropped as the host's 32-bit reader drops it, up to the
        // 64-bit range (a timestamp holds some 63 billion seconds).
        const double value = std::trunc(parameters.AtAsNumber(position).AsFloat());
        // NaN compares false with everything, so it would slip past both range tests into a cast
        // that is undefined for it.
        if (std::isnan(value)) return 0;
        // As a double this literal is 2^63, the first value too large for the type, so the test
        // must be >= and not >.
        if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
        if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return std::int64_t(value);
    });
}

// The default is 1-based like the user's number: a default of 1 gives index 0 for a missing
// parameter. A 0 gives -1; checking the range is left to the caller.
long ParameterAsIndex(const fmx::DataVect& parameters, fmx::uint32 position, long defaultValue) {
    return ParameterAsLong(parameters, position, defaultValue) - 1;
}

double ParameterAsDouble(const fmx::DataVect& parameters, fmx::uint32 position, double defaultValue) {
    return ReadOrDefault(parameters, position, defaultValue,
                         [&] { return parameters.AtAsNumber(position).AsFloat(); });
}

std::string ParameterAsUTF8String(const fmx::DataVect& parameters, fmx::uint32 position,
                                  const std::string& defaultValue) {
    return ReadOrDefault(parameters, position, defaultValue,
                         [&] { return TextAsUTF8String(parameters.AtAsText(position)); });
}

std::wstring ParameterAsWideString(const fmx::DataVect& parameters, fmx::uint32 position,
                                   const std::wstring& defaultValue) {
    return ReadOrDefault(parameters, position, defaultValue, [&] {
        const fmx::Text& text = parameters.AtAsText(position);
        const fmx::uint32 size = text.GetSize();
        // The extra zero unit gives even an empty text a buffer to point at and ends the loop
        // below.
        std::vector<fmx::unichar16> units(std::size_t(size) + 1, 0);
        text.GetUnicode(units.data(), 0, size);
        // One wchar_t per UTF-16 unit, up to the first 0 unit.
        std::wstring wide;
        wide.reserve(size);
        for (const fmx::unichar16 unit : units) {
            if (unit == 0) break;
            wide += wchar_t(unit);
        }
        return wide;
    });
}

std::string ParameterAsPath(const fmx::DataVect& parameters, fmx::uint32 position, const std::string& defaultValue) {
    // Through the file-system library's conversion, in the locale the environment names.
    std::wstring wide = ParameterAsWideString(parameters, position, fs::path(defaultValue).wstring());
    // Has to come before the conversion to bytes: a character beyond U+FFFF would otherwise arrive
    // there as two surrogates, which have no encoding of their own.
    JoinSurrogatePairs(wide);
    return fs::path(wide).string();
}

// A container is a value with at least one stream; a missing parameter is none.
bool ParameterIsContainer(const fmx::DataVect& parameters, fmx::uint32 position) {
    if (IsMissing(parameters, position)) return false;
    return parameters.AtAsBinaryData(position).GetCount() > 0;
}

std::vector<char> ParameterAsBinaryData(const fmx::DataVect& parameters, fmx::uint32 position) {
    return ParameterBytes<char>(parameters, position);
}

std::vector<unsigned char> ParameterAsBytes(const fmx::DataVect& parameters, fmx::uint32 position) {
    return ParameterBytes<unsigned char>(parameters, position);
}

std::string ParameterFileName(const fmx::DataVect& parameters, fmx::uint32 position) {
    if (IsMissing(parameters, position)) return std::string();
    // A plain value is read as a path, and its last component is the name: "/a/b.txt" gives
    // "b.txt".
    if (!ParameterIsContainer(parameters, position)) return fs::path(ParameterAsPath(parameters, position)).filename().string();
    fmx::TextUniquePtr stored;
    parameters.AtAsBinaryData(position).GetFNAMData(*stored);
    std::string name = TextAsUTF8String(*stored);
    // The host keeps names as "file:name" (or another prefix ending in a colon).
    const std::size_t colon = name.find(':');
    // Only the first colon counts: "file:a.txt" gives "a.txt" and "file:a:b.txt" gives "a:b.txt".
    // A name without a colon stays whole.
    if (colon != std::string::npos) name.erase(0, colon + 1);
    return name;
}

// A plain value is the path of a file to read, not the text itself; a container's bytes are
// converted from g_text_encoding. For a container `checkedUTF8` stays false, as only the file
// reader is given the pointer.
std::string ParameterAsTextFromFileOrContainer(const fmx::DataVect& parameters, fmx::uint32 position,
                                               bool* checkedUTF8) {
    if (checkedUTF8 != nullptr) *checkedUTF8 = false;
    if (!ParameterIsContainer(parameters, position))
        return ReadFileAsUTF8(ParameterAsPath(parameters, position), checkedUTF8);
    const std::vector<char> bytes = ParameterAsBinaryData(parameters, position);
    // Must stay ahead of the use of g_text_encoding in the next line.
    InitPluginThreadLocals();
    return ConvertToUTF8(bytes.data(), bytes.size(), g_text_encoding);
}

std::shared_ptr<QMValueList<std::string>> ParameterAsValueList(const fmx::DataVect& parameters,
                                                               fmx::uint32 position, bool caseSensitive,
                                                               bool retainEmpty) {
    return std::make_shared<QMValueList<std::string>>(ParameterAsUTF8String(parameters, position), "\r",
                                                      caseSensitive, retainEmpty);
}

std::vector<double> ParameterAsNumberList(const fmx::DataVect& parameters, fmx::uint32 position) {
    // The flags are caseSensitive and retainEmpty, in the order ParameterAsValueList passes them,
    // so empty entries are not retained here.
    return ValueListToDoubles(QMValueList<std::string>(ParameterAsUTF8String(parameters, position), "\r", true, false));
}

namespace {

// The timestamp's local seconds since 0001-01-01, fraction included.
double TimestampSeconds(const fmx::DataVect& parameters, fmx::uint32 position) {
    if (IsMissing(parameters, position)) throw std::out_of_range("missing time parameter");
    fmx::FixPtUniquePtr seconds(0, 16);
    parameters.AtAsTimeStamp(position).GetSecondsSinceEpoch(*seconds);
    const double value = seconds->AsFloat();
    // Negated so that NaN fails the test too. The bound lies just below 2^63 (about 9.22e18),
    // which keeps the callers' casts to int64_t defined.
    if (!(std::fabs(value) < 9.2e18)) throw std::out_of_range("time outside the calendar");
    return value;
}

}  // namespace

std::time_t ParameterAsUnixTime(const fmx::DataVect& parameters, fmx::uint32 position) {
    return FileMakerSecondsToUnixTime(int64_t(std::trunc(TimestampSeconds(parameters, position))));
}

std::chrono::system_clock::time_point ParameterAsClockTime(const fmx::DataVect& parameters, fmx::uint32 position) {
    const double seconds = TimestampSeconds(parameters, position);
    // Rounding down keeps the fraction from going negative: 10.25 splits into 10 s and 250000 µs,
    // and -0.25 into -1 s and 750000 µs.
    const double whole = std::floor(seconds);
    const auto fraction = std::chrono::microseconds(std::llround((seconds - whole) * 1e6));
    const std::time_t unixSeconds = FileMakerSecondsToUnixTime(int64_t(whole));
    // The clock counts nanoseconds: it ends in 2262, while host timestamps go on to year 4000.
    using Clock = std::chrono::system_clock;
    // With a nanosecond clock the maximum is 9223372036 whole seconds, so `reach` is 9223372035.
    // The second given up leaves room for the fraction added at the end, and testing first keeps
    // from_time_t from overflowing.
    const auto reach = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
    if (unixSeconds >= reach) return Clock::time_point::max();
    if (unixSeconds <= -reach) return Clock::time_point::min();
    return Clock::from_time_t(unixSeconds) + fraction;
}

void ParametersToMap(const fmx::DataVect& parameters, std::map<std::string, std::string>& map) {
    const fmx::uint32 count = parameters.Size();
    if (count == 0) return map.clear();
    const std::string name = ParameterAsUTF8String(parameters, 0);
    const std::string value = ParameterAsUTF8String(parameters, 1);
    // The count decides, because a missing value also reads as "": a name alone erases its entry,
    // while a name with an explicit empty value stores the empty text.
    if (!value.empty() || count >= 2)
        map[name] = value;
    else
        map.erase(name);
}

std::string DataAsUTF8String(const fmx::Data& value) { return TextAsUTF8String(value.GetAsText()); }

// Unlike ParameterAsLong, this has no default and catches nothing, so a host failure reaches the
// caller; the same holds for DataAsDouble.
long DataAsLong(const fmx::Data& value) {
    fmx::FixPtUniquePtr number(0, 16);
    number->AssignFixPt(value.GetAsNumber());
    return long(number->AsLong());
}

double DataAsDouble(const fmx::Data& value) {
    fmx::FixPtUniquePtr number(0, 16);
    number->AssignFixPt(value.GetAsNumber());
    return number->AsFloat();
}
