// Builds the error reference from the named codes of frame/QMErrorCodes.h and checks that every
// function a code names is registered.
//
//   error_reference --check HEADER   lists every problem on standard error; exit status 1 if any
//   error_reference HEADER OUT       writes the reference to OUT (problems become warnings)
//
// The header's top comment is read for the codes passed through (its paragraph that begins
// "Passed through"); inside the namespace each "// Title" line at the start of a line opens a
// group, and each code is one line
//   constexpr int kName = N;  // meaning [QM_A, QM_B]
// whose comment may go on in indented comment lines up to the "]".  A list holds QM_ names,
// "any" (every function, through the frame) or "unavailable" (every function registered without a
// Linux body, taken from the table).  Any other line inside the namespace is a problem.
#include "QMFrame.h"
#include "QMFunctionTable.h"
#include "ReferenceSupport.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One entry of the header. The reader fills in name, value and line when it meets the entry, and
// CompleteCode adds meaning and functions once the whole comment is gathered.
struct Code {
    std::string name;
    int value = 0;
    std::string meaning;
    std::vector<std::string> functions;  // as written: QM_ names, "any", "unavailable"
    int line = 0;
};

struct Group {
    std::string title;
    std::vector<Code> codes;
};

struct Header {
    std::vector<std::string> passedThrough;  // the lines of that paragraph of the top comment
    std::vector<Group> groups;
};

// Problems are collected, not thrown, so that one run can report them all; main hands the list
// over at the end.
std::vector<std::string> g_problems;

void Problem(const std::string& where, const std::string& what) { g_problems.push_back(where + ": " + what); }

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The text of a comment line after its "//".
std::string CommentText(const std::string& line) { return Trimmed(Trimmed(line).substr(2)); }

// Indentation is allowed here, so callers look at the line's first character to tell a group title
// from a continuation. Test with this before CommentText, which cuts two characters off and would
// throw on a shorter line.
bool IsComment(const std::string& line) { return Trimmed(line).compare(0, 2, "//") == 0; }

// Splits an entry's whole comment into its meaning and its bracketed list.
void CompleteCode(Code& code, const std::string& comment, const std::string& where) {
    // The last "[" opens the list, so a one-line meaning may hold brackets of its own: "bad [x]
    // value [QM_A]" has the meaning "bad [x] value".
    const size_t open = comment.rfind('[');
    if (comment.empty() || comment.back() != ']' || open == std::string::npos) {
        Problem(where, code.name + ": the comment does not end in a \"[...]\" list of functions");
        return;
    }
    code.meaning = Trimmed(comment.substr(0, open));
    if (code.meaning.empty()) Problem(where, code.name + ": no meaning before its list");
    // Takes what lies between the brackets: in "Bad key [QM_A]" the "[" is at 8 and the length is
    // 14, so 4 characters are taken from 9 on.
    std::istringstream items(comment.substr(open + 1, comment.size() - open - 2));
    std::string item;
    while (std::getline(items, item, ',')) {
        item = Trimmed(item);
        if (item.empty()) {
            Problem(where, code.name + ": an empty name in its list");
        } else {
            code.functions.push_back(item);
        }
    }
    // Reached with an empty list for "[]", which yields no items at all.
    if (code.functions.empty()) Problem(where, code.name + ": no function in its list");
}

// Reads line by line through three states: the top comment, the lines outside the namespace, and
// the namespace itself. An entry stays open until a later line shows that its comment is over.
// Faults in the header become problems and reading goes on, so the result may be incomplete.
Header ReadHeader(const std::string& path) {
    Header header;
    std::ifstream in(path);
    if (!in) {
        Problem(path, "cannot be read");
        return header;
    }
    // Must match the whole line: a name of k and a capital, a plain decimal number that may be
    // negative, and a comment on the same line. A constant without a comment therefore ends up as
    // a problem.
    static const std::regex kCodeLine(R"(^constexpr int (k[A-Z][A-Za-z0-9]*) = (-?[0-9]+); +//(.*)$)");
    bool inTopComment = true, inPassedThrough = false, inNamespace = false;
    Code open;           // the code whose comment is still being read
    std::string comment;  // its comment so far
    bool hasOpen = false;
    // Finishes the open entry and files it under the latest group; does nothing when none is open,
    // so every branch below can call it freely. An entry with no group before it is reported and
    // dropped.
    const auto closeOpen = [&]() {
        if (!hasOpen) return;
        const std::string where = path + ":" + std::to_string(open.line);
        // Must come before the push below, which stores a copy.
        CompleteCode(open, Trimmed(comment), where);
        if (header.groups.empty()) {
            Problem(where, open.name + " stands before any \"// Title\" group line");
        } else {
            header.groups.back().codes.push_back(open);
        }
        hasOpen = false;
    };
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = path + ":" + std::to_string(number);
        if (inTopComment) {
            // The first line that is no comment, even a blank one, ends the top comment for good.
            // It then falls through, as it may itself open the namespace.
            if (!IsComment(line)) {
                inTopComment = false;
            } else {
                const std::string text = CommentText(line);
                if (text.compare(0, 14, "Passed through") == 0) inPassedThrough = true;
                // A bare "//" line ends the paragraph; the line that begins it is kept as its
                // first.
                if (text.empty()) inPassedThrough = false;
                if (inPassedThrough) header.passedThrough.push_back(text);
                continue;
            }
        }
        if (!inNamespace) {
            // Compared as a whole line, so a trailing space or another brace style would leave the
            // namespace unfound and the header without groups.
            if (line == "namespace QMError {") inNamespace = true;
            continue;
        }
        std::smatch match;
        // Continuations must begin with a space and stop once a "]" has been read. A meaning that
        // runs over several lines therefore must not hold a "]" before the one that ends its list;
        // the next line would be reported as a problem.
        if (hasOpen && IsComment(line) && line[0] == ' ' && comment.find(']') == std::string::npos) {
            comment += " " + CommentText(line);
        } else if (std::regex_match(line, match, kCodeLine)) {
            closeOpen();
            open = Code{match[1], std::stoi(match[2]), std::string(), {}, number};
            comment = Trimmed(match[3]);
            hasOpen = true;
        } else if (IsComment(line) && line[0] == '/') {
            // The open entry is closed before the new group is added, or it would be filed under
            // the wrong title.
            closeOpen();
            header.groups.push_back(Group{CommentText(line), {}});
        } else if (Trimmed(line).empty()) {
            closeOpen();
        } else if (line.compare(0, 1, "}") == 0 && line.find("namespace QMError") != std::string::npos) {
            closeOpen();
            inNamespace = false;
        } else {
            closeOpen();
            Problem(where, "does not parse as a code, a \"// Title\" line or a continued comment: " + line);
        }
    }
    // Saves the last entry when the file ends straight after it.
    closeOpen();
    if (inNamespace) Problem(path, "the namespace QMError does not end");
    if (header.passedThrough.empty()) Problem(path, "its top comment has no paragraph beginning \"Passed through\"");
    if (header.groups.empty()) Problem(path, "holds no codes");
    return header;
}

void CheckHeader(const Header& header, const std::string& path,
                 const std::map<std::string, const QMFunctionEntry*>& table) {
    // One set for all groups, so a name used again in another group is found too. Numbers may
    // repeat; the table by number lists their names together.
    std::set<std::string> names;
    for (const Group& group : header.groups) {
        if (group.codes.empty()) Problem(path, "the group \"" + group.title + "\" holds no codes");
        for (const Code& code : group.codes) {
            const std::string where = path + ":" + std::to_string(code.line);
            if (!names.insert(code.name).second) Problem(where, code.name + " is named twice");
            for (const std::string& function : code.functions) {
                // The two keywords stand for sets of functions and are not looked up in the table.
                if (function != "any" && function != "unavailable" && !table.count(function)) {
                    Problem(where, code.name + ": " + function + " is no registered function");
                }
            }
        }
    }
}

std::string FunctionLink(const std::string& name) { return "[" + name + "](functions.md#" + Anchor(name) + ")"; }

// Turns an entry's list into links, in the order written. `named` keeps a function from appearing
// twice, as when it is listed by name and also covered by "unavailable".
std::string Functions(const Code& code) {
    std::vector<std::string> shown;
    std::set<std::string> named;
    const auto link = [&](const std::string& name) {
        if (named.insert(name).second) shown.push_back(FunctionLink(name));
    };
    for (const std::string& function : code.functions) {
        if (function == "any") {
            shown.push_back("every function");
        } else if (function == "unavailable") {
            for (const QMFunctionEntry& entry : kFunctionTable) {
                // A function counts as unavailable when its table entry points to the shared
                // QM_FunctionUnavailable body, so the reference follows the table without edits to
                // the header.
                if (entry.body == QM_FunctionUnavailable) link(entry.name);
            }
        } else {
            link(function);
        }
    }
    std::string text;
    for (const std::string& item : shown) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// A table cell: "|" would end it.
std::string Cell(std::string text) {
    // The search resumes two characters on, past the backslash and the "|" it now precedes; from
    // the same place it would find that "|" again without end. "a|b" becomes "a\|b" and the search
    // goes on at b.
    for (size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2)) text.replace(at, 1, "\\|");
    return text;
}

void WriteReference(std::ostream& out, const Header& header) {
    out << "# Quillmate error reference\n\n"
        << "A function that fails hands the calculation -1, which FileMaker takes as a failed calculation, and "
        << "records a code for the calling thread. `QM_GetLastError`, called right after the failing call on the same "
        << "thread (in the next script step, before any other `QM_` function, each of which clears it), answers that "
        << "code; 0 means the call succeeded. Only the first error of a call is kept.\n\n"
        << "The codes below are the ones the plug-in records itself, with their names in the sources "
        << "(`Source/frame/QMErrorCodes.h`) and the functions that give them. Generated from that header by "
        << "`make docs`: edit the header, not this file.\n\n"
        << "## Codes passed through\n\n";
    std::string paragraph;
    // Joins the comment's lines with spaces, so the line breaks of the header do not show in the
    // reference.
    for (const std::string& line : header.passedThrough) paragraph += (paragraph.empty() ? "" : " ") + line;
    out << paragraph << "\n\n## Contents\n\n";
    for (const Group& group : header.groups) out << "- [" << group.title << "](#" << Anchor(group.title) << ")\n";
    out << "- [By number](#by-number)\n";
    for (const Group& group : header.groups) {
        out << "\n## " << group.title << "\n\n| Code | Name | Meaning | Functions |\n|---:|---|---|---|\n";
        for (const Code& code : group.codes) {
            out << "| " << code.value << " | `" << code.name << "` | " << Cell(code.meaning) << " | "
                << Cell(Functions(code)) << " |\n";
        }
    }
    // The map sorts by number, negative codes first, and gathers all names of one number into a
    // single row.
    std::map<int, std::vector<std::string>> byNumber;
    for (const Group& group : header.groups) {
        // The group title goes with each name because the same number can mean different things in
        // different groups.
        for (const Code& code : group.codes) byNumber[code.value].push_back("`" + code.name + "` (" + group.title + ")");
    }
    out << "\n## By number\n\n| Code | Names |\n|---:|---|\n";
    for (const auto& entry : byNumber) {
        std::string names;
        for (const std::string& name : entry.second) names += (names.empty() ? "" : ", ") + name;
        out << "| " << entry.first << " | " << Cell(names) << " |\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Both forms take two arguments, so the first one decides: "--check" selects checking,
    // anything else is taken as the header's path.
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (!check && argc != 3) {
        std::cerr << "usage: error_reference --check HEADER | error_reference HEADER OUT\n";
        return 2;
    }
    const std::string path = check ? argv[2] : argv[1];

    const std::map<std::string, const QMFunctionEntry*> table = TableByName();

    const Header header = ReadHeader(path);
    // Runs in both modes and must come before FinishReference, which is given the collected
    // problems.
    CheckHeader(header, path, table);

    // argv[2] is the header when checking and the output file otherwise. The writing is passed as
    // a function, so FinishReference supplies the stream it writes to.
    return FinishReference(check, g_problems, "error_reference", argv[2],
                           [&](std::ostream& out) { WriteReference(out, header); });
}
