// The one wrapper around the C library's iconv.  Encoding names are taken as
// GNU libiconv takes them and converted the way libiconv converts, although
// the C library here is glibc:
//  - libiconv names that glibc lacks (MACROMAN, MACCENTRALEUROPE, UTF-8-MAC, ...) are mapped to
//    glibc's name for the same character set;
//  - "UTF-16", "UCS-2", "UTF-32" and "UCS-4" read without a byte-order mark are big-endian, a
//    leading mark is honoured and dropped; written, "UTF-16" and "UTF-32" begin with a
//    big-endian mark and "UCS-2" is big-endian;
//  - under "//IGNORE", a conversion that consumed all of its input is a success;
//  - the converter is flushed at the end, so stateful encodings keep their closing bytes.
#ifndef QM_ICONV_H
#define QM_ICONV_H

#include <iconv.h>

#include <cstddef>
#include <string>
#include <vector>

class QMIconv {
   public:
    // Throws QMPlugin_Exception with the errno value of a refused name (22 for an unknown one).
    QMIconv(const std::string& toEncoding, const std::string& fromEncoding);
    ~QMIconv();
    QMIconv(const QMIconv&) = delete;
    QMIconv& operator=(const QMIconv&) = delete;

    // Converts the whole input, appending to `out`.  Answers 0, or the errno value of the failure
    // (EILSEQ: input invalid in the source or a character the target cannot represent; EINVAL:
    // input ending inside a character), in which case `out` is left as it was.
    int Convert(const char* bytes, std::size_t length, std::string& out);
    int Convert(const char* bytes, std::size_t length, std::vector<char>& out);

   private:
    template <class Buffer>
    int ConvertInto(const char* bytes, std::size_t length, Buffer& out);
    iconv_t HandleFor(const char*& bytes, std::size_t& length);

    iconv_t handle_;
    iconv_t swapped_;          // the little-endian reader, opened when a mark asks for it
    std::string swappedName_;  // glibc name of that reader; empty when the source has no byte order
    std::string toName_;
    std::size_t sourceUnit_;  // 2 or 4 for sources with a byte-order mark, else 0
    std::string targetMark_;  // written before the output of a non-empty conversion
    bool ignore_;
};

// The encoding name without suffixes is UTF-8 (or a libiconv alias of it).
bool IsUTF8EncodingName(const std::string& name);
// The name carries the "//IGNORE" suffix.
bool IgnoresUnconvertible(const std::string& name);

#endif  // QM_ICONV_H
