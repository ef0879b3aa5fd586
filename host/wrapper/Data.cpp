// FM_Data_*: one value with its native type, every form of it kept ready.
#include "HostEntry.h"

#include <cmath>

using namespace qmhost::host;

namespace qmhost {
namespace host {

namespace {

void StoreText(HostData& data, const std::string& utf8) { data.text.units = Utf8ToUtf16Lenient(utf8); }

// Day number of a date as FileMaker counts it: 0001-01-01 is day 1.
double DayNumber(double seconds) { return std::floor(seconds / kSecondsPerDay) + 1; }

}  // namespace

void ClearData(HostData& data) { data = HostData(); }

bool AsBoolean(const HostData& data) {
    if (data.type == fmx::kDTBinary) return !data.binary.streams.empty();
    return data.number.value != 0 && !std::isnan(data.number.value);
}

void SetText(HostData& data, std::u16string text) {
    HostData value;
    value.type = fmx::kDTText;
    value.number.value = NumberFromText(text);
    fmx::int32 temporalType;
    double seconds;
    value.stamp.seconds = ParseTemporalText(text, temporalType, seconds) ? seconds : 0;
    value.text.units = std::move(text);
    data = std::move(value);
}

bool SetNumber(HostData& data, double number, fmx::int32 nativeType) {
    switch (nativeType) {
        case fmx::kDTDate:
            return SetTemporal(data, (std::trunc(number) - 1) * kSecondsPerDay, fmx::kDTDate);
        case fmx::kDTTime:
        case fmx::kDTTimeStamp:
            return SetTemporal(data, number, nativeType);
        case fmx::kDTNumber:
        case fmx::kDTBoolean: {
            HostData value;
            value.type = nativeType;
            value.number.value = nativeType == fmx::kDTBoolean ? (number != 0 && !std::isnan(number)) : number;
            value.stamp.seconds = value.number.value;
            StoreText(value, FormatDecimal(value.number.value, 16));
            data = std::move(value);
            return true;
        }
        default:
            return false;
    }
}

bool SetTemporal(HostData& data, double seconds, fmx::int32 nativeType) {
    HostData value;
    value.type = nativeType;
    switch (nativeType) {
        case fmx::kDTDate:
            seconds = std::floor(seconds / kSecondsPerDay) * kSecondsPerDay;
            value.number.value = DayNumber(seconds);
            StoreText(value, FormatDate(seconds));
            break;
        case fmx::kDTTime:
            value.number.value = seconds;
            StoreText(value, FormatTime(seconds));
            break;
        case fmx::kDTTimeStamp:
            value.number.value = seconds;
            StoreText(value, FormatTimestamp(seconds));
            break;
        case fmx::kDTNumber:
            return SetNumber(data, seconds, fmx::kDTNumber);
        default:
            return false;
    }
    value.stamp.seconds = seconds;
    data = std::move(value);
    return true;
}

void SetContainer(HostData& data, HostBinaryData binary) {
    HostData value;
    value.type = fmx::kDTBinary;
    value.text.units = ContainerFileName(binary);
    value.binary = std::move(binary);
    data = std::move(value);
}

}  // namespace host
}  // namespace qmhost

FMX_API fmx::Data* FM_Data_Constructor1(FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_Constructor1", err, static_cast<fmx::Data*>(nullptr),
                     [&] { return Handle(new HostData); });
}

FMX_API void FM_Data_Delete(fmx::Data* data, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Data_Delete", err, [&] { delete Of(data); });
}

FMX_API bool FM_Data_IsEmpty(const fmx::Data* data, FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_IsEmpty", err, true, [&] {
        const HostData& value = Need(Of(data));
        switch (value.type) {
            case fmx::kDTInvalid:
                return true;
            case fmx::kDTText:
                return value.text.units.empty();
            case fmx::kDTBinary:
                return value.binary.streams.empty();
            default:
                return false;
        }
    });
}

FMX_API fmx::int32 FM_Data_GetNativeType(const fmx::Data* data, FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_GetNativeType", err, fmx::int32(fmx::kDTInvalid), [&] { return Need(Of(data)).type; });
}

FMX_API const fmx::Text* FM_Data_GetAsText(const fmx::Data* data, FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_GetAsText", err, static_cast<const fmx::Text*>(nullptr),
                     [&] { return Handle(&Need(Of(data)).text); });
}

FMX_API const fmx::FixPt* FM_Data_GetAsNumber(const fmx::Data* data, FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_GetAsNumber", err, static_cast<const fmx::FixPt*>(nullptr),
                     [&] { return Handle(&Need(Of(data)).number); });
}

FMX_API const fmx::DateTime* FM_Data_GetAsTimeStamp(const fmx::Data* data, FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_GetAsTimeStamp", err, static_cast<const fmx::DateTime*>(nullptr),
                     [&] { return Handle(&Need(Of(data)).stamp); });
}

FMX_API bool FM_Data_GetAsBoolean(const fmx::Data* data, FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_GetAsBoolean", err, false, [&] { return AsBoolean(Need(Of(data))); });
}

FMX_API const fmx::BinaryData* FM_Data_GetBinaryData(const fmx::Data* data, FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_GetBinaryData", err, static_cast<const fmx::BinaryData*>(nullptr),
                     [&] { return Handle(&Need(Of(data)).binary); });
}

FMX_API fmx::errcode FM_Data_SetAsText(fmx::Data* data, const fmx::Text* text, const fmx::Locale* /*locale*/,
                                       fmx::int32 nativeType, FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_SetAsText", err, kCodeFailed, [&] {
        HostData& target = Need(Of(data));
        const std::u16string& units = Need(Of(text)).units;
        switch (nativeType) {
            case fmx::kDTText:
                SetText(target, units);
                return fmx::errcode(0);
            case fmx::kDTNumber:
            case fmx::kDTBoolean:
                SetNumber(target, NumberFromText(units), nativeType);
                return fmx::errcode(0);
            case fmx::kDTDate:
            case fmx::kDTTime:
            case fmx::kDTTimeStamp: {
                fmx::int32 parsedType;
                double seconds;
                if (!ParseTemporalText(units, parsedType, seconds)) return kCodeFailed;
                SetTemporal(target, seconds, nativeType);
                return fmx::errcode(0);
            }
            default:
                return kCodeFailed;
        }
    });
}

FMX_API fmx::errcode FM_Data_SetAsNumber(fmx::Data* data, const fmx::FixPt* number, fmx::int32 nativeType,
                                         FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_SetAsNumber", err, kCodeFailed, [&] {
        HostData& target = Need(Of(data));
        return SetNumber(target, Need(Of(number)).value, nativeType) ? fmx::errcode(0) : kCodeFailed;
    });
}

FMX_API fmx::errcode FM_Data_SetAsTimeStamp(fmx::Data* data, const fmx::DateTime* dt, fmx::int32 nativeType,
                                            FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_SetAsTimeStamp", err, kCodeFailed, [&] {
        HostData& target = Need(Of(data));
        double seconds = Need(Of(dt)).seconds;
        // A time keeps the time of day of the timestamp.
        if (nativeType == fmx::kDTTime) seconds -= std::floor(seconds / kSecondsPerDay) * kSecondsPerDay;
        return SetTemporal(target, seconds, nativeType) ? fmx::errcode(0) : kCodeFailed;
    });
}

FMX_API fmx::errcode FM_Data_SetBinaryData(fmx::Data* data, const fmx::BinaryData* bd, bool /*forceBinary*/,
                                           FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_SetBinaryData", err, kCodeFailed, [&] {
        HostData& target = Need(Of(data));
        SetContainer(target, Need(Of(bd)));
        return fmx::errcode(0);
    });
}

FMX_API void FM_Data_AssignData(fmx::Data* data, const fmx::Data* other, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Data_AssignData", err, [&] {
        HostData& target = Need(Of(data));
        target = Need(Of(other));
    });
}

FMX_API void FM_Data_Clear(fmx::Data* data, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Data_Clear", err, [&] { ClearData(Need(Of(data))); });
}
