#include "QMFileTextReader.h"

#include <locale>
#include <string_view>

namespace {

// Equal after both are mapped to upper case by the global locale.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const std::locale locale;
    const auto& ctype = std::use_facet<std::ctype<char>>(locale);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ctype.toupper(a[i]) != ctype.toupper(b[i])) return false;
    }
    return true;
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
        if (e.Code() != -2) throw;
    }
    return EqualIgnoringCase(name, "quillmate:file");
}
