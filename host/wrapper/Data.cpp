// FM_Data_*: one value with its native type, every form of it kept ready.
#include "HostEntry.h"

#include <cmath>
#include <mutex>

using namespace qmhost::host;

namespace qmhost {
namespace host {

namespace {

// Day number of a date as FileMaker counts it: 0001-01-01 is day 1.
double DayNumber(double seconds) { return std::floor(seconds / kSecondsPerDay) + 1; }

// Allocated once and never freed, so references to it stay good even while other static objects
// are being destroyed at exit.
const HostForms& NoForms() {
    static const HostForms* none = new HostForms;
    return *none;
}

// Lets the readers work on a value that has no forms yet. The reference lasts only as long as
// someone holds a share in the forms.
const HostForms& FormsOf(const HostData& data) { return data.forms ? *data.forms : NoForms(); }

// A value whose number and timestamp are already known; its text is the UTF-8 `utf8`.
void SetFormatted(HostData& data, fmx::int32 type, double number, double seconds, const std::string& utf8) {
    // Builds new forms each time instead of changing the old ones, which other values or a lent
    // text may still share.
    auto forms = std::make_shared<HostForms>();
    forms->text.units = Utf8ToUtf16Lenient(utf8);
    forms->number.value = number;
    forms->stamp.seconds = seconds;
    data.type = type;
    data.forms = std::move(forms);
}

// The number and timestamp of a text value, read once on first use.
const HostForms& ReadForms(const HostData& data) {
    const HostForms& forms = FormsOf(data);
    if (forms.readFromText) {
        // Forms are reached through const references and may be shared, so two readers could
        // arrive together. The flag belongs to the forms, not to the value, so the text is parsed
        // once for all who share it.
        std::call_once(forms.readOnce, [&] {
            forms.number.value = NumberFromText(forms.text.units);
            fmx::int32 temporalType;
            double seconds;
            // Text that is not a date or time reads as second 0; a caller who needs to know the
            // difference must call ParseTemporalText itself.
            forms.stamp.seconds = ParseTemporalText(forms.text.units, temporalType, seconds) ? seconds : 0;
        });
    }
    return forms;
}

}  // namespace

// Text and container are stored when a value is set, so they are read directly. Number and
// timestamp go through ReadForms, as a text may not have been parsed yet.
const HostText& TextOf(const HostData& data) { return FormsOf(data).text; }
const HostFixPt& NumberOf(const HostData& data) { return ReadForms(data).number; }
const HostDateTime& StampOf(const HostData& data) { return ReadForms(data).stamp; }
const HostBinaryData& BinaryOf(const HostData& data) { return FormsOf(data).binary; }

std::u16string CopyLarge(std::u16string_view units) {
    std::u16string copy;
    // An empty string already has a little room of its own. Texts that fit in it need neither an
    // allocation nor the advice about huge pages.
    if (units.size() > copy.capacity()) {
        copy.reserve(units.size());
        // Must come between reserving and copying: the buffer exists by now, but the copy has not
        // yet written to its memory.
        AdviseHugePages(&copy[0], copy.capacity() * sizeof(char16_t));
    }
    // Fits into the capacity reserved above, so the buffer that received the advice is the one
    // that is kept.
    copy.assign(units.data(), units.size());
    return copy;
}

namespace {

// Texts of this many units or more are lent to the value they are set as, not copied.
const size_t kLendAtLeast = 65536;

// Several values can end up with the same forms, which is why they are taken as const.
void ShareForms(HostData& data, std::shared_ptr<const HostForms> forms) {
    data.type = fmx::kDTText;
    data.forms = std::move(forms);
}

void LendUnits(HostText& text, HostData& data) {
    auto forms = std::make_shared<HostForms>();
    // Moves the storage without copying a unit. The text object then reaches the same units
    // through `lent`.
    forms->text.units = std::move(text.units);
    forms->readFromText = true;
    // A moved-from string has no guaranteed content, so it is set to empty explicitly.
    text.units = std::u16string();
    // Has to come before the next call, which moves the pointer away.
    text.lent = forms;
    ShareForms(data, std::move(forms));
}

}  // namespace

// Gives up only this value's share of its forms; others that hold them are not affected.
void ClearData(HostData& data) { data = HostData(); }

bool AsBoolean(const HostData& data) {
    // A container counts as true when it has at least one stream; its number is not looked at.
    if (data.type == fmx::kDTBinary) return !BinaryOf(data).streams.empty();
    const double number = NumberOf(data).value;
    return number != 0 && !std::isnan(number);
}

void SetText(HostData& data, std::u16string text) {
    auto forms = std::make_shared<HostForms>();
    forms->text.units = std::move(text);
    // Marks number and timestamp as not read yet, so that ReadForms works them out when one of
    // them is first asked for.
    forms->readFromText = true;
    data.type = fmx::kDTText;
    data.forms = std::move(forms);
}

bool SetNumber(HostData& data, double number, fmx::int32 nativeType) {
    switch (nativeType) {
        case fmx::kDTDate:
            // Turns a day number into seconds, day 1 being second 0. SetTemporal derives the day
            // number again from the seconds, so 1 comes back as 1.
            return SetTemporal(data, (std::trunc(number) - 1) * kSecondsPerDay, fmx::kDTDate);
        case fmx::kDTTime:
        case fmx::kDTTimeStamp:
            return SetTemporal(data, number, nativeType);
        case fmx::kDTNumber:
        case fmx::kDTBoolean: {
            // A boolean is reduced to 1 or 0: 5 becomes 1, and both 0 and NaN become 0. A number
            // is kept as given.
            const double value = nativeType == fmx::kDTBoolean ? (number != 0 && !std::isnan(number)) : number;
            SetFormatted(data, nativeType, value, value, FormatDecimal(value, 16));
            return true;
        }
        default:
            // Text and container types cannot be made from a number. The value is left as it was,
            // and the FM_Data setters turn the false into a failure code.
            return false;
    }
}

bool SetTemporal(HostData& data, double seconds, fmx::int32 nativeType) {
    switch (nativeType) {
        case fmx::kDTDate:
            // A date keeps no time of day: one and a half days of seconds go down to one day,
            // which is day number 2. The number of a date is thus a day count, while times and
            // timestamps use their seconds.
            seconds = std::floor(seconds / kSecondsPerDay) * kSecondsPerDay;
            SetFormatted(data, nativeType, DayNumber(seconds), seconds, FormatDate(seconds));
            return true;
        case fmx::kDTTime:
            SetFormatted(data, nativeType, seconds, seconds, FormatTime(seconds));
            return true;
        case fmx::kDTTimeStamp:
            SetFormatted(data, nativeType, seconds, seconds, FormatTimestamp(seconds));
            return true;
        case fmx::kDTNumber:
            // This cannot go round in circles, since SetNumber calls back here only for dates,
            // times and timestamps.
            return SetNumber(data, seconds, fmx::kDTNumber);
        default:
            return false;
    }
}

void SetContainer(HostData& data, HostBinaryData binary) {
    auto forms = std::make_shared<HostForms>();
    // The name must be taken before the next line moves the container away.
    forms->text.units = ContainerFileName(binary);
    forms->binary = std::move(binary);
    data.type = fmx::kDTBinary;
    data.forms = std::move(forms);
}

}  // namespace host
}  // namespace qmhost

FMX_API fmx::Data* FM_Data_Constructor1(FMX_ErrorRecord& err) {
    // The new value belongs to the caller, who gives it back through FM_Data_Delete.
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
                return TextOf(value).units.empty();
            case fmx::kDTBinary:
                return BinaryOf(value).streams.empty();
            // Numbers, dates and times are never empty, whatever they hold, zero and NaN included.
            default:
                return false;
        }
    });
}

FMX_API fmx::int32 FM_Data_GetNativeType(const fmx::Data* data, FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_GetNativeType", err, fmx::int32(fmx::kDTInvalid), [&] { return Need(Of(data)).type; });
}

FMX_API const fmx::Text* FM_Data_GetAsText(const fmx::Data* data, FMX_ErrorRecord& err) {
    // The handle points into the value's own forms and is not a copy. Setting, clearing or
    // deleting the value can end its life, so it should not be kept beyond that.
    return HostEntry("FM_Data_GetAsText", err, static_cast<const fmx::Text*>(nullptr),
                     [&] { return Handle(&TextOf(Need(Of(data)))); });
}

FMX_API const fmx::FixPt* FM_Data_GetAsNumber(const fmx::Data* data, FMX_ErrorRecord& err) {
    // Although the value is const, the first such request on a text parses it and stores the
    // outcome in its forms.
    return HostEntry("FM_Data_GetAsNumber", err, static_cast<const fmx::FixPt*>(nullptr),
                     [&] { return Handle(&NumberOf(Need(Of(data)))); });
}

FMX_API const fmx::DateTime* FM_Data_GetAsTimeStamp(const fmx::Data* data, FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_GetAsTimeStamp", err, static_cast<const fmx::DateTime*>(nullptr),
                     [&] { return Handle(&StampOf(Need(Of(data)))); });
}

FMX_API bool FM_Data_GetAsBoolean(const fmx::Data* data, FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_GetAsBoolean", err, false, [&] { return AsBoolean(Need(Of(data))); });
}

FMX_API const fmx::BinaryData* FM_Data_GetBinaryData(const fmx::Data* data, FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_GetBinaryData", err, static_cast<const fmx::BinaryData*>(nullptr),
                     [&] { return Handle(&BinaryOf(Need(Of(data)))); });
}

FMX_API fmx::errcode FM_Data_SetAsText(fmx::Data* data, const fmx::Text* text, const fmx::Locale* /*locale*/,
                                       fmx::int32 nativeType, FMX_ErrorRecord& err) {
    return HostEntry("FM_Data_SetAsText", err, kCodeFailed, [&] {
        HostData& target = Need(Of(data));
        const HostText& source = Need(Of(text));
        const std::u16string& units = UnitsOf(source);
        switch (nativeType) {
            case fmx::kDTText:
                // A text that has already been lent is shared again at no cost, so setting many
                // values from it copies nothing.
                if (source.lent) {
                    ShareForms(target, source.lent);
                } else if (source.lendable && units.size() >= kLendAtLeast) {
                    // The plug-in's own text: its object stays the caller's, only its storage moves.
                    LendUnits(const_cast<HostText&>(source), target);
                } else {
                    // Short texts, and those not marked lendable, are copied, and the source is
                    // left untouched.
                    SetText(target, CopyLarge(units));
                }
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
                // Fails before the target is touched, so the old value stays. The parsed type is
                // not used: the requested one decides, and a timestamp text set as a date loses
                // its time.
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
        // A local copy, since it may be reduced below. For a time, a timestamp of 1.25 days leaves
        // a quarter of a day, 6:00:00.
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
        // SetContainer takes its argument by value, so the caller keeps its own binary data
        // object.
        SetContainer(target, Need(Of(bd)));
        return fmx::errcode(0);
    });
}

FMX_API void FM_Data_AssignData(fmx::Data* data, const fmx::Data* other, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_Data_AssignData", err, [&] {
        HostData& target = Need(Of(data));
        // The setters put new forms in place rather than alter existing ones, so a later change to
        // either value does not show in the other.
        target = Need(Of(other));
    });
}

FMX_API void FM_Data_Clear(fmx::Data* data, FMX_ErrorRecord& err) {
    // The object itself lives on and can be set again; only its content is dropped.
    HostEntryVoid("FM_Data_Clear", err, [&] { ClearData(Need(Of(data))); });
}
