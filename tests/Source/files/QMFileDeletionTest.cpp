// What QM_FileDelete refuses, decided on the path alone: the root folder is only ever asked
// about here, never deleted for real.
#include "QMFileDeletion.h"

#include "QMFileTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// A result of 0 means the deletion may go ahead; EINVAL refuses it.
TEST(FileDeletionTest, TheEmptyPathTheRootAndDotEndingsAreRefused) {
    qmtest::TempFolder dir;
    struct Case {
        std::string path;
        int expected;
    };
    // Only a last component that is exactly "." or ".." counts, with slashes behind it ignored. So
    // "/tmp/../" is refused, while "..x" and "x.." are ordinary names.
    const Case cases[] = {
        {"", EINVAL},     {"/", EINVAL},       {"//", EINVAL},       {"///", EINVAL}, {"/.", EINVAL}, {"/./", EINVAL},
        {"/..", EINVAL},  {"/tmp/..", EINVAL}, {"/tmp/../", EINVAL}, {".", EINVAL},   {"..", EINVAL}, {"./", EINVAL},
        {"d/..", EINVAL}, {"d/.", EINVAL},     {dir / "..", EINVAL}, {dir.path(), 0}, {dir / "x", 0}, {dir / "x/", 0},
        {dir / "..x", 0}, {dir / "x..", 0},    {"relative/name", 0},
    };
    // The brackets make the empty path visible in a failure message.
    for (const Case& c : cases) EXPECT_EQ(DeletionRefusal(c.path), c.expected) << "[" << c.path << "]";
}

TEST(FileDeletionTest, TrailingSlashesGoButTheRootStays) {
    EXPECT_EQ(WithoutTrailingSlashes("a/b//"), "a/b");
    // Stripping stops at the last slash when nothing stands before it; an empty result would no
    // longer name the root.
    EXPECT_EQ(WithoutTrailingSlashes("//"), "/");
    EXPECT_EQ(WithoutTrailingSlashes("/"), "/");
    EXPECT_EQ(WithoutTrailingSlashes(""), "");
}

}  // namespace
