// Parameter readers: every external function reads its arguments by 0-based
// position through these, each with its default for a missing parameter.
#ifndef QM_PARAMETERS_H
#define QM_PARAMETERS_H

#include "QMValueList.h"

#include <fmx/FMWrapper.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Swallow every host failure and answer the default.
bool ParameterAsBoolean(const fmx::DataVect& parameters, fmx::uint32 position, bool defaultValue);
long ParameterAsLong(const fmx::DataVect& parameters, fmx::uint32 position, long defaultValue);
// The whole number, 64 bits wide: the fraction dropped, saturating at the 64-bit range.
std::int64_t ParameterAsInt64(const fmx::DataVect& parameters, fmx::uint32 position, std::int64_t defaultValue);
// A user's 1-based number as a 0-based index.
long ParameterAsIndex(const fmx::DataVect& parameters, fmx::uint32 position, long defaultValue);
double ParameterAsDouble(const fmx::DataVect& parameters, fmx::uint32 position, double defaultValue = 0);
std::string ParameterAsUTF8String(const fmx::DataVect& parameters, fmx::uint32 position,
                                  const std::string& defaultValue = std::string());
std::wstring ParameterAsWideString(const fmx::DataVect& parameters, fmx::uint32 position,
                                   const std::wstring& defaultValue = std::wstring());
// One wchar_t per UTF-16 unit, as ParameterAsWideString reads, becomes one wchar_t per character,
// as SetResultWide and path conversion take them; a lone surrogate stays (and fails them).
void JoinSurrogatePairs(std::wstring& text);

// Raise host failures and conversion failures.
std::string ParameterAsPath(const fmx::DataVect& parameters, fmx::uint32 position,
                            const std::string& defaultValue = std::string());
bool ParameterIsContainer(const fmx::DataVect& parameters, fmx::uint32 position);
// A container's preferred stream (decompressed when "ZLIB"), or a text's UTF-8 bytes.
std::vector<char> ParameterAsBinaryData(const fmx::DataVect& parameters, fmx::uint32 position);
std::vector<unsigned char> ParameterAsBytes(const fmx::DataVect& parameters, fmx::uint32 position);
std::string ParameterFileName(const fmx::DataVect& parameters, fmx::uint32 position);
// `checkedUTF8`, when given, tells whether the text was checked as UTF-8 on the way in.
std::string ParameterAsTextFromFileOrContainer(const fmx::DataVect& parameters, fmx::uint32 position,
                                               bool* checkedUTF8 = nullptr);
std::shared_ptr<QMValueList<std::string>> ParameterAsValueList(const fmx::DataVect& parameters,
                                                               fmx::uint32 position, bool caseSensitive,
                                                               bool retainEmpty);
std::vector<double> ParameterAsNumberList(const fmx::DataVect& parameters, fmx::uint32 position);
// A host timestamp (local time) as the instant it stands for; a missing or unusable one throws.
std::time_t ParameterAsUnixTime(const fmx::DataVect& parameters, fmx::uint32 position);
// The same with the timestamp's fraction of a second kept; instants beyond the clock's reach
// (after 2262 or before 1677) are its latest or earliest reading.
std::chrono::system_clock::time_point ParameterAsClockTime(const fmx::DataVect& parameters, fmx::uint32 position);

// A name and a value from the first two parameters applied to `map` (no parameters: clear).
void ParametersToMap(const fmx::DataVect& parameters, std::map<std::string, std::string>& map);

std::string DataAsUTF8String(const fmx::Data& value);
long DataAsLong(const fmx::Data& value);
double DataAsDouble(const fmx::Data& value);

#endif  // QM_PARAMETERS_H
