// The host's value types and calls, as a plug-in sees them.
//
// The host library (libFMWrapper.so) exports the C functions declared below.
// Each one takes an error record as its last argument: the caller sets it to
// {1, 0} before the call, and the host writes kind 1 (out of memory) or
// kind 2 (any other failure) into it.  The C++ classes in namespace fmx are
// opaque handles to host objects; their members call the C functions and
// turn a reported kind into std::bad_alloc or std::exception.  The owning
// wrappers (TextUniquePtr and friends) create a host object and delete it,
// ignoring errors of the delete.
#ifndef FMX_FMWRAPPER_H
#define FMX_FMWRAPPER_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#if defined(FMX_BUILDING_HOST)
// Default visibility keeps these functions exported even when the host library is built with
// hidden symbols. C linkage gives them unmangled names, which the plug-in's references must match.
#define FMX_API extern "C" __attribute__((visibility("default")))
#else
#define FMX_API extern "C"
#endif

namespace fmx {

// unichar16 is a plain 16-bit integer and a different type from char16_t, so a u"" literal needs a
// cast before it can be passed as text.
typedef int16_t errcode;
typedef uint16_t unichar16;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;
typedef uint64_t ptrtype;

// Declared ahead because the C functions below take pointers and references to these classes, for
// which an incomplete type is enough. The class bodies come later, since their members call those
// functions.
class Text;
class Locale;
class FixPt;
class DateTime;
class QuadChar;
class BinaryData;
class Data;
class DataVect;
class RowVect;
class ExprEnv;

// An external function: id, environment, parameters, result.
typedef errcode (*ExternalFunction)(short functionId, const ExprEnv& env, const DataVect& parameters,
                                    Data& result);

// The fixed underlying type lets the constants go straight into the int32 parameters of the host
// calls.
enum : int32 { kEncodingNative = 0, kEncodingUTF8 = 1 };

// Native types of a data value.
enum : int32 {
    kDTInvalid = 0,  // never set
    kDTText = 1,
    kDTNumber = 2,
    kDTDate = 3,
    kDTTime = 4,
    kDTTimeStamp = 5,
    kDTBinary = 6,
    kDTBoolean = 7,
};

enum : int32 { kLocaleSystem = 1 };

// Position answered by Find when nothing is found; count meaning "to the end".
const uint32 kTextNotFound = 0xFFFFFFFFu;
// Has the same value as kTextNotFound. A failed Find passed on as a count therefore means
// "everything to the end", not "nothing", so compare the result with kTextNotFound before
// calculating with it.
const uint32 kTextToEnd = 0xFFFFFFFFu;

// Flags of a registered external function.
const uint32 kFunctionShown = 0xFF00;
const uint32 kFunctionHidden = 0;

enum : int32 { kErrorNone = 0, kErrorBadAlloc = 1, kErrorUnknown = 2 };

}  // namespace fmx

extern "C" {

// Filled by every host call.
struct FMX_ErrorRecord {
    int32_t version;  // 1 before the call
    int32_t kind;     // 0 before the call; kErrorBadAlloc or kErrorUnknown after a failure
};

// Host functions held in the call record.
typedef fmx::errcode (*FMX_StartScriptFunction)(const fmx::Text* fileName, const fmx::Text* scriptName,
                                                uint8_t control, const fmx::Data* parameter);
typedef fmx::errcode (*FMX_CurrentEnvFunction)(fmx::ExprEnv* env);

// Messages of the entry point.
enum : uint8_t { kFMXT_Init = 0, kFMXT_Idle = 1, kFMXT_Shutdown = 4, kFMXT_GetString = 7 };

// The host's call record, as far as a plug-in reads and writes it.
#pragma pack(push, 1)
struct FMX_ExternCallStruct {
    // The numbers on the right are byte offsets, and they hold only because of the pack(1) above.
    // Changing a field's size or place, reserved ones included, moves everything after it: 2 + 13
    // reserved bytes is what puts whichCall at 15.
    int16_t interfaceVersion;                 // 0
    uint8_t reserved1[13];                    // 2
    uint8_t whichCall;                        // 15
    uint8_t reserved2;                        // 16
    uint8_t parm1;                            // 17
    // Offset 18 isn't a multiple of 8, so this field is misaligned for a uint64_t. Read and write
    // it through the record, where the compiler knows about the packing, and not through a plain
    // uint64_t pointer.
    uint64_t parm2;                           // 18
    uint64_t parm3;                           // 26
    uint64_t reserved3;                       // 34
    uint64_t result;                          // 42
    uint64_t reserved4;                       // 50
    // Two function pointers of 8 bytes each end the record: 58 + 8 = 66 and 66 + 8 = 74.
    FMX_StartScriptFunction startScript;      // 58
    FMX_CurrentEnvFunction currentEnvironment;  // 66
};
#pragma pack(pop)

// These asserts turn a layout change into a compile error; without them the plug-in would read the
// host's record at wrong offsets. A target with 4-byte pointers fails here too, since
// currentEnvironment would then start at 62.
static_assert(offsetof(FMX_ExternCallStruct, interfaceVersion) == 0, "call record layout");
static_assert(offsetof(FMX_ExternCallStruct, whichCall) == 15, "call record layout");
static_assert(offsetof(FMX_ExternCallStruct, parm1) == 17, "call record layout");
static_assert(offsetof(FMX_ExternCallStruct, parm2) == 18, "call record layout");
static_assert(offsetof(FMX_ExternCallStruct, parm3) == 26, "call record layout");
static_assert(offsetof(FMX_ExternCallStruct, result) == 42, "call record layout");
static_assert(offsetof(FMX_ExternCallStruct, startScript) == 58, "call record layout");
static_assert(offsetof(FMX_ExternCallStruct, currentEnvironment) == 66, "call record layout");
static_assert(sizeof(FMX_ExternCallStruct) == 74, "call record layout");

// The procedure returns nothing, so an answer to the host has to travel in the record, which is
// passed by pointer for that reason.
typedef void (*FMX_ExternCallProc)(FMX_ExternCallStruct* record);

}  // extern "C"

// ---- Text --------------------------------------------------------------
FMX_API fmx::Text* FM_Text_Constructor1(FMX_ErrorRecord& err);
// The delete functions share the shape (T*, FMX_ErrorRecord&). HostDeleter takes such a function
// as a template argument, so a different signature wouldn't fit the owning wrappers.
FMX_API void FM_Text_Delete(fmx::Text* text, FMX_ErrorRecord& err);
// With no length argument the end of `s` can be told only by its terminating zero; use the
// WithLength form for a buffer that has none.
FMX_API void FM_Text_Assign(fmx::Text* text, const char* s, fmx::int32 encoding, FMX_ErrorRecord& err);
FMX_API void FM_Text_AssignWithLength(fmx::Text* text, const char* s, fmx::uint32 length, fmx::int32 encoding,
                                      FMX_ErrorRecord& err);
FMX_API void FM_Text_AssignUnicode(fmx::Text* text, const fmx::unichar16* s, FMX_ErrorRecord& err);
FMX_API void FM_Text_AssignUnicodeWithLength(fmx::Text* text, const fmx::unichar16* s, fmx::uint32 length,
                                             FMX_ErrorRecord& err);
// wchar_t is 4 bytes on Linux while unichar16 is 2, so a wide string can't be passed to the
// Unicode functions by casting the pointer.
FMX_API void FM_Text_AssignWide(fmx::Text* text, const wchar_t* s, FMX_ErrorRecord& err);
FMX_API fmx::uint32 FM_Text_GetSize(const fmx::Text* text, FMX_ErrorRecord& err);
// Copies `count` UTF-16 units from `position` (clipped to the text) into `buffer`.
FMX_API void FM_Text_GetUnicode(const fmx::Text* text, fmx::unichar16* buffer, fmx::uint32 position,
                                fmx::uint32 count, FMX_ErrorRecord& err);
// Copies the units [position, position + count) in `encoding` into `buffer`, never more than
// `bufferSize` bytes and never a partial character; adds a 0 byte when room is left.
// Answers the number of bytes written, the 0 byte not counted; with a null buffer, the number of
// bytes the units need.
FMX_API fmx::uint32 FM_Text_GetBytes(const fmx::Text* text, char* buffer, fmx::uint32 bufferSize,
                                     fmx::uint32 position, fmx::uint32 count, fmx::int32 encoding,
                                     FMX_ErrorRecord& err);
// `position` and `count` choose the part of `other` that is taken, not a place in `text`.
FMX_API void FM_Text_SetText(fmx::Text* text, const fmx::Text* other, fmx::uint32 position, fmx::uint32 count,
                             FMX_ErrorRecord& err);
FMX_API void FM_Text_AppendText(fmx::Text* text, const fmx::Text* other, fmx::uint32 position,
                                fmx::uint32 count, FMX_ErrorRecord& err);
FMX_API void FM_Text_DeleteText(fmx::Text* text, fmx::uint32 position, fmx::uint32 count, FMX_ErrorRecord& err);
// The answer is a position in `text`, or kTextNotFound; a missing match is not an error and leaves
// `err` alone.
FMX_API fmx::uint32 FM_Text_Find(const fmx::Text* text, const fmx::Text* other, fmx::uint32 position,
                                 FMX_ErrorRecord& err);
FMX_API fmx::uint32 FM_Text_FindIgnoringCase(const fmx::Text* text, const fmx::Text* other,
                                             fmx::uint32 position, FMX_ErrorRecord& err);

// ---- Locale ------------------------------------------------------------
FMX_API fmx::Locale* FM_Locale_Constructor1(fmx::int32 type, FMX_ErrorRecord& err);
FMX_API void FM_Locale_Delete(fmx::Locale* locale, FMX_ErrorRecord& err);

// ---- FixPt (a double with a precision) ---------------------------------
FMX_API fmx::FixPt* FM_FixPt_Constructor1(fmx::int32 value, fmx::int32 precision, FMX_ErrorRecord& err);
FMX_API void FM_FixPt_Delete(fmx::FixPt* fixpt, FMX_ErrorRecord& err);
FMX_API void FM_FixPt_AssignInt(fmx::FixPt* fixpt, fmx::int32 value, FMX_ErrorRecord& err);
// The way in for fractions and for whole numbers beyond 32 bits, which FM_FixPt_AssignInt can't
// take.
FMX_API void FM_FixPt_AssignDouble(fmx::FixPt* fixpt, double value, FMX_ErrorRecord& err);
FMX_API void FM_FixPt_AssignFixPt(fmx::FixPt* fixpt, const fmx::FixPt* other, FMX_ErrorRecord& err);
// Truncates toward zero and saturates at the 32-bit limits.
FMX_API fmx::int32 FM_FixPt_AsLong(const fmx::FixPt* fixpt, FMX_ErrorRecord& err);
// Returns a double in spite of its name, so use it where FM_FixPt_AsLong would cut a fraction or
// hit its limits.
FMX_API double FM_FixPt_AsFloat(const fmx::FixPt* fixpt, FMX_ErrorRecord& err);
FMX_API bool FM_FixPt_AsBool(const fmx::FixPt* fixpt, FMX_ErrorRecord& err);
FMX_API fmx::int32 FM_FixPt_GetPrecision(const fmx::FixPt* fixpt, FMX_ErrorRecord& err);

// ---- DateTime (local wall-clock seconds since 0001-01-01) ---------------
FMX_API fmx::DateTime* FM_DateTime_Constructor1(FMX_ErrorRecord& err);
FMX_API void FM_DateTime_Delete(fmx::DateTime* dt, FMX_ErrorRecord& err);
// Writes into a FixPt the caller has already created. The count starts at year 1, not 1970:
// 1970-01-01 00:00:00 is 719,162 days of 86,400 seconds, or 62,135,596,800. That is beyond 32
// bits, so read it with FM_FixPt_AsFloat; FM_FixPt_AsLong would stop at 2,147,483,647.
FMX_API void FM_DateTime_GetSecondsSinceEpoch(const fmx::DateTime* dt, fmx::FixPt* out, FMX_ErrorRecord& err);
// Expects the same year 1 count. A Unix time needs 62,135,596,800 added, and also the local offset
// from UTC, because the value is wall-clock time.
FMX_API void FM_DateTime_SetSecondsSinceEpoch(fmx::DateTime* dt, const fmx::FixPt* seconds, FMX_ErrorRecord& err);

// ---- QuadChar (a four-character code) ----------------------------------
FMX_API fmx::QuadChar* FM_QuadChar_Constructor1(FMX_ErrorRecord& err);
FMX_API fmx::QuadChar* FM_QuadChar_Constructor2(char c0, char c1, char c2, char c3, FMX_ErrorRecord& err);
FMX_API fmx::QuadChar* FM_QuadChar_Constructor3(const fmx::QuadChar* other, FMX_ErrorRecord& err);
FMX_API void FM_QuadChar_Delete(fmx::QuadChar* q, FMX_ErrorRecord& err);
FMX_API fmx::QuadChar* FM_QuadChar_operatorAS(fmx::QuadChar* q, const fmx::QuadChar* other, FMX_ErrorRecord& err);
// Answers the character as an unsigned byte, so values above 127 don't turn negative as they can
// with a signed char.
FMX_API uint8_t FM_QuadChar_operatorAR(const fmx::QuadChar* q, int index, FMX_ErrorRecord& err);
FMX_API bool FM_QuadChar_operatorEQ(const fmx::QuadChar* q, const fmx::QuadChar* other, FMX_ErrorRecord& err);

// ---- BinaryData (a container: typed streams) ----------------------------
FMX_API fmx::BinaryData* FM_BinaryData_Constructor1(FMX_ErrorRecord& err);
FMX_API fmx::BinaryData* FM_BinaryData_Constructor2(const fmx::BinaryData* other, FMX_ErrorRecord& err);
// Built by the host from a file's name and bytes: FNAM, one stream typed from the bytes' magic, and
// SIZE for images.
FMX_API fmx::BinaryData* FM_BinaryData_Constructor3(const fmx::Text* name, fmx::uint32 amount, const char* buffer,
                                                   FMX_ErrorRecord& err);
FMX_API void FM_BinaryData_Delete(fmx::BinaryData* bd, FMX_ErrorRecord& err);
FMX_API void FM_BinaryData_operatorAS(fmx::BinaryData* bd, const fmx::BinaryData* other, FMX_ErrorRecord& err);
FMX_API fmx::int32 FM_BinaryData_GetCount(const fmx::BinaryData* bd, FMX_ErrorRecord& err);
// The index of the first stream of that type, or -1.
FMX_API fmx::int32 FM_BinaryData_GetIndex(const fmx::BinaryData* bd, const fmx::QuadChar* type, FMX_ErrorRecord& err);
// `out` must be an existing QuadChar; the host overwrites it with the type of the stream at
// `index`.
FMX_API void FM_BinaryData_GetType(const fmx::BinaryData* bd, fmx::int32 index, fmx::QuadChar* out,
                                   FMX_ErrorRecord& err);
// Takes a stream index, so a -1 from FM_BinaryData_GetIndex has to be ruled out first.
FMX_API fmx::uint32 FM_BinaryData_GetSize(const fmx::BinaryData* bd, fmx::int32 index, FMX_ErrorRecord& err);
// Copies `amount` bytes from `offset`; a range past the stream's end copies nothing and answers non-zero.
FMX_API fmx::errcode FM_BinaryData_GetData(const fmx::BinaryData* bd, fmx::int32 index, fmx::uint32 offset,
                                           fmx::uint32 amount, void* buffer, FMX_ErrorRecord& err);
// Failure can show in two places, the returned code and `err`. The C++ view throws for `err` alone
// and hands the code back, so callers still have to look at it.
FMX_API fmx::errcode FM_BinaryData_Add(fmx::BinaryData* bd, const fmx::QuadChar* type, fmx::uint32 amount,
                                       const void* buffer, FMX_ErrorRecord& err);
FMX_API bool FM_BinaryData_Remove(fmx::BinaryData* bd, const fmx::QuadChar* type, FMX_ErrorRecord& err);
FMX_API void FM_BinaryData_RemoveAll(fmx::BinaryData* bd, FMX_ErrorRecord& err);
// FNAM holds "file:" + name; GetFNAMData answers the stored text.
FMX_API fmx::errcode FM_BinaryData_AddFNAMData(fmx::BinaryData* bd, const fmx::Text* name, FMX_ErrorRecord& err);
// A name stored as "a.pdf" is answered as "file:a.pdf"; a caller that wants the bare name drops
// the first five characters.
FMX_API fmx::errcode FM_BinaryData_GetFNAMData(const fmx::BinaryData* bd, fmx::Text* out, FMX_ErrorRecord& err);
// Width and height are 16-bit, so 32,767 is the largest value that fits. Bigger pixel sizes must
// be dealt with before the call, or the conversion changes them.
FMX_API fmx::errcode FM_BinaryData_AddSIZEData(fmx::BinaryData* bd, fmx::int16 width, fmx::int16 height,
                                               FMX_ErrorRecord& err);
FMX_API fmx::errcode FM_BinaryData_GetSIZEData(const fmx::BinaryData* bd, fmx::int16* width, fmx::int16* height,
                                               FMX_ErrorRecord& err);

// ---- Data (one value with a native type) --------------------------------
FMX_API fmx::Data* FM_Data_Constructor1(FMX_ErrorRecord& err);
FMX_API void FM_Data_Delete(fmx::Data* data, FMX_ErrorRecord& err);
FMX_API bool FM_Data_IsEmpty(const fmx::Data* data, FMX_ErrorRecord& err);
FMX_API fmx::int32 FM_Data_GetNativeType(const fmx::Data* data, FMX_ErrorRecord& err);
// Answers a const pointer to an object that stays the host's. The C++ view passes it on as a
// reference and never wraps it for deletion; the same goes for the other pointer getters of Data,
// DataVect and RowVect.
FMX_API const fmx::Text* FM_Data_GetAsText(const fmx::Data* data, FMX_ErrorRecord& err);
FMX_API const fmx::FixPt* FM_Data_GetAsNumber(const fmx::Data* data, FMX_ErrorRecord& err);
FMX_API const fmx::DateTime* FM_Data_GetAsTimeStamp(const fmx::Data* data, FMX_ErrorRecord& err);
FMX_API bool FM_Data_GetAsBoolean(const fmx::Data* data, FMX_ErrorRecord& err);
FMX_API const fmx::BinaryData* FM_Data_GetBinaryData(const fmx::Data* data, FMX_ErrorRecord& err);
// `nativeType` takes one of the kDT constants; the C++ view fills in kDTText unless told
// otherwise.
FMX_API fmx::errcode FM_Data_SetAsText(fmx::Data* data, const fmx::Text* text, const fmx::Locale* locale,
                                       fmx::int32 nativeType, FMX_ErrorRecord& err);
FMX_API fmx::errcode FM_Data_SetAsNumber(fmx::Data* data, const fmx::FixPt* number, fmx::int32 nativeType,
                                         FMX_ErrorRecord& err);
FMX_API fmx::errcode FM_Data_SetAsTimeStamp(fmx::Data* data, const fmx::DateTime* dt, fmx::int32 nativeType,
                                            FMX_ErrorRecord& err);
FMX_API fmx::errcode FM_Data_SetBinaryData(fmx::Data* data, const fmx::BinaryData* bd, bool forceBinary,
                                           FMX_ErrorRecord& err);
FMX_API void FM_Data_AssignData(fmx::Data* data, const fmx::Data* other, FMX_ErrorRecord& err);
FMX_API void FM_Data_Clear(fmx::Data* data, FMX_ErrorRecord& err);

// ---- DataVect (the parameters, or one row) -------------------------------
FMX_API fmx::DataVect* FM_DataVect_Constructor1(FMX_ErrorRecord& err);
FMX_API void FM_DataVect_Delete(fmx::DataVect* v, FMX_ErrorRecord& err);
FMX_API fmx::uint32 FM_DataVect_Size(const fmx::DataVect* v, FMX_ErrorRecord& err);
FMX_API void FM_DataVect_PushBack(fmx::DataVect* v, const fmx::Data* data, FMX_ErrorRecord& err);
FMX_API void FM_DataVect_Clear(fmx::DataVect* v, FMX_ErrorRecord& err);
// Positions are 0-based; a position past the end reports kErrorUnknown.
FMX_API const fmx::Data* FM_DataVect_At(const fmx::DataVect* v, fmx::uint32 position, FMX_ErrorRecord& err);
// The AtAs functions join FM_DataVect_At and the matching FM_Data getter in one call, so a single
// error record covers both a bad position and a failed conversion.
FMX_API const fmx::Text* FM_DataVect_AtAsText(const fmx::DataVect* v, fmx::uint32 position, FMX_ErrorRecord& err);
FMX_API const fmx::FixPt* FM_DataVect_AtAsNumber(const fmx::DataVect* v, fmx::uint32 position,
                                                 FMX_ErrorRecord& err);
FMX_API bool FM_DataVect_AtAsBoolean(const fmx::DataVect* v, fmx::uint32 position, FMX_ErrorRecord& err);
FMX_API const fmx::BinaryData* FM_DataVect_AtAsBinaryData(const fmx::DataVect* v, fmx::uint32 position,
                                                          FMX_ErrorRecord& err);
FMX_API const fmx::DateTime* FM_DataVect_AtAsTimeStamp(const fmx::DataVect* v, fmx::uint32 position,
                                                       FMX_ErrorRecord& err);

// ---- RowVect (rows of an SQL result) ------------------------------------
FMX_API fmx::RowVect* FM_RowVect_Constructor1(FMX_ErrorRecord& err);
FMX_API void FM_RowVect_Delete(fmx::RowVect* rows, FMX_ErrorRecord& err);
FMX_API fmx::uint32 FM_RowVect_Size(const fmx::RowVect* rows, FMX_ErrorRecord& err);
// A row is itself a DataVect, so one cell takes two steps: the row by its position here, then the
// column by its position in that row.
FMX_API const fmx::DataVect* FM_RowVect_At(const fmx::RowVect* rows, fmx::uint32 position, FMX_ErrorRecord& err);

// ---- ExprEnv (the evaluation environment) --------------------------------
FMX_API fmx::ExprEnv* FM_ExprEnv_Constructor1(FMX_ErrorRecord& err);
FMX_API void FM_ExprEnv_Delete(fmx::ExprEnv* env, FMX_ErrorRecord& err);
// The value goes into `result`, while the returned code tells how the evaluation went. That code
// is separate from `err`, which tells whether the host call itself failed.
FMX_API fmx::errcode FM_ExprEnv_Evaluate(const fmx::ExprEnv* env, const fmx::Text* expression, fmx::Data* result,
                                         FMX_ErrorRecord& err);
// 1005 answers the current file's name.
FMX_API fmx::errcode FM_ExprEnv_EvaluateGetFunction(const fmx::ExprEnv* env, fmx::int16 function, fmx::Data* result,
                                                    FMX_ErrorRecord& err);
// Values for the statement travel in `parameters`, apart from its text, so they needn't be quoted
// into the SQL.
FMX_API fmx::errcode FM_ExprEnv_ExecuteFileSQL(const fmx::ExprEnv* env, const fmx::Text* statement,
                                               const fmx::Text* fileName, const fmx::DataVect* parameters,
                                               fmx::RowVect* result, FMX_ErrorRecord& err);
// Gives the whole result as a single value instead of rows. Each separator is one 16-bit unit, so
// a separator of several characters isn't possible.
FMX_API fmx::errcode FM_ExprEnv_ExecuteFileSQLTextResult(const fmx::ExprEnv* env, const fmx::Text* statement,
                                                         const fmx::Text* fileName,
                                                         const fmx::DataVect* parameters, fmx::Data* result,
                                                         fmx::uint16 columnSeparator, fmx::uint16 rowSeparator,
                                                         FMX_ErrorRecord& err);
FMX_API fmx::ptrtype FM_ExprEnv_SessionID(const fmx::ExprEnv* env, FMX_ErrorRecord& err);
FMX_API fmx::ptrtype FM_ExprEnv_FileID(const fmx::ExprEnv* env, FMX_ErrorRecord& err);
FMX_API fmx::errcode FM_ExprEnv_RegisterExternalFunction(const fmx::QuadChar* pluginId, fmx::int16 functionId,
                                                         const fmx::Text* name, const fmx::Text* prototype,
                                                         fmx::int16 minArgs, fmx::int16 maxArgs, fmx::uint32 flags,
                                                         fmx::ExternalFunction function, FMX_ErrorRecord& err);
// Differs from the plain form in the `description`, which sits between the prototype and the
// argument counts.
FMX_API fmx::errcode FM_ExprEnv_RegisterExternalFunctionEx(const fmx::QuadChar* pluginId, fmx::int16 functionId,
                                                           const fmx::Text* name, const fmx::Text* prototype,
                                                           const fmx::Text* description, fmx::int16 minArgs,
                                                           fmx::int16 maxArgs, fmx::uint32 flags,
                                                           fmx::ExternalFunction function, FMX_ErrorRecord& err);
// Takes the same plug-in id and function id as the registration, so those two must still be known
// when the plug-in shuts down.
FMX_API fmx::errcode FM_ExprEnv_UnRegisterExternalFunction(const fmx::QuadChar* pluginId, fmx::int16 functionId,
                                                           FMX_ErrorRecord& err);
// A script step uses the same callback type as a function, but has a `definition` in place of the
// prototype and no argument counts.
FMX_API fmx::errcode FM_ExprEnv_RegisterScriptStep(const fmx::QuadChar* pluginId, fmx::int16 scriptStepId,
                                                   const fmx::Text* name, const fmx::Text* definition,
                                                   const fmx::Text* description, fmx::uint32 flags,
                                                   fmx::ExternalFunction function, FMX_ErrorRecord& err);
FMX_API fmx::errcode FM_ExprEnv_UnRegisterScriptStep(const fmx::QuadChar* pluginId, fmx::int16 scriptStepId,
                                                     FMX_ErrorRecord& err);

// ---- C++ view ------------------------------------------------------------
namespace fmx {

// One error record per call; Check turns the reported kind into an exception.
struct ErrorGuard {
    // Starts as {1, 0}, the version and "no failure" that the host expects before a call.
    FMX_ErrorRecord record{1, 0};
    // Lets a guard be passed directly wherever a host function wants its error record.
    operator FMX_ErrorRecord&() { return record; }
    // A separate step and not the destructor's work, because destructors are noexcept by default
    // and a throw from one would end the process.
    void Check() const {
        if (record.kind == kErrorBadAlloc) throw std::bad_alloc();
        // Any kind other than 0 and 1 ends up here, values beyond kErrorUnknown included. The
        // exception carries no details, so callers can only tell "out of memory" from "something
        // else".
        if (record.kind != kErrorNone) throw std::exception();
    }
};

// Calls a host function with a fresh error record and checks it afterwards.
template <class F>
inline auto HostCall(F&& f) -> decltype(f(std::declval<FMX_ErrorRecord&>())) {
    ErrorGuard guard;
    // A void result can't be stored in a variable, so calls without a result need their own
    // branch. It is chosen at compile time, and the other branch isn't instantiated.
    if constexpr (std::is_void_v<decltype(f(guard.record))>) {
        f(guard.record);
        guard.Check();
    } else {
        // The value is held until Check has passed, so the result of a failed call never reaches
        // the caller. An errcode is returned like any other value; a non-zero one doesn't throw.
        auto value = f(guard.record);
        guard.Check();
        return value;
    }
}

// Host objects are never made, copied or destroyed by the plug-in directly.
#define FMX_OPAQUE(Name)              \
    Name() = delete;                  \
    ~Name() = delete;                 \
    Name(const Name&) = delete;       \
    Name& operator=(const Name&) = delete

// A view without data members: `this` is the host's own pointer, passed straight back to the C
// functions. Objects are therefore reached through references from the host or through
// TextUniquePtr, never declared as variables.
class Text {
   public:
    // The deleted destructor also makes a plain `delete` of a host object fail to compile, which
    // leaves the FM_..._Delete functions as the way to free one. The macro has no final semicolon,
    // so the one here completes it.
    FMX_OPAQUE(Text);
    // The default encoding is kEncodingNative, while GetBytes defaults to kEncodingUTF8. Code that
    // holds UTF-8 should pass kEncodingUTF8 here, or a round trip on the defaults uses two
    // different encodings.
    void Assign(const char* s, int32 encoding = kEncodingNative) {
        HostCall([&](FMX_ErrorRecord& e) { FM_Text_Assign(this, s, encoding, e); });
    }
    // The length is 32-bit; a larger size_t is shortened by the implicit conversion, so big
    // buffers need a check before the call.
    void AssignWithLength(const char* s, uint32 length, int32 encoding = kEncodingNative) {
        HostCall([&](FMX_ErrorRecord& e) { FM_Text_AssignWithLength(this, s, length, encoding, e); });
    }
    void AssignUnicode(const unichar16* s) {
        HostCall([&](FMX_ErrorRecord& e) { FM_Text_AssignUnicode(this, s, e); });
    }
    void AssignUnicodeWithLength(const unichar16* s, uint32 length) {
        HostCall([&](FMX_ErrorRecord& e) { FM_Text_AssignUnicodeWithLength(this, s, length, e); });
    }
    void AssignWide(const wchar_t* s) {
        HostCall([&](FMX_ErrorRecord& e) { FM_Text_AssignWide(this, s, e); });
    }
    uint32 GetSize() const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_Text_GetSize(this, e); });
    }
    // Takes no buffer size and answers no count, unlike GetBytes. The buffer must have room for
    // `count` units, and since the host clips the range to the text, the caller has to work out
    // from GetSize how many units really arrived.
    void GetUnicode(unichar16* buffer, uint32 position, uint32 count) const {
        HostCall([&](FMX_ErrorRecord& e) { FM_Text_GetUnicode(this, buffer, position, count, e); });
    }
    // Usually called twice: with a null buffer to learn the size, then with a buffer of that size.
    // The terminating zero needs one byte more. For "é" the first call answers 2 in UTF-8; a
    // 1-byte buffer would get nothing, as characters aren't split, and a 2-byte one gets the
    // letter without a zero.
    uint32 GetBytes(char* buffer, uint32 bufferSize, uint32 position = 0, uint32 count = kTextToEnd,
                    int32 encoding = kEncodingUTF8) const {
        return HostCall([&](FMX_ErrorRecord& e) {
            return FM_Text_GetBytes(this, buffer, bufferSize, position, count, encoding, e);
        });
    }
    // Replaces the content. It stands in for the deleted assignment operator, and with the default
    // arguments it copies all of `other`.
    void SetText(const Text& other, uint32 position = 0, uint32 count = kTextToEnd) {
        HostCall([&](FMX_ErrorRecord& e) { FM_Text_SetText(this, &other, position, count, e); });
    }
    void AppendText(const Text& other, uint32 position = 0, uint32 count = kTextToEnd) {
        HostCall([&](FMX_ErrorRecord& e) { FM_Text_AppendText(this, &other, position, count, e); });
    }
    // `position` has no default, so emptying a text has to be written out as DeleteText(0).
    void DeleteText(uint32 position, uint32 count = kTextToEnd) {
        HostCall([&](FMX_ErrorRecord& e) { FM_Text_DeleteText(this, position, count, e); });
    }
    // To go through all matches, continue at the found position plus the size of `other`; starting
    // again at the found position gives the same match. Stop at kTextNotFound before adding to it,
    // since the sum would wrap around.
    uint32 Find(const Text& other, uint32 position = 0) const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_Text_Find(this, &other, position, e); });
    }
    uint32 FindIgnoringCase(const Text& other, uint32 position = 0) const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_Text_FindIgnoringCase(this, &other, position, e); });
    }
};

// Has no operations of its own; it exists to be passed to Data::SetAsText.
class Locale {
   public:
    FMX_OPAQUE(Locale);
};

// The number type for values going into and out of Data, and also the carrier for DateTime's
// seconds.
class FixPt {
   public:
    FMX_OPAQUE(FixPt);
    void AssignInt(int32 value) {
        HostCall([&](FMX_ErrorRecord& e) { FM_FixPt_AssignInt(this, value, e); });
    }
    void AssignDouble(double value) {
        HostCall([&](FMX_ErrorRecord& e) { FM_FixPt_AssignDouble(this, value, e); });
    }
    void AssignFixPt(const FixPt& other) {
        HostCall([&](FMX_ErrorRecord& e) { FM_FixPt_AssignFixPt(this, &other, e); });
    }
    // With truncation, 2.7 gives 2 and -2.7 gives -2; 3,000,000,000 gives 2,147,483,647. A result
    // at either limit may thus stand for a larger number.
    int32 AsLong() const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_FixPt_AsLong(this, e); });
    }
    double AsFloat() const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_FixPt_AsFloat(this, e); });
    }
    bool AsBool() const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_FixPt_AsBool(this, e); });
    }
    int32 GetPrecision() const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_FixPt_GetPrecision(this, e); });
    }
};

// Offers no calendar fields, just a count of seconds, so years, months and days have to be
// calculated from that number.
class DateTime {
   public:
    FMX_OPAQUE(DateTime);
    // `out` is overwritten. Read it with AsFloat: present-day values are above 62 billion and
    // would saturate in AsLong. A double holds whole seconds of that size exactly.
    void GetSecondsSinceEpoch(FixPt& out) const {
        HostCall([&](FMX_ErrorRecord& e) { FM_DateTime_GetSecondsSinceEpoch(this, &out, e); });
    }
    void SetSecondsSinceEpoch(const FixPt& seconds) {
        HostCall([&](FMX_ErrorRecord& e) { FM_DateTime_SetSecondsSinceEpoch(this, &seconds, e); });
    }
};

// Names the type of a container stream, and the plug-in in the registration calls.
class QuadChar {
   public:
    FMX_OPAQUE(QuadChar);
    // A named method, because FMX_OPAQUE deletes operator=. The pointer answered by the host
    // function is dropped, as *this is already the object to return.
    QuadChar& Assign(const QuadChar& other) {
        HostCall([&](FMX_ErrorRecord& e) { FM_QuadChar_operatorAS(this, &other, e); });
        return *this;
    }
    uint8_t operator[](int index) const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_QuadChar_operatorAR(this, index, e); });
    }
    // Compares the codes, so it needs the objects. With two QuadCharUniquePtr values, write *a ==
    // *b; a == b compares the pointers and is false for two separately created objects with the
    // same code.
    bool operator==(const QuadChar& other) const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_QuadChar_operatorEQ(this, &other, e); });
    }
    // Defined through ==, so the two can't drift apart.
    bool operator!=(const QuadChar& other) const { return !(*this == other); }
};

// A container's streams are found by type and then handled by index. The usual read is GetIndex, a
// test for -1, GetSize to allocate the buffer, and GetData to fill it.
class BinaryData {
   public:
    FMX_OPAQUE(BinaryData);
    void Assign(const BinaryData& other) {
        HostCall([&](FMX_ErrorRecord& e) { FM_BinaryData_operatorAS(this, &other, e); });
    }
    int32 GetCount() const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_BinaryData_GetCount(this, e); });
    }
    // A missing stream is an ordinary answer of -1, not an exception. With several streams of one
    // type this reaches the first; the others can be found by walking 0 to GetCount() - 1 with
    // GetType.
    int32 GetIndex(const QuadChar& type) const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_BinaryData_GetIndex(this, &type, e); });
    }
    void GetType(int32 index, QuadChar& out) const {
        HostCall([&](FMX_ErrorRecord& e) { FM_BinaryData_GetType(this, index, &out, e); });
    }
    uint32 GetSize(int32 index) const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_BinaryData_GetSize(this, index, e); });
    }
    // A bad range shows in the returned code, not as an exception. For a stream of 10 bytes,
    // offset 8 with amount 4 reaches 12, so nothing is copied, not even the last two bytes.
    // Reading in pieces means shortening the final piece to what is left.
    errcode GetData(int32 index, uint32 offset, uint32 amount, void* buffer) const {
        return HostCall(
            [&](FMX_ErrorRecord& e) { return FM_BinaryData_GetData(this, index, offset, amount, buffer, e); });
    }
    // `amount` is 32-bit, so one call can't add more than 4,294,967,295 bytes; a larger size_t
    // would be shortened on the way in.
    errcode Add(const QuadChar& type, uint32 amount, const void* buffer) {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_BinaryData_Add(this, &type, amount, buffer, e); });
    }
    bool Remove(const QuadChar& type) {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_BinaryData_Remove(this, &type, e); });
    }
    void RemoveAll() {
        HostCall([&](FMX_ErrorRecord& e) { FM_BinaryData_RemoveAll(this, e); });
    }
    // Pass the bare name. The host puts "file:" in front, so handing it a text from GetFNAMData
    // would store the prefix twice.
    errcode AddFNAMData(const Text& name) {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_BinaryData_AddFNAMData(this, &name, e); });
    }
    errcode GetFNAMData(Text& out) const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_BinaryData_GetFNAMData(this, &out, e); });
    }
    errcode AddSIZEData(int16 width, int16 height) {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_BinaryData_AddSIZEData(this, width, height, e); });
    }
    // Both values come back through the references and the returned code tells whether they count,
    // so test it before using them.
    errcode GetSIZEData(int16& width, int16& height) const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_BinaryData_GetSIZEData(this, &width, &height, e); });
    }
};

// Holds one value together with its native type. The getters answer it in the form asked for,
// while the setters store a value and say which kDT type it has.
class Data {
   public:
    FMX_OPAQUE(Data);
    bool IsEmpty() const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_Data_IsEmpty(this, e); });
    }
    // Answers one of the kDT constants, which lets a caller pick the fitting getter, for instance
    // GetBinaryData for kDTBinary.
    int32 GetNativeType() const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_Data_GetNativeType(this, e); });
    }
    // The pointer is followed after HostCall has checked the error record, so a reported failure
    // throws before the dereference. The reference gives no ownership; to keep the text, copy it
    // into a TextUniquePtr with SetText.
    const Text& GetAsText() const {
        return *HostCall([&](FMX_ErrorRecord& e) { return FM_Data_GetAsText(this, e); });
    }
    const FixPt& GetAsNumber() const {
        return *HostCall([&](FMX_ErrorRecord& e) { return FM_Data_GetAsNumber(this, e); });
    }
    const DateTime& GetAsTimeStamp() const {
        return *HostCall([&](FMX_ErrorRecord& e) { return FM_Data_GetAsTimeStamp(this, e); });
    }
    bool GetAsBoolean() const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_Data_GetAsBoolean(this, e); });
    }
    const BinaryData& GetBinaryData() const {
        return *HostCall([&](FMX_ErrorRecord& e) { return FM_Data_GetBinaryData(this, e); });
    }
    // Text is the one kind of value that needs a Locale to be stored; a default LocaleUniquePtr
    // provides the system one.
    errcode SetAsText(const Text& text, const Locale& locale, int32 nativeType = kDTText) {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_Data_SetAsText(this, &text, &locale, nativeType, e); });
    }
    errcode SetAsNumber(const FixPt& number, int32 nativeType = kDTNumber) {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_Data_SetAsNumber(this, &number, nativeType, e); });
    }
    errcode SetAsTimeStamp(const DateTime& dt, int32 nativeType = kDTTimeStamp) {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_Data_SetAsTimeStamp(this, &dt, nativeType, e); });
    }
    // forceBinary is on unless the caller turns it off, unlike in the C function, where it has to
    // be given.
    errcode SetBinaryData(const BinaryData& bd, bool forceBinary = true) {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_Data_SetBinaryData(this, &bd, forceBinary, e); });
    }
    // Takes over the value of `other`; the replacement for the deleted operator=.
    void AssignData(const Data& other) {
        HostCall([&](FMX_ErrorRecord& e) { FM_Data_AssignData(this, &other, e); });
    }
    void Clear() {
        HostCall([&](FMX_ErrorRecord& e) { FM_Data_Clear(this, e); });
    }
};

// A list of Data values used in three roles: the parameters of an external function, the values
// for an SQL statement, and one row of a result.
class DataVect {
   public:
    FMX_OPAQUE(DataVect);
    uint32 Size() const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_DataVect_Size(this, e); });
    }
    // Takes a Data, so a plain number or text must first be put into one, for example a
    // DataUniquePtr.
    void PushBack(const Data& data) {
        HostCall([&](FMX_ErrorRecord& e) { FM_DataVect_PushBack(this, &data, e); });
    }
    void Clear() {
        HostCall([&](FMX_ErrorRecord& e) { FM_DataVect_Clear(this, e); });
    }
    // A position past the end throws std::exception, through kErrorUnknown. Optional parameters
    // therefore need a test first: the third one exists only if Size() > 2.
    const Data& At(uint32 position) const {
        return *HostCall([&](FMX_ErrorRecord& e) { return FM_DataVect_At(this, position, e); });
    }
    // Reads the value at `position` as text in one host call. As with At, the reference belongs to
    // the host, and a missing position throws.
    const Text& AtAsText(uint32 position) const {
        return *HostCall([&](FMX_ErrorRecord& e) { return FM_DataVect_AtAsText(this, position, e); });
    }
    const FixPt& AtAsNumber(uint32 position) const {
        return *HostCall([&](FMX_ErrorRecord& e) { return FM_DataVect_AtAsNumber(this, position, e); });
    }
    bool AtAsBoolean(uint32 position) const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_DataVect_AtAsBoolean(this, position, e); });
    }
    const BinaryData& AtAsBinaryData(uint32 position) const {
        return *HostCall([&](FMX_ErrorRecord& e) { return FM_DataVect_AtAsBinaryData(this, position, e); });
    }
    const DateTime& AtAsTimeStamp(uint32 position) const {
        return *HostCall([&](FMX_ErrorRecord& e) { return FM_DataVect_AtAsTimeStamp(this, position, e); });
    }
};

// Can be read but not filled from here; ExprEnv::ExecuteFileSQL is the member that takes one to
// put rows into.
class RowVect {
   public:
    FMX_OPAQUE(RowVect);
    uint32 Size() const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_RowVect_Size(this, e); });
    }
    const DataVect& At(uint32 position) const {
        return *HostCall([&](FMX_ErrorRecord& e) { return FM_RowVect_At(this, position, e); });
    }
};

// The way back into the host during a call: calculations, SQL and ids. These members are const
// because an ExternalFunction receives its environment as a const reference.
class ExprEnv {
   public:
    FMX_OPAQUE(ExprEnv);
    // An expression that fails can show as a non-zero code without an exception, so look at the
    // code before using `result`.
    errcode Evaluate(const Text& expression, Data& result) const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_ExprEnv_Evaluate(this, &expression, &result, e); });
    }
    errcode EvaluateGetFunction(int16 function, Data& result) const {
        return HostCall(
            [&](FMX_ErrorRecord& e) { return FM_ExprEnv_EvaluateGetFunction(this, function, &result, e); });
    }
    // Pass an empty DataVect when the statement has no values to fill in; the reference leaves no
    // way to pass none.
    errcode ExecuteFileSQL(const Text& statement, const Text& fileName, const DataVect& parameters,
                           RowVect& result) const {
        return HostCall([&](FMX_ErrorRecord& e) {
            return FM_ExprEnv_ExecuteFileSQL(this, &statement, &fileName, &parameters, &result, e);
        });
    }
    // For callers that want a finished text, such as ',' between columns and '\n' between rows.
    // Use ExecuteFileSQL when values can contain the separators or when their types matter.
    errcode ExecuteFileSQLTextResult(const Text& statement, const Text& fileName, const DataVect& parameters,
                                     Data& result, uint16 columnSeparator, uint16 rowSeparator) const {
        return HostCall([&](FMX_ErrorRecord& e) {
            return FM_ExprEnv_ExecuteFileSQLTextResult(this, &statement, &fileName, &parameters, &result,
                                                       columnSeparator, rowSeparator, e);
        });
    }
    ptrtype SessionID() const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_ExprEnv_SessionID(this, e); });
    }
    ptrtype FileID() const {
        return HostCall([&](FMX_ErrorRecord& e) { return FM_ExprEnv_FileID(this, e); });
    }
    // Static, since registering needs no environment: the host function takes the plug-in's id
    // instead. Parameters go in by reference and are turned into the pointers the C interface
    // wants.
    static errcode RegisterExternalFunction(const QuadChar& pluginId, int16 functionId, const Text& name,
                                            const Text& prototype, int16 minArgs, int16 maxArgs, uint32 flags,
                                            ExternalFunction function) {
        return HostCall([&](FMX_ErrorRecord& e) {
            return FM_ExprEnv_RegisterExternalFunction(&pluginId, functionId, &name, &prototype, minArgs, maxArgs,
                                                       flags, function, e);
        });
    }
    static errcode RegisterExternalFunctionEx(const QuadChar& pluginId, int16 functionId, const Text& name,
                                              const Text& prototype, const Text& description, int16 minArgs,
                                              int16 maxArgs, uint32 flags, ExternalFunction function) {
        return HostCall([&](FMX_ErrorRecord& e) {
            return FM_ExprEnv_RegisterExternalFunctionEx(&pluginId, functionId, &name, &prototype, &description,
                                                         minArgs, maxArgs, flags, function, e);
        });
    }
    static errcode UnRegisterExternalFunction(const QuadChar& pluginId, int16 functionId) {
        return HostCall(
            [&](FMX_ErrorRecord& e) { return FM_ExprEnv_UnRegisterExternalFunction(&pluginId, functionId, e); });
    }
    // Passes its arguments in the host function's order. `name`, `definition` and `description`
    // are all Text, so the compiler won't notice if two of them are swapped.
    static errcode RegisterScriptStep(const QuadChar& pluginId, int16 scriptStepId, const Text& name,
                                      const Text& definition, const Text& description, uint32 flags,
                                      ExternalFunction function) {
        return HostCall([&](FMX_ErrorRecord& e) {
            return FM_ExprEnv_RegisterScriptStep(&pluginId, scriptStepId, &name, &definition, &description, flags,
                                                 function, e);
        });
    }
    static errcode UnRegisterScriptStep(const QuadChar& pluginId, int16 scriptStepId) {
        return HostCall(
            [&](FMX_ErrorRecord& e) { return FM_ExprEnv_UnRegisterScriptStep(&pluginId, scriptStepId, e); });
    }
};

#undef FMX_OPAQUE

// ---- Owning wrappers -------------------------------------------------------

// Deletes a host object; errors of the delete are ignored.
template <class T, void (*Delete)(T*, FMX_ErrorRecord&)>
struct HostDeleter {
    // Must not throw, because it runs inside destructors, also while another exception is on its
    // way up. So it uses a bare error record and ignores it; HostCall would throw on a failure and
    // end the process through noexcept.
    void operator()(T* p) const noexcept {
        if (p) {
            FMX_ErrorRecord e{1, 0};
            Delete(p, e);
        }
    }
};

// The common base of the owning wrappers. The delete function is a template argument, so each
// object type is tied to its own at compile time and no function pointer is stored per object.
// Like any unique_ptr it can be moved but not copied.
template <class T, void (*Delete)(T*, FMX_ErrorRecord&)>
class HostUniquePtr : public std::unique_ptr<T, HostDeleter<T, Delete>> {
    using Base = std::unique_ptr<T, HostDeleter<T, Delete>>;

   public:
    // Takes ownership, so `p` must come from a host constructor. A pointer obtained from a getter
    // stays the host's and would be deleted twice.
    explicit HostUniquePtr(T* p) : Base(p) {}
    // After a move the source holds null, and using it with * or -> is no longer valid.
    HostUniquePtr(HostUniquePtr&&) noexcept = default;
    HostUniquePtr& operator=(HostUniquePtr&&) noexcept = default;
};

// Creates its host object on construction, as the wrappers below do. If the host reports a
// failure, HostCall throws before the base is built, so there is nothing to delete.
class TextUniquePtr : public HostUniquePtr<Text, FM_Text_Delete> {
   public:
    TextUniquePtr() : HostUniquePtr(HostCall([](FMX_ErrorRecord& e) { return FM_Text_Constructor1(e); })) {}
};

class LocaleUniquePtr : public HostUniquePtr<Locale, FM_Locale_Delete> {
   public:
    // `explicit` keeps a bare integer from silently turning into a new Locale when a wrapper is
    // expected.
    explicit LocaleUniquePtr(int32 type = kLocaleSystem)
        : HostUniquePtr(HostCall([&](FMX_ErrorRecord& e) { return FM_Locale_Constructor1(type, e); })) {}
};

class FixPtUniquePtr : public HostUniquePtr<FixPt, FM_FixPt_Delete> {
   public:
    // The starting value is an int32, so FixPtUniquePtr(2.5) compiles and starts at 2. For
    // fractions or large values create it first and then call AssignDouble.
    explicit FixPtUniquePtr(int32 value = 0, int32 precision = 16)
        : HostUniquePtr(HostCall([&](FMX_ErrorRecord& e) { return FM_FixPt_Constructor1(value, precision, e); })) {}
};

class DateTimeUniquePtr : public HostUniquePtr<DateTime, FM_DateTime_Delete> {
   public:
    DateTimeUniquePtr() : HostUniquePtr(HostCall([](FMX_ErrorRecord& e) { return FM_DateTime_Constructor1(e); })) {}
};

class QuadCharUniquePtr : public HostUniquePtr<QuadChar, FM_QuadChar_Delete> {
   public:
    // Makes an object to be filled later, as BinaryData::GetType needs for its `out`.
    QuadCharUniquePtr() : HostUniquePtr(HostCall([](FMX_ErrorRecord& e) { return FM_QuadChar_Constructor1(e); })) {}
    // The characters are given in reading order: ('F', 'N', 'A', 'M') is the code FNAM.
    QuadCharUniquePtr(char c0, char c1, char c2, char c3)
        : HostUniquePtr(
              HostCall([&](FMX_ErrorRecord& e) { return FM_QuadChar_Constructor2(c0, c1, c2, c3, e); })) {}
    // Copies the code into a new object, which the wrapper's missing copy constructor can't do. It
    // suits a code that must outlast the object it came from.
    explicit QuadCharUniquePtr(const QuadChar& other)
        : HostUniquePtr(HostCall([&](FMX_ErrorRecord& e) { return FM_QuadChar_Constructor3(&other, e); })) {}
};

// Creates a container in one of three ways: empty, as a copy, or from a file's name and bytes.
class BinaryDataUniquePtr : public HostUniquePtr<BinaryData, FM_BinaryData_Delete> {
   public:
    // The caller then adds streams itself, with Add, AddFNAMData and AddSIZEData.
    BinaryDataUniquePtr()
        : HostUniquePtr(HostCall([](FMX_ErrorRecord& e) { return FM_BinaryData_Constructor1(e); })) {}
    explicit BinaryDataUniquePtr(const BinaryData& other)
        : HostUniquePtr(HostCall([&](FMX_ErrorRecord& e) { return FM_BinaryData_Constructor2(&other, e); })) {}
    // Leaves the choice of stream type to the host, which looks at the bytes, not at the name's
    // extension. Use the empty form with Add when the type must be a particular one.
    BinaryDataUniquePtr(const Text& name, uint32 amount, const char* buffer)
        : HostUniquePtr(
              HostCall([&](FMX_ErrorRecord& e) { return FM_BinaryData_Constructor3(&name, amount, buffer, e); })) {}
};

class DataUniquePtr : public HostUniquePtr<Data, FM_Data_Delete> {
   public:
    DataUniquePtr() : HostUniquePtr(HostCall([](FMX_ErrorRecord& e) { return FM_Data_Constructor1(e); })) {}
};

// Starts as an empty list, ready for PushBack or for an SQL statement without values.
class DataVectUniquePtr : public HostUniquePtr<DataVect, FM_DataVect_Delete> {
   public:
    DataVectUniquePtr() : HostUniquePtr(HostCall([](FMX_ErrorRecord& e) { return FM_DataVect_Constructor1(e); })) {}
};

// Made before the query and passed as *rows to ExecuteFileSQL. References from At belong to this
// object's rows, so keep it alive while they are in use.
class RowVectUniquePtr : public HostUniquePtr<RowVect, FM_RowVect_Delete> {
   public:
    RowVectUniquePtr() : HostUniquePtr(HostCall([](FMX_ErrorRecord& e) { return FM_RowVect_Constructor1(e); })) {}
};

// An external function is handed its environment and needs none of these. Code running outside
// such a call can create one, and its pointer has the type that the call record's
// currentEnvironment takes.
class ExprEnvUniquePtr : public HostUniquePtr<ExprEnv, FM_ExprEnv_Delete> {
   public:
    ExprEnvUniquePtr() : HostUniquePtr(HostCall([](FMX_ErrorRecord& e) { return FM_ExprEnv_Constructor1(e); })) {}
};

}  // namespace fmx

#endif  // FMX_FMWRAPPER_H
