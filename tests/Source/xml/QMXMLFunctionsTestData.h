// What the XML function tests share: the fixtures' folder, a schema, and a fresh thread.
#ifndef QM_XML_FUNCTIONS_TEST_DATA_H
#define QM_XML_FUNCTIONS_TEST_DATA_H

#include "QMFileTestSupport.h"

#include <functional>
#include <string>
#include <thread>

namespace qmtest {

inline const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
inline const std::string kData = qmtest::FixturePath("xml/");

// A schema for <a d="..."><b>int</b>...</a>.
inline const std::string kSchema =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    "<xs:element name=\"a\"><xs:complexType>"
    "<xs:sequence><xs:element name=\"b\" type=\"xs:int\" maxOccurs=\"unbounded\"/></xs:sequence>"
    "<xs:attribute name=\"d\" type=\"xs:string\" use=\"required\"/>"
    "</xs:complexType></xs:element></xs:schema>";

// Runs `work` on a thread that has never run the plug-in before.
inline void OnFreshThread(const std::function<void()>& work) { std::thread(work).join(); }

}  // namespace qmtest

#endif  // QM_XML_FUNCTIONS_TEST_DATA_H
