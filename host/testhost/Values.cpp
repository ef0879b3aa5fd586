// The test host's values and their conversion to and from host objects.
#include "Conversion.h"

#include <charconv>
#include <cmath>

namespace qmhost {

// Builds typed values for tests and converts them to host objects and back. The type says which
// field counts: text, number (also for booleans), seconds (dates, times and timestamps) or
// streams. HostDataOf reads just that field, whereas ValueOf also fills in the text and the
// streams, so a value can return from a round trip with more fields set than it had.
Value Value::Empty() { return Value(); }

Value Value::Text(const std::string& utf8) {
    Value value;
    value.type = fmx::kDTText;
    value.text = utf8;
    return value;
}

Value Value::Number(double n) {
    Value value;
    value.type = fmx::kDTNumber;
    value.number = n;
    return value;
}

Value Value::Boolean(bool b) {
    Value value;
    value.type = fmx::kDTBoolean;
    value.number = b ? 1 : 0;
    return value;
}

Value Value::Date(int year, int month, int day) {
    Value value;
    value.type = fmx::kDTDate;
    value.seconds = host::SecondsOfDate(year, month, day);
    return value;
}

Value Value::Time(int hours, int minutes, double seconds) {
    Value value;
    value.type = fmx::kDTTime;
    // The parts are summed without range checks: 1, 30, 15.5 gives 5415.5, and 25 hours gives
    // 90000 rather than wrapping at midnight.
    value.seconds = hours * 3600.0 + minutes * 60.0 + seconds;
    return value;
}

Value Value::Timestamp(int year, int month, int day, int hours, int minutes, double seconds) {
    Value value;
    value.type = fmx::kDTTimeStamp;
    value.seconds = host::SecondsOfDate(year, month, day) + hours * 3600.0 + minutes * 60.0 + seconds;
    return value;
}

Value Value::TimestampSeconds(double hostSeconds) {
    Value value;
    value.type = fmx::kDTTimeStamp;
    value.seconds = hostSeconds;
    return value;
}

Value Value::Container(const std::vector<Stream>& streams) {
    host::HostData data;
    host::SetContainer(data, HostBinaryOf(streams));
    // Going through a host object fills the text and number fields as they would be for a
    // container returned by a function call.
    return ValueOf(data);
}

Value Value::ContainerFromFile(const std::string& fileName, const std::string& bytes) {
    host::HostData data;
    host::SetContainer(data, host::ContainerFromFile(host::Utf8ToUtf16Lenient(fileName), bytes));
    return ValueOf(data);
}

// The match is exact, so trailing blanks count: "PDF " is found, "PDF" is not. With duplicates the
// first wins. The pointer refers into this value's own list and dies with it.
const Stream* Value::Find(const std::string& type) const {
    for (const Stream& stream : streams) {
        if (stream.type == type) return &stream;
    }
    return nullptr;
}

double NumberOfText(const std::string& utf8) { return host::NumberFromText(host::Utf8ToUtf16Lenient(utf8)); }

std::string FormatNumber(double n) {
    // The fewest digits (15 to 17) that read back as the same number.
    for (int digits = 15; digits < 17; ++digits) {
        const std::string text = host::FormatDecimal(n, digits);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        // For 0.1 + 0.2, 15 and 16 digits both read back as 0.3, so the loop ends and 17 are used.
        // NaN equals nothing, itself included, and also ends there.
        if (back == n) return text;
    }
    return host::FormatDecimal(n, 17);
}

host::HostBinaryData HostBinaryOf(const std::vector<Stream>& streams) {
    host::HostBinaryData binary;
    for (const Stream& stream : streams) {
        // StreamType reads four characters unconditionally, hence the padding: "PDF" becomes "PDF
        // ", and anything past the fourth character is dropped.
        const std::string type = (stream.type + "    ").substr(0, 4);  // four characters, blank-padded
        binary.streams.push_back(host::HostStream{host::StreamType(type.c_str()), stream.bytes});
    }
    return binary;
}

std::vector<Stream> StreamsOf(const host::HostBinaryData& binary) {
    std::vector<Stream> streams;
    for (const host::HostStream& stream : binary.streams) {
        streams.push_back(Stream{host::StreamTypeText(stream.type), stream.bytes});
    }
    return streams;
}

host::HostData HostDataOf(const Value& value) {
    host::HostData data;
    switch (value.type) {
        case fmx::kDTText:
            host::SetText(data, host::Utf8ToUtf16Lenient(value.text));
            break;
        case fmx::kDTNumber:
        case fmx::kDTBoolean:
            // The type goes along with the number because booleans share this path and would
            // otherwise come out as plain numbers.
            host::SetNumber(data, value.number, value.type);
            break;
        case fmx::kDTDate:
        case fmx::kDTTime:
        case fmx::kDTTimeStamp:
            host::SetTemporal(data, value.seconds, value.type);
            break;
        case fmx::kDTBinary:
            host::SetContainer(data, HostBinaryOf(value.streams));
            break;
        default:
            break;
    }
    return data;
}

Value ValueOf(const host::HostData& data) {
    Value value;
    // Copied before the early return, so an object that was never set still reports its type.
    value.type = data.type;
    if (!data.forms) return value;  // never set: empty in every form, nothing to convert
    value.text = host::Utf16ToUtf8(host::TextOf(data).units);
    // A text's number is read only when asked (CallResult::number): reading the digits of a long
    // text is work no caller of a text result wants.
    if (data.type != fmx::kDTText) value.number = host::NumberOf(data).value;
    if (data.type == fmx::kDTDate || data.type == fmx::kDTTime || data.type == fmx::kDTTimeStamp) {
        value.seconds = host::StampOf(data).seconds;
    }
    value.streams = StreamsOf(host::BinaryOf(data));
    return value;
}

}  // namespace qmhost
