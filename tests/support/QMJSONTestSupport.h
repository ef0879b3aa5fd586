// JSON the plug-in wrote, read back by an independent parser (Python's json module, through
// json_leaves.py): every member by its path of names, and the names of every object in order.
#ifndef QM_JSON_TEST_SUPPORT_H
#define QM_JSON_TEST_SUPPORT_H

#include "QMFileTestSupport.h"
#include "QMToolTestSupport.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qmtest {

struct ParsedJSON {
    bool ok = false;  // the text is strict JSON in UTF-8
    // Path ("a/b", names joined with "/") to the value's text: a string as it reads, a number as
    // written, "true", "false" or "null".
    std::map<std::string, std::string> values;
    // Path to the kind of the value there ("object", "string", "number", ...).
    std::map<std::string, std::string> kinds;
    // Path of an object ("" the top) to its names in the order of the text.
    std::map<std::string, std::vector<std::string>> names;

    bool Has(const std::string& path) const { return kinds.count(path) != 0; }
    std::string operator[](const std::string& path) const {
        const auto found = values.find(path);
        return found == values.end() ? "<missing " + path + ">" : found->second;
    }
};

inline std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

inline ParsedJSON ParseJSON(const std::string& json) {
    ParsedJSON parsed;
    TempFolder folder;
    WriteBytes(folder / "text.json", json);
    const ToolRun run = RunTool(Python() + " " + ShellQuote(std::string(QM_TEST_SUPPORT_DIR) + "/json_leaves.py") +
                                " < " + ShellQuote(folder / "text.json"));
    if (run.status != 0) return parsed;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t tab = line.find('\t');
        const std::size_t second = line.find('\t', tab + 1);
        if (tab == std::string::npos || second == std::string::npos) return parsed;
        const std::string path = FromHex(line.substr(0, tab));
        const std::string kind = line.substr(tab + 1, second - tab - 1);
        const std::string value = FromHex(line.substr(second + 1));
        parsed.kinds[path] = kind;
        if (kind == "object") {
            std::vector<std::string>& names = parsed.names[path];
            std::istringstream split(value);
            for (std::string name; std::getline(split, name);) names.push_back(name);
        } else {
            parsed.values[path] = kind == "true" || kind == "false" || kind == "null" ? kind : value;
        }
    }
    parsed.ok = true;
    return parsed;
}

}  // namespace qmtest

#endif  // QM_JSON_TEST_SUPPORT_H
