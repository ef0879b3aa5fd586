#include "QMASCII.h"
#include "QMFreeWith.h"
#include "QMPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_freed = 0;
void CountedFree(char* pointer) {
    ++g_freed;
    std::free(pointer);
}

TEST(QMPath, PathTextJobs) {
    struct Case {
        const char* path;
        const char* trimmed;
        const char* last;
    };
    for (const Case& c : {Case{"/x/docs/", "/x/docs", "docs"}, Case{"/", "/", ""}, Case{"//", "/", ""},
                          Case{"a", "a", "a"}, Case{"a/b//", "a/b", "b"}, Case{"", "", ""}}) {
        EXPECT_EQ(WithoutTrailingSlashes(c.path), c.trimmed) << c.path;
        EXPECT_EQ(LastComponent(c.path), c.last) << c.path;
    }
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(RealPath("/"), "/");
    EXPECT_EQ(RealPath("/nonexistent-quillmate-path/x"), "");
    EXPECT_EQ(TemporaryFolder()[0], '/');
}

TEST(QMASCII, FoldsASCIILettersOnly) {
    EXPECT_EQ(LowerASCII(std::string("Content-TYPE \xC3\x89")), "content-type \xC3\x89");
    EXPECT_EQ(UpperASCII(std::string("aes-256-cbc")), "AES-256-CBC");
    EXPECT_TRUE(EqualsIgnoringASCIICase("X-Mailer", "x-mAILER"));
    EXPECT_FALSE(EqualsIgnoringASCIICase("\xC3\xA9", "\xC3\x89"));
    EXPECT_TRUE(StartsWithIgnoringASCIICase("Authorization: x", "authorization:"));
    EXPECT_FALSE(StartsWithIgnoringASCIICase("Auth", "authorization:"));
}

TEST(QMFreeWith, FreesWhatItOwnsOnce) {
    {
        const QMOwned<char, CountedFree> owned(static_cast<char*>(std::malloc(4)));
        const QMOwned<char, CountedFree> none;
        EXPECT_NE(owned.get(), nullptr);
        EXPECT_EQ(none.get(), nullptr);
    }
    EXPECT_EQ(g_freed, 1);
}

}  // namespace
