// FM_FixPt_*, FM_DateTime_* and FM_QuadChar_*: the small value types.
#include "HostEntry.h"

#include <cmath>
#include <limits>

using namespace qmhost::host;

// ---- FixPt -----------------------------------------------------------------------

FMX_API fmx::FixPt* FM_FixPt_Constructor1(fmx::int32 value, fmx::int32 precision, FMX_ErrorRecord& err) {
    return HostEntry("FM_FixPt_Constructor1", err, static_cast<fmx::FixPt*>(nullptr), [&] {
        // The plug-in holds the new object through its handle until it calls FM_FixPt_Delete.
        auto* fixpt = new HostFixPt;
        fixpt->value = value;
        fixpt->precision = precision;
        return Handle(fixpt);
    });
}

FMX_API void FM_FixPt_Delete(fmx::FixPt* fixpt, FMX_ErrorRecord& err) {
    // Of casts the handle back first, so delete runs on the real HostFixPt; deleting null does
    // nothing.
    HostEntryVoid("FM_FixPt_Delete", err, [&] { delete Of(fixpt); });
}

FMX_API void FM_FixPt_AssignInt(fmx::FixPt* fixpt, fmx::int32 value, FMX_ErrorRecord& err) {
    // Only the value changes; the precision given at construction stays.
    HostEntryVoid("FM_FixPt_AssignInt", err, [&] { Need(Of(fixpt)).value = value; });
}

FMX_API void FM_FixPt_AssignDouble(fmx::FixPt* fixpt, double value, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_FixPt_AssignDouble", err, [&] { Need(Of(fixpt)).value = value; });
}

FMX_API void FM_FixPt_AssignFixPt(fmx::FixPt* fixpt, const fmx::FixPt* other, FMX_ErrorRecord& err) {
    // The other number's precision is not taken over.
    HostEntryVoid("FM_FixPt_AssignFixPt", err, [&] { Need(Of(fixpt)).value = Need(Of(other)).value; });
}

FMX_API fmx::int32 FM_FixPt_AsLong(const fmx::FixPt* fixpt, FMX_ErrorRecord& err) {
    return HostEntry("FM_FixPt_AsLong", err, fmx::int32(0), [&] {
        // Cuts towards zero, so -2.7 gives -2.
        const double value = std::trunc(Need(Of(fixpt)).value);
        // NaN must be caught first: it compares false with both limits below and would reach the
        // cast, where the result is undefined.
        if (std::isnan(value)) return fmx::int32(0);
        // Values out of range stop at the nearest limit: 3e9 gives 2147483647.
        if (value >= double(std::numeric_limits<fmx::int32>::max())) return std::numeric_limits<fmx::int32>::max();
        if (value <= double(std::numeric_limits<fmx::int32>::min())) return std::numeric_limits<fmx::int32>::min();
        return fmx::int32(value);
    });
}

FMX_API double FM_FixPt_AsFloat(const fmx::FixPt* fixpt, FMX_ErrorRecord& err) {
    return HostEntry("FM_FixPt_AsFloat", err, 0.0, [&] { return Need(Of(fixpt)).value; });
}

FMX_API bool FM_FixPt_AsBool(const fmx::FixPt* fixpt, FMX_ErrorRecord& err) {
    return HostEntry("FM_FixPt_AsBool", err, false, [&] {
        const double value = Need(Of(fixpt)).value;
        // NaN != 0 is true, so without the first test NaN would count as true.
        return !std::isnan(value) && value != 0;
    });
}

FMX_API fmx::int32 FM_FixPt_GetPrecision(const fmx::FixPt* fixpt, FMX_ErrorRecord& err) {
    return HostEntry("FM_FixPt_GetPrecision", err, fmx::int32(0), [&] { return Need(Of(fixpt)).precision; });
}

// ---- DateTime ----------------------------------------------------------------------

FMX_API fmx::DateTime* FM_DateTime_Constructor1(FMX_ErrorRecord& err) {
    // A new object stands at 0 seconds, which is 0001-01-01 00:00:00.
    return HostEntry("FM_DateTime_Constructor1", err, static_cast<fmx::DateTime*>(nullptr),
                     [&] { return Handle(new HostDateTime); });
}

FMX_API void FM_DateTime_Delete(fmx::DateTime* dt, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_DateTime_Delete", err, [&] { delete Of(dt); });
}

FMX_API void FM_DateTime_GetSecondsSinceEpoch(const fmx::DateTime* dt, fmx::FixPt* out, FMX_ErrorRecord& err) {
    // The epoch is the start of year 1, not 1970. The answer goes into the caller's own FixPt,
    // whose precision is left as it was.
    HostEntryVoid("FM_DateTime_GetSecondsSinceEpoch", err, [&] { Need(Of(out)).value = Need(Of(dt)).seconds; });
}

FMX_API void FM_DateTime_SetSecondsSinceEpoch(fmx::DateTime* dt, const fmx::FixPt* seconds, FMX_ErrorRecord& err) {
    // Stored as given, fraction included and without a range check; the range is tested when the
    // seconds are formatted.
    HostEntryVoid("FM_DateTime_SetSecondsSinceEpoch", err, [&] { Need(Of(dt)).seconds = Need(Of(seconds)).value; });
}

// ---- QuadChar ----------------------------------------------------------------------

FMX_API fmx::QuadChar* FM_QuadChar_Constructor1(FMX_ErrorRecord& err) {
    // Starts as four zero characters.
    return HostEntry("FM_QuadChar_Constructor1", err, static_cast<fmx::QuadChar*>(nullptr),
                     [&] { return Handle(new HostQuadChar); });
}

FMX_API fmx::QuadChar* FM_QuadChar_Constructor2(char c0, char c1, char c2, char c3, FMX_ErrorRecord& err) {
    return HostEntry("FM_QuadChar_Constructor2", err, static_cast<fmx::QuadChar*>(nullptr), [&] {
        auto* q = new HostQuadChar;
        q->chars = {{c0, c1, c2, c3}};
        return Handle(q);
    });
}

FMX_API fmx::QuadChar* FM_QuadChar_Constructor3(const fmx::QuadChar* other, FMX_ErrorRecord& err) {
    // Copies the characters, so later changes to either object do not reach the other.
    return HostEntry("FM_QuadChar_Constructor3", err, static_cast<fmx::QuadChar*>(nullptr),
                     [&] { return Handle(new HostQuadChar(Need(Of(other)))); });
}

FMX_API void FM_QuadChar_Delete(fmx::QuadChar* q, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_QuadChar_Delete", err, [&] { delete Of(q); });
}

FMX_API fmx::QuadChar* FM_QuadChar_operatorAS(fmx::QuadChar* q, const fmx::QuadChar* other, FMX_ErrorRecord& err) {
    return HostEntry("FM_QuadChar_operatorAS", err, q, [&] {
        // Copies all four characters at once; assigning an object to itself changes nothing.
        Need(Of(q)).chars = Need(Of(other)).chars;
        // Answers the target's own handle, not a new object, so there is nothing more to delete.
        return q;
    });
}

FMX_API uint8_t FM_QuadChar_operatorAR(const fmx::QuadChar* q, int index, FMX_ErrorRecord& err) {
    return HostEntry("FM_QuadChar_operatorAR", err, uint8_t(0), [&] {
        const HostQuadChar& quad = Need(Of(q));
        // Tested before the cast to size_t, which would turn a negative index into a huge one.
        if (index < 0 || index > 3) throw HostFailure{"index out of range"};
        // Where char is signed, a character above 127 is negative; the cast brings it out as 128
        // to 255.
        return static_cast<uint8_t>(quad.chars[size_t(index)]);
    });
}

FMX_API bool FM_QuadChar_operatorEQ(const fmx::QuadChar* q, const fmx::QuadChar* other, FMX_ErrorRecord& err) {
    // Compares the four characters exactly, so upper and lower case differ and zeros count.
    return HostEntry("FM_QuadChar_operatorEQ", err, false,
                     [&] { return Need(Of(q)).chars == Need(Of(other)).chars; });
}
