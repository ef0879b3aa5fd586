// Text conversion between the host's UTF-16 texts, UTF-8 and named encodings.  UTF-8 checking
// (QMUTF8.h) and reading named files as text (QMFileRead.h) come with it.
#ifndef QM_TEXT_H
#define QM_TEXT_H

#include "QMFileRead.h"
#include "QMUTF8.h"

#include <fmx/FMWrapper.h>

#include <cstddef>
#include <string>
#include <vector>

// The host text as UTF-8, up to its first U+0000; empty when the host fails.
std::string TextAsUTF8String(const fmx::Text& text) noexcept;

// Bytes from `fromEncoding` to `toEncoding`, trying the given encoding, then "UTF-8", then "UTF-16".
// Throws QMPlugin_Exception with an errno value (22 unknown name or truncated input, 84 a character
// the target cannot represent, 7 out of memory).  Input no candidate accepts gives an empty result.
std::vector<char> ConvertTextEncoding(const char* bytes, std::size_t length, const std::string& toEncoding,
                                      const std::string& fromEncoding);
std::string ConvertToUTF8(const char* bytes, std::size_t length, const std::string& fromEncoding);

// 0 when a converter between `name` and itself opens (libiconv names and suffixes such as
// "//IGNORE" are accepted), otherwise the errno value of the refusal (22 for an unknown name).
int EncodingNameError(const std::string& name) noexcept;

// Huge pages for a fresh buffer of many megabytes, before its first touch: otherwise its page
// faults cost more than the work written into it.  A hint only.
void AdviseHugePages(void* p, std::size_t bytes) noexcept;

// Every CR becomes LF, in place; answers a copy of the changed text.
std::string ConvertCRToLF(std::string& text);

// `first`, followed by `separator` and `second` when `second` is not empty; "" when `first` is empty.
std::string JoinNonEmpty(const std::string& first, const std::string& second, const std::string& separator);

#endif  // QM_TEXT_H
