// Result setters: every external function writes its answer through these.
#ifndef QM_RESULTS_H
#define QM_RESULTS_H

#include <fmx/FMWrapper.h>

#include <string>
#include <vector>

void SetResultText(const fmx::Text& text, fmx::Data& result);
void SetResultNumber(fmx::Data& result, double number);
// For functions that answer their error code as their number result too: sets it, returns it.
fmx::errcode AnswerCode(int code, fmx::Data& result);
// UTF-8 text up to its first 0 byte; text that is not valid UTF-8 throws QMPlugin_Exception(10100)
// (22 when it ends inside a multi-byte sequence) and sets nothing.
void SetResult(const std::string& utf8, fmx::Data& result);
// Text already checked as UTF-8 by its maker; it is given up once the host holds its own copy,
// so that a large text is not held twice beside the result.
void SetResultCheckedUTF8(std::string&& utf8, fmx::Data& result);
void SetResultWide(const std::wstring& text, fmx::Data& result);
// SetResultWide that answers a failure's code instead of raising it; records nothing.
fmx::errcode TrySetResultWide(const std::wstring& text, fmx::Data& result) noexcept;
// Appends a 0 byte to `bytes`, then sets the text up to the first 0 byte.
void SetResultChars(std::vector<char>& bytes, fmx::Data& result);
// The values joined with CR.
void SetResultValueList(const std::vector<std::string>& values, fmx::Data& result);
// A container of `fileName` holding `bytes` as a stream of `streamType`; without a file name the
// bytes become text in the thread's text encoding.
void SetResultContainer(const std::string& fileName, const std::vector<char>& bytes, const std::string& streamType,
                        fmx::Data& result);
void SetResultFile(const std::string& fileName, const std::vector<char>& bytes, fmx::Data& result);

#endif  // QM_RESULTS_H
