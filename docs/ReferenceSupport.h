// What the two reference generators share: GitHub's heading anchors, the registration table by
// name, and the ending of a run (the problems listed for --check, else a warning and the file).
#ifndef QM_REFERENCE_SUPPORT_H
#define QM_REFERENCE_SUPPORT_H

#include "QMFunctionTable.h"

#include <cctype>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

// GitHub's anchor of a heading.
inline std::string Anchor(const std::string& heading) {
    std::string anchor;
    for (unsigned char c : heading) {
        if (std::isalnum(c) || c == '_' || c == '-') {
            anchor.push_back(char(std::tolower(c)));
        } else if (c == ' ') {
            anchor.push_back('-');
        }
    }
    return anchor;
}

inline std::map<std::string, const QMFunctionEntry*> TableByName() {
    std::map<std::string, const QMFunctionEntry*> table;
    for (const QMFunctionEntry& function : kFunctionTable) table[function.name] = &function;
    return table;
}

// With --check the problems go to standard error and decide the exit status; otherwise they are
// one warning (the test lists them all) and `write` fills the output file.
inline int FinishReference(bool check, const std::vector<std::string>& problems, const std::string& program,
                           const std::string& outPath, const std::function<void(std::ostream&)>& write) {
    if (check) {
        for (const std::string& problem : problems) std::cerr << problem << "\n";
        return problems.empty() ? 0 : 1;
    }
    if (!problems.empty()) {
        std::cerr << "warning: " << program << " found " << problems.size() << " problems, the first: "
                  << problems.front() << " (" << program << " --check lists them)\n";
    }
    std::ofstream out(outPath);
    write(out);
    out.close();
    if (!out) {
        std::cerr << "cannot write " << outPath << "\n";
        return 1;
    }
    return 0;
}

#endif  // QM_REFERENCE_SUPPORT_H
