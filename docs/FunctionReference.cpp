// Builds the function reference from the registration table and the hand-written entries of
// docs/functions/, and checks that the two agree.
//
//   function_reference --check DIR   lists every disagreement on standard error; exit status 1 if any
//   function_reference DIR OUT       writes the reference to OUT (disagreements become warnings)
//
// Each file of DIR (taken in name order) is one chapter: a "# Title" line, text, then one entry per
// function under a "## QM_Name" heading.  The prototype, the id, the argument counts, the visibility
// and whether Linux provides the function come from the table; the entry gives the rest and must
// have a "- `parameter`" line for every parameter of the prototype and the lines "**Result:**",
// "**Errors:**" and "**Example:**".
#include "QMFrame.h"
#include "QMFunctionTable.h"
#include "ReferenceSupport.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One function's section of a chapter. `name` is the raw heading text after "## " and may name no
// registered function until main looks it up; `lines` keeps what follows the heading unchanged,
// blank lines included, so it can be copied out as it stands.
struct Entry {
    std::string name;
    std::string file;
    std::vector<std::string> lines;
};

struct Chapter {
    std::string file;
    std::string title;
    std::vector<std::string> preamble;
    std::vector<Entry> entries;
};

// Collects disagreements in the order they are found, from reading, entry checks and main's last
// pass. main hands the list to FinishReference, which lists it or shortens it to one warning.
std::vector<std::string> g_problems;

void Problem(const std::string& where, const std::string& what) { g_problems.push_back(where + ": " + what); }

// readdir promises no order, so the sort is what fixes the chapter order. It compares bytes:
// "10-x.md" comes before "2-x.md". An unreadable folder is recorded as a problem and gives an
// empty list, after which main also reports every table function as undocumented.
std::vector<std::string> MarkdownFiles(const std::string& folder) {
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* item = readdir(dir)) {
            const std::string name = item->d_name;
            // The size test keeps compare's start position from wrapping below zero on short
            // names, and leaves out a file called just ".md".
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) files.push_back(name);
        }
        closedir(dir);
    } else {
        Problem(folder, "cannot be read");
    }
    std::sort(files.begin(), files.end());
    return files;
}

Chapter ReadChapter(const std::string& folder, const std::string& file) {
    Chapter chapter;
    chapter.file = file;
    std::ifstream in(folder + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        // A title counts only once and only before the first entry; a later "# " line falls
        // through to the problem branch. The prefixes can't be confused, because the blank is part
        // of each: "## X" doesn't start with "# ", nor "### X" with "## ".
        if (line.compare(0, 2, "# ") == 0 && chapter.title.empty() && chapter.entries.empty()) {
            chapter.title = line.substr(2);
        } else if (line.compare(0, 3, "## ") == 0) {
            chapter.entries.push_back(Entry{line.substr(3), file, {}});
        } else if (line.compare(0, 2, "# ") == 0 || line.compare(0, 4, "### ") == 0) {
            // The line is reported but stored nowhere, so it is missing from a reference written
            // in spite of the warning.
            Problem(file, "only one \"# \" title and \"## QM_Name\" headings are allowed: " + line);
        } else if (chapter.entries.empty()) {
            chapter.preamble.push_back(line);
        } else {
            chapter.entries.back().lines.push_back(line);
        }
    }
    if (chapter.title.empty()) Problem(file, "has no \"# \" title");
    return chapter;
}

// The parameter names of a prototype: "QM_Zip ( filePathList { ; archiveFilePath } )" gives
// filePathList and archiveFilePath.
std::vector<std::string> Parameters(const std::string& prototype) {
    std::vector<std::string> names;
    const size_t open = prototype.find('(');
    const size_t close = prototype.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return names;
    std::string inner = prototype.substr(open + 1, close - open - 1);
    // Brackets become blanks instead of ending a part, because the separator sits inside the
    // optional group. " filePathList { ; archiveFilePath } " still splits at its one semicolon,
    // and the trimming below removes the extra blanks.
    for (char& c : inner) {
        if (c == '{' || c == '}' || c == '[' || c == ']') c = ' ';
    }
    std::istringstream parts(inner);
    std::string part;
    while (std::getline(parts, part, ';')) {
        const size_t first = part.find_first_not_of(' ');
        // Empty parentheses, or a part with nothing but blanks, yield no name.
        if (first == std::string::npos) continue;
        part = part.substr(first, part.find_last_not_of(' ') - first + 1);
        // "..." stands for further parameters, so the entry needs no line for it.
        if (part != "...") names.push_back(part);
    }
    return names;
}

// Matches from the first column, so an indented line doesn't count; text may follow the prefix.
bool HasLineStarting(const Entry& entry, const std::string& start) {
    for (const std::string& line : entry.lines) {
        if (line.compare(0, start.size(), start) == 0) return true;
    }
    return false;
}

void CheckEntry(const Entry& entry, const QMFunctionEntry& function) {
    const std::string where = entry.file + ": " + entry.name;
    for (const std::string& parameter : Parameters(function.prototype)) {
        // The closing backtick is part of the prefix, so a line for `pathList` can't pass as the
        // one for `path`.
        if (!HasLineStarting(entry, "- `" + parameter + "`")) Problem(where, "no \"- `" + parameter + "`\" line");
    }
    for (const char* part : {"**Result:**", "**Errors:**", "**Example:**"}) {
        if (!HasLineStarting(entry, part)) Problem(where, std::string("no \"") + part + "\" line");
    }
}

// In the table a maxArgs of 0 means "same as minArgs" and -1 means no upper limit. So (1, 0) gives
// "1 parameter", (0, 0) "no parameters", (1, 3) "1 to 3 parameters" and (2, -1) "2 or more
// parameters".
std::string Counts(const QMFunctionEntry& function) {
    const int min = function.minArgs;
    const int max = function.maxArgs == 0 ? min : function.maxArgs;
    const auto parameters = [](int n) { return std::to_string(n) + (n == 1 ? " parameter" : " parameters"); };
    if (max == -1) return std::to_string(min) + " or more parameters";
    if (min == max) return min == 0 ? "no parameters" : parameters(min);
    return std::to_string(min) + " to " + parameters(max);
}

// Shares its name with the type used in the case labels. They still compile, because the lookup of
// a name before "::" ignores functions.
std::string QMVisibility(const QMFunctionEntry& function) {
    switch (function.visibility) {
        case QMVisibility::kShown:
            return "shown in the calculation dialogs";
        case QMVisibility::kHidden:
            return "hidden from the calculation dialogs (it can still be typed)";
        case QMVisibility::kScriptStep:
            return "shown from host interface version 57; on older hosts hidden and answering error 3";
    }
    return "";
}

// Decided by the function pointer: a table row whose body is the shared QM_FunctionUnavailable
// counts as missing on Linux.
std::string Availability(const QMFunctionEntry& function) {
    if (function.body == QM_FunctionUnavailable) {
        return "**not available on Linux**: records error 3 and hands the host -1";
    }
    return "available on Linux";
}

void WriteReference(std::ostream& out, const std::vector<Chapter>& chapters,
                    const std::map<std::string, const QMFunctionEntry*>& table) {
    out << "# Quillmate function reference\n\n"
        << "One entry for each of the " << table.size() << " functions the plug-in registers. The first lines of "
        << "each entry (prototype, id, parameter counts, visibility, whether Linux provides it) come from the "
        << "registration table itself; the rest from `docs/functions/`. Generated by `make docs`: edit the "
        << "sources, not this file.\n\n## Contents\n\n";
    for (const Chapter& chapter : chapters) {
        out << "- [" << chapter.title << "](#" << Anchor(chapter.title) << ")";
        for (size_t i = 0; i < chapter.entries.size(); ++i) {
            out << (i == 0 ? ": " : ", ") << "[" << chapter.entries[i].name << "](#"
                << Anchor(chapter.entries[i].name) << ")";
        }
        out << "\n";
    }
    for (const Chapter& chapter : chapters) {
        out << "\n## " << chapter.title << "\n";
        for (const std::string& line : chapter.preamble) out << line << "\n";
        for (const Entry& entry : chapter.entries) {
            // Headings move down one level, since the document has its own title: a chapter's "# "
            // becomes "## " and an entry's "## " becomes "### ".
            out << "### " << entry.name << "\n\n";
            // An entry without a table row is still written, just without the lines taken from the
            // table, because problems don't stop the writing mode.
            auto found = table.find(entry.name);
            if (found != table.end()) {
                const QMFunctionEntry& function = *found->second;
                out << "`" << function.prototype << "`\n\n"
                    << "Id " << function.id << " · " << Counts(function) << " · " << QMVisibility(function) << " · "
                    << Availability(function) << "\n";
            }
            for (const std::string& line : entry.lines) out << line << "\n";
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (!check && argc != 3) {
        std::cerr << "usage: function_reference --check DIR | function_reference DIR OUT\n";
        return 2;
    }
    const std::string folder = check ? argv[2] : argv[1];

    const std::map<std::string, const QMFunctionEntry*> table = TableByName();

    std::vector<Chapter> chapters;
    std::set<std::string> documented;
    for (const std::string& file : MarkdownFiles(folder)) {
        chapters.push_back(ReadChapter(folder, file));
        for (const Entry& entry : chapters.back().entries) {
            auto found = table.find(entry.name);
            if (found == table.end()) {
                Problem(file, "\"## " + entry.name + "\" names no registered function");
                // Without a table row there is no prototype to check against.
                continue;
            }
            // insert answers false in `second` for a name already seen, in this chapter or an
            // earlier one. The repeated entry is still checked below.
            if (!documented.insert(entry.name).second) Problem(file, entry.name + " has a second entry");
            CheckEntry(entry, *found->second);
        }
    }
    // The opposite direction, which has to wait until all chapters are read.
    for (const QMFunctionEntry& function : kFunctionTable) {
        if (!documented.count(function.name)) Problem(function.name, "registered, but no docs/functions entry");
    }

    // argv[2] is the output path only when writing. With --check it is DIR, but FinishReference
    // returns before using it.
    return FinishReference(check, g_problems, "function_reference", argv[2],
                           [&](std::ostream& out) { WriteReference(out, chapters, table); });
}
