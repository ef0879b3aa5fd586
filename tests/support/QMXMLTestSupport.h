// xmllint, the independent judge of the XML tests: runs it on files and hands
// back what it printed.
#ifndef QM_XML_TEST_SUPPORT_H
#define QM_XML_TEST_SUPPORT_H

#include "QMToolTestSupport.h"

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace qmtest {

// The exit status, and standard output (or standard error with `errors`).
using XmllintRun = ToolRun;

// `arguments` are shell words, paths quoted by the caller.  Never reaches the network.
inline XmllintRun Xmllint(const std::string& arguments, bool errors = false) {
    const std::string command =
        "xmllint --nonet " + arguments + (errors ? " 2>&1 >/dev/null" : " 2>/dev/null");
    return RunTool(command);
}

// The message of the first line of xmllint's report that holds `marker`, after the marker, with
// its line end: "Opening and ending tag mismatch: ...\n" after "parser error : ".
inline std::string XmllintMessage(const std::string& report, const std::string& marker) {
    const std::string::size_type at = report.find(marker);
    if (at == std::string::npos) return "<no " + marker + ">";
    const std::string::size_type start = at + marker.size();
    const std::string::size_type end = report.find('\n', start);
    return report.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
}

}  // namespace qmtest

#endif  // QM_XML_TEST_SUPPORT_H
