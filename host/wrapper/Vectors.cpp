// FM_DataVect_* and FM_RowVect_*: parameter lists and SQL rows.
#include "HostEntry.h"

using namespace qmhost::host;

namespace {

const HostData& ItemAt(const fmx::DataVect* v, fmx::uint32 position) {
    const HostDataVect& vect = Need(Of(v));
    if (position >= vect.items.size()) throw HostFailure{"position past the end"};
    return *vect.items[position];
}

}  // namespace

FMX_API fmx::DataVect* FM_DataVect_Constructor1(FMX_ErrorRecord& err) {
    return HostEntry("FM_DataVect_Constructor1", err, static_cast<fmx::DataVect*>(nullptr),
                     [&] { return Handle(new HostDataVect); });
}

FMX_API void FM_DataVect_Delete(fmx::DataVect* v, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_DataVect_Delete", err, [&] { delete Of(v); });
}

FMX_API fmx::uint32 FM_DataVect_Size(const fmx::DataVect* v, FMX_ErrorRecord& err) {
    return HostEntry("FM_DataVect_Size", err, fmx::uint32(0), [&] { return fmx::uint32(Need(Of(v)).items.size()); });
}

FMX_API void FM_DataVect_PushBack(fmx::DataVect* v, const fmx::Data* data, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_DataVect_PushBack", err, [&] {
        HostDataVect& vect = Need(Of(v));
        auto copy = std::make_unique<HostData>(Need(Of(data)));
        vect.items.push_back(std::move(copy));
    });
}

FMX_API void FM_DataVect_Clear(fmx::DataVect* v, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_DataVect_Clear", err, [&] { Need(Of(v)).items.clear(); });
}

FMX_API const fmx::Data* FM_DataVect_At(const fmx::DataVect* v, fmx::uint32 position, FMX_ErrorRecord& err) {
    return HostEntry("FM_DataVect_At", err, static_cast<const fmx::Data*>(nullptr),
                     [&] { return Handle(&ItemAt(v, position)); });
}

FMX_API const fmx::Text* FM_DataVect_AtAsText(const fmx::DataVect* v, fmx::uint32 position, FMX_ErrorRecord& err) {
    return HostEntry("FM_DataVect_AtAsText", err, static_cast<const fmx::Text*>(nullptr),
                     [&] { return Handle(&TextOf(ItemAt(v, position))); });
}

FMX_API const fmx::FixPt* FM_DataVect_AtAsNumber(const fmx::DataVect* v, fmx::uint32 position,
                                                 FMX_ErrorRecord& err) {
    return HostEntry("FM_DataVect_AtAsNumber", err, static_cast<const fmx::FixPt*>(nullptr),
                     [&] { return Handle(&NumberOf(ItemAt(v, position))); });
}

FMX_API bool FM_DataVect_AtAsBoolean(const fmx::DataVect* v, fmx::uint32 position, FMX_ErrorRecord& err) {
    return HostEntry("FM_DataVect_AtAsBoolean", err, false, [&] { return AsBoolean(ItemAt(v, position)); });
}

FMX_API const fmx::BinaryData* FM_DataVect_AtAsBinaryData(const fmx::DataVect* v, fmx::uint32 position,
                                                          FMX_ErrorRecord& err) {
    return HostEntry("FM_DataVect_AtAsBinaryData", err, static_cast<const fmx::BinaryData*>(nullptr),
                     [&] { return Handle(&BinaryOf(ItemAt(v, position))); });
}

FMX_API const fmx::DateTime* FM_DataVect_AtAsTimeStamp(const fmx::DataVect* v, fmx::uint32 position,
                                                       FMX_ErrorRecord& err) {
    return HostEntry("FM_DataVect_AtAsTimeStamp", err, static_cast<const fmx::DateTime*>(nullptr),
                     [&] { return Handle(&StampOf(ItemAt(v, position))); });
}

FMX_API fmx::RowVect* FM_RowVect_Constructor1(FMX_ErrorRecord& err) {
    return HostEntry("FM_RowVect_Constructor1", err, static_cast<fmx::RowVect*>(nullptr),
                     [&] { return Handle(new HostRowVect); });
}

FMX_API void FM_RowVect_Delete(fmx::RowVect* rows, FMX_ErrorRecord& err) {
    HostEntryVoid("FM_RowVect_Delete", err, [&] { delete Of(rows); });
}

FMX_API fmx::uint32 FM_RowVect_Size(const fmx::RowVect* rows, FMX_ErrorRecord& err) {
    return HostEntry("FM_RowVect_Size", err, fmx::uint32(0), [&] { return fmx::uint32(Need(Of(rows)).rows.size()); });
}

FMX_API const fmx::DataVect* FM_RowVect_At(const fmx::RowVect* rows, fmx::uint32 position, FMX_ErrorRecord& err) {
    return HostEntry("FM_RowVect_At", err, static_cast<const fmx::DataVect*>(nullptr), [&] {
        const HostRowVect& table = Need(Of(rows));
        if (position >= table.rows.size()) throw HostFailure{"row past the end"};
        return Handle(table.rows[position].get());
    });
}
