// Text conversion between the host's UTF-16 texts, UTF-8 and named encodings.
#ifndef QM_TEXT_H
#define QM_TEXT_H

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

// A whole file as UTF-8 text in the thread's text encoding; a missing file records 2 and gives "".
// `checkedUTF8`, when given, tells whether the text was checked as UTF-8 on the way in.
std::string ReadFileAsUTF8(const std::string& path, bool* checkedUTF8 = nullptr);
// A whole file's bytes; a missing file throws QMPlugin_Exception(2).
std::vector<char> ReadFileAsBytes(const std::string& path);
enum class UTF8Status : int;
// The same in a string, checked as UTF-8 on the way in when `status` is given.
std::string ReadFileAsByteString(const std::string& path, UTF8Status* status);

// Strict UTF-8: no overlongs, surrogates, code points above U+10FFFF or 5- and 6-byte forms.
// Allocates nothing.
bool IsValidUTF8(const char* bytes, std::size_t length) noexcept;
bool IsValidUTF8(const std::string& text) noexcept;
// `text` with every byte that is not part of a well-formed UTF-8 character shown as the four
// characters \xhh (its value in lower-case hex), so that reports of outside bytes (a trace, a
// response) are always valid text.  Valid text comes back unchanged.
std::string EscapeInvalidUTF8(const std::string& text);

// Why bytes are not UTF-8: Truncated when they end inside a sequence that was well-formed so far.
enum class UTF8Status : int { Valid, Invalid, Truncated };
UTF8Status CheckUTF8(const char* bytes, std::size_t length) noexcept;

// The length of the complete characters at the start of `bytes`: a multi-byte sequence cut by
// the end is left out, so that bytes arriving in pieces are checked one piece at a time.
std::size_t CompleteUTF8Length(const char* bytes, std::size_t length) noexcept;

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
