// Small helpers for the tests of the host layer itself.
#ifndef QM_TESTS_HOST_TEST_SUPPORT_H
#define QM_TESTS_HOST_TEST_SUPPORT_H

#include <fmx/FMWrapper.h>
#include <qmhost/TestHost.h>

#include <string>
#include <vector>

namespace hosttest {

// Turns plain strings and numbers into fmx objects and reads such objects back into standard
// strings, so that tests can compare them with ==. The makers return owning pointers, and the
// readers take const references. Lengths travel with the data, so a zero inside a text is not
// taken for its end. KindOf serves the FM_ calls that report through an error record.
inline fmx::TextUniquePtr MakeText(const std::string& utf8) {
    fmx::TextUniquePtr text;
    text->AssignWithLength(utf8.data(), fmx::uint32(utf8.size()), fmx::kEncodingUTF8);
    return text;
}

inline std::string Utf8(const fmx::Text& text) {
    // A unit needs at most 3 bytes and a pair 4, so this holds any text and a zero. In a smaller
    // buffer GetBytes would leave out the last characters.
    std::vector<char> buffer(size_t(text.GetSize()) * 4 + 1);
    const fmx::uint32 n = text.GetBytes(buffer.data(), fmx::uint32(buffer.size()));
    return std::string(buffer.data(), n);
}

inline std::u16string Units(const fmx::Text& text) {
    std::u16string units(text.GetSize(), u'\0');
    text.GetUnicode(reinterpret_cast<fmx::unichar16*>(&units[0]), 0, fmx::uint32(units.size()));
    return units;
}

inline fmx::DataUniquePtr TextData(const std::string& utf8) {
    fmx::DataUniquePtr data;
    // Both temporaries live until the end of this statement, so the references hold for the whole
    // call.
    data->SetAsText(*MakeText(utf8), *fmx::LocaleUniquePtr());
    return data;
}

inline fmx::DataUniquePtr NumberData(double n, fmx::int32 type = fmx::kDTNumber) {
    fmx::FixPtUniquePtr number;
    number->AssignDouble(n);
    fmx::DataUniquePtr data;
    data->SetAsNumber(*number, type);
    return data;
}

// `type` must have at least four characters, as four are read without a check.
inline fmx::QuadCharUniquePtr Quad(const char* type) { return fmx::QuadCharUniquePtr(type[0], type[1], type[2], type[3]); }

// The bytes of stream `index`.
inline std::string StreamBytes(const fmx::BinaryData& binary, fmx::int32 index) {
    std::string bytes(binary.GetSize(index), '\0');
    if (!bytes.empty()) binary.GetData(index, 0, fmx::uint32(bytes.size()), &bytes[0]);
    return bytes;
}

inline std::string StreamType(const fmx::BinaryData& binary, fmx::int32 index) {
    fmx::QuadCharUniquePtr type;
    binary.GetType(index, *type);
    std::string text;
    for (int i = 0; i < 4; ++i) text.push_back(char((*type)[i]));
    return text;
}

inline std::vector<std::string> StreamTypes(const fmx::BinaryData& binary) {
    std::vector<std::string> types;
    for (fmx::int32 i = 0; i < binary.GetCount(); ++i) types.push_back(StreamType(binary, i));
    return types;
}

// The kind an FM_ call wrote into a fresh error record.
template <class Call>
int KindOf(Call&& call) {
    FMX_ErrorRecord err{1, 0};
    call(err);
    return err.kind;
}

}  // namespace hosttest

#endif  // QM_TESTS_HOST_TEST_SUPPORT_H
