// What the XSLT function tests share: their fixtures, xsltproc as the judge, stylesheets made
// for a test, and the scripts that jobs start.
#ifndef QM_XSLT_FUNCTIONS_TEST_DATA_H
#define QM_XSLT_FUNCTIONS_TEST_DATA_H

#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "QMToolTestSupport.h"

#include <qmhost/TestHost.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace qmxslttest {

using qmtest::Call;
using qmtest::LastError;
using qmtest::ReadBytes;
using qmtest::TempFolder;
using qmtest::Text;
using qmtest::WorkingFolder;
using qmtest::WriteBytes;

inline std::string Fixture(const std::string& name) { return qmtest::FixturePath("xml/xslt/" + name); }

// A command's standard output (standard error too when `withErrors`).
inline std::string Tool(const std::string& command, bool withErrors = false) {
    return qmtest::RunTool(command + (withErrors ? " 2>&1" : " 2>/dev/null")).output;
}

inline std::string Xsltproc(const std::string& stylesheet, const std::string& document) {
    return Tool("xsltproc --nonet " + qmtest::ShellQuote(stylesheet) + " " + qmtest::ShellQuote(document));
}

// A stylesheet whose transformation stops with `message`.
inline std::string Stopping(const std::string& message) {
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
           "<xsl:template match='/'><xsl:message terminate='yes'>" +
           message + "</xsl:message></xsl:template></xsl:stylesheet>";
}

inline std::string Stylesheet(const std::string& body, const std::string& namespaces = std::string()) {
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' " + namespaces +
           "><xsl:output method='text'/><xsl:template match='/'>" + body + "</xsl:template></xsl:stylesheet>";
}

inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

inline std::size_t ScriptStartCount() { return qmhost::ScriptStarts().size(); }

// The script starts after the first `before`, once `count` of them are there (or 60 s passed).
inline std::vector<qmhost::ScriptStart> AwaitScriptStarts(std::size_t before, std::size_t count) {
    for (int i = 0; i < 600 && ScriptStartCount() < before + count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto all = qmhost::ScriptStarts();
    return std::vector<qmhost::ScriptStart>(all.begin() + long(before), all.end());
}

}  // namespace qmxslttest

#endif  // QM_XSLT_FUNCTIONS_TEST_DATA_H
