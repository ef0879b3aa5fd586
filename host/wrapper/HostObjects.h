// The host's own objects behind the opaque fmx handles.
//
// A plug-in only ever holds fmx::Text*, fmx::Data* and so on; the host casts
// them to these structs.  Everything a host call answers by pointer or
// reference lives inside the owning object, so it stays valid as long as the
// object lives and is unchanged.
#ifndef QMHOST_HOST_OBJECTS_H
#define QMHOST_HOST_OBJECTS_H

#include <fmx/FMWrapper.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qmhost {
namespace host {

struct HostForms;

// A text.  A large text made by the plug-in and set as a value's text lends its units to that
// value instead of being copied (FM_Data_SetAsText): the text then reads them from the value's
// forms, and takes a copy back only when it changes, so a text set as a result and then deleted
// is never copied at all.  Read a text's units with UnitsOf, change them through OwnUnits.
struct HostText {
    std::u16string units;                   // the units, unless lent
    std::shared_ptr<const HostForms> lent;  // the forms holding them, when lent
    bool lendable = false;                  // made by FM_Text_Constructor1, not a value's own text
};

struct HostLocale {
    fmx::int32 type = fmx::kLocaleSystem;
};

struct HostFixPt {
    double value = 0;
    fmx::int32 precision = 16;
};

// Local wall-clock seconds since 0001-01-01 00:00:00.
struct HostDateTime {
    double seconds = 0;
};

struct HostQuadChar {
    std::array<char, 4> chars{{0, 0, 0, 0}};
};

struct HostStream {
    std::array<char, 4> type{{0, 0, 0, 0}};
    std::string bytes;
};

// A container: typed streams in order, duplicates allowed.
struct HostBinaryData {
    std::vector<HostStream> streams;
};

// Every form of one value.  Shared by all copies of the value and never changed once built, so
// copying a value copies no text and several threads may read it at once.  The number and
// timestamp of a text are read from it on first use (once, by whichever thread asks first), so
// a long text set and only read as text is never scanned for digits.
struct HostForms {
    HostText text;          // GetAsText
    HostBinaryData binary;  // GetBinaryData (empty unless a container)
    bool readFromText = false;
    mutable std::once_flag readOnce;
    mutable HostFixPt number;     // GetAsNumber
    mutable HostDateTime stamp;   // GetAsTimeStamp
};

inline const std::u16string& UnitsOf(const HostText& text) { return text.lent ? text.lent->text.units : text.units; }

// The text's own units, ready to change: units it lent are copied back first.
inline std::u16string& OwnUnits(HostText& text) {
    if (text.lent) {
        text.units = text.lent->text.units;
        text.lent.reset();
    }
    return text.units;
}

// One value with its native type.  Every form a plug-in may ask for is ready or made ready
// without changing what another reader sees, and references to the forms stay valid while the
// value lives unchanged.
struct HostData {
    fmx::int32 type = fmx::kDTInvalid;
    std::shared_ptr<const HostForms> forms;  // null while never set
};

struct HostDataVect {
    std::vector<std::unique_ptr<HostData>> items;
};

struct HostRowVect {
    std::vector<std::unique_ptr<HostDataVect>> rows;
};

// An evaluation environment.  The host has one current file, so an
// environment needs no state of its own beyond being a distinct object.
struct HostExprEnv {
    bool filled = false;
};

// ---- casts between the opaque handles and the host's objects ------------------

#define QMHOST_HANDLE(Fmx, Host)                                                              \
    inline Host* Of(fmx::Fmx* p) { return reinterpret_cast<Host*>(p); }                       \
    inline const Host* Of(const fmx::Fmx* p) { return reinterpret_cast<const Host*>(p); }     \
    inline fmx::Fmx* Handle(Host* p) { return reinterpret_cast<fmx::Fmx*>(p); }               \
    inline const fmx::Fmx* Handle(const Host* p) { return reinterpret_cast<const fmx::Fmx*>(p); }

QMHOST_HANDLE(Text, HostText)
QMHOST_HANDLE(Locale, HostLocale)
QMHOST_HANDLE(FixPt, HostFixPt)
QMHOST_HANDLE(DateTime, HostDateTime)
QMHOST_HANDLE(QuadChar, HostQuadChar)
QMHOST_HANDLE(BinaryData, HostBinaryData)
QMHOST_HANDLE(Data, HostData)
QMHOST_HANDLE(DataVect, HostDataVect)
QMHOST_HANDLE(RowVect, HostRowVect)
QMHOST_HANDLE(ExprEnv, HostExprEnv)

#undef QMHOST_HANDLE

}  // namespace host
}  // namespace qmhost

#endif  // QMHOST_HOST_OBJECTS_H
