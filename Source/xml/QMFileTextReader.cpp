/*
 * Treats a missing name or attribute, which the reader reports as an exception with code -2, as an
 * empty string in its lookups and tests, while other codes go on to the caller.
 */
#include "QMFileTextReader.h"

#include "QMASCII.h"

#include <string_view>

namespace {

// The names and values compared are ASCII: their case is ASCII case, whatever the locale.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return EqualsIgnoringASCIICase(a.data(), a.size(), b.data(), b.size());
}

}  // namespace

std::string QMFileTextReader::NodeName() const {
    try {
        return Name();
    } catch (const QMXMLReaderInterface_Exception& e) {
        if (e.Code() == -2) return std::string();
        throw;
    }
}

std::string QMFileTextReader::AttributeValue(const std::string& name) const {
    try {
        return GetAttribute(name);
    } catch (const QMXMLReaderInterface_Exception& e) {
        if (e.Code() == -2) return std::string();
        throw;
    }
}

bool QMFileTextReader::IsXMLType() const { return EqualIgnoringCase(AttributeValue("type"), "xml"); }

bool QMFileTextReader::IsOverwrite() const { return EqualIgnoringCase(AttributeValue("overwrite"), "true"); }

bool QMFileTextReader::IsFileNode() const {
    std::string_view name;
    try {
        name = NameView();
    } catch (const QMXMLReaderInterface_Exception& e) {
        // With code -2 the view stays empty, so the answer is false. The view is compared here at
        // once and never outlives the call.
        if (e.Code() != -2) throw;
    }
    return EqualIgnoringCase(name, "quillmate:file");
}
