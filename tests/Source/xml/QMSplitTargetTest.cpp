/*
 * Checks the path SplitTargetPath builds from a folder, a name and a type against a table of
 * expected paths.
 */
#include "QMSplitTarget.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SplitTargetPath, StaysInTheFolderAndReplacesTheExtension) {
    struct Case {
        const char* name;
        const char* type;
        const char* target;  // "" refused
    };
    // Just the last extension goes, so a.tar.gz becomes a.tar.txt, and the dot in sub.d is none. A
    // ".." is refused in the type as well as in the name.
    const std::vector<Case> cases = {
        {"a.dat", "xml", "/d/a.xml"},
        {"a.tar.gz", "txt", "/d/a.tar.txt"},
        {"a", ".txt", "/d/a.txt"},
        {"a.txt", "", "/d/a"},
        {"sub/b", "XML", "/d/sub/b.XML"},
        {"./c.x", "y", "/d/./c.y"},
        {"sub.d/e", "f", "/d/sub.d/e.f"},
        {"..", "txt", ""},
        {"../a", "txt", ""},
        {"s/../../a", "txt", ""},
        {"a", "x/../../y", ""},
        {"/etc/a", "txt", ""},
        {"", "txt", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitTargetPath("/d", c.name, c.type), c.target) << c.name << " " << c.type;
}

}  // namespace
