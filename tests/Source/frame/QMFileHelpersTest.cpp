// Writing whole files and replacing a file's contents safely.
#include "QMFileHelpers.h"
#include "QMFrame.h"

#include "QMFileTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using qmtest::Exists;
using qmtest::ReadBytes;
using qmtest::TempFolder;
using qmtest::WriteBytes;

std::vector<char> Bytes(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

const std::ios_base::openmode kTruncate = std::ios_base::binary | std::ios_base::trunc;
const std::ios_base::openmode kAppend = std::ios_base::binary | std::ios_base::app;

TEST(WriteFileTest, CreatesTheMissingFolderChainAndTheFile) {
    TempFolder dir;
    const std::string path = dir / "a/b/c/out.txt";
    EXPECT_EQ(WriteFile(path, Bytes("hello"), kTruncate), 0);
    EXPECT_EQ(ReadBytes(path), "hello");
}

TEST(WriteFileTest, TruncatesOrAppendsAsTheModeSays) {
    TempFolder dir;
    const std::string path = dir / "f.txt";
    WriteBytes(path, "old");
    EXPECT_EQ(WriteFile(path, Bytes(""), kAppend), 0);
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(WriteFile(path, Bytes("+new"), kAppend), 0);
    EXPECT_EQ(ReadBytes(path), "old+new");
    EXPECT_EQ(WriteFile(path, Bytes(""), kTruncate), 0);
    EXPECT_EQ(ReadBytes(path), "");
}

TEST(WriteFileTest, ABareFileNameAnswers22AndCreatesNothing) {
    TempFolder dir;
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_EQ(WriteFile("bare.txt", Bytes("x"), kTruncate), 22);
    EXPECT_FALSE(Exists(dir / "bare.txt"));
    ASSERT_EQ(::chdir(previous), 0);
}

TEST(WriteFileTest, EveryFailureAnswersItsErrno) {
    TempFolder dir;
    WriteBytes(dir / "file", "x");
    struct Case {
        std::string path;
        int code;
    };
    const Case cases[] = {
        {dir / "file/below.txt", ENOTDIR},  // the parent is a file
        {"/dev/full", ENOSPC},              // the open works, the write fails
        {dir.path(), EISDIR},               // the path is a folder
        {"/proc/qm-no-such/x.txt", ENOENT},  // a folder that cannot be made
    };
    for (const Case& c : cases) EXPECT_EQ(WriteFile(c.path, Bytes("data"), kTruncate), c.code) << c.path;
}

TEST(WriteFileTest, APlaceTheProcessMayNotWriteAnswersANonZeroCodeAndLeavesNothing) {
    // Root passes every permission check: the write is tried by a child that has given it up.
    TempFolder dir;
    ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0555), 0);
    const std::string path = dir / "locked/out.txt";
    EXPECT_EQ(qmtest::InChildWithoutRoot([&] { return int(WriteFile(path, Bytes("data"), kTruncate)); }), EACCES);
    EXPECT_FALSE(Exists(path));
}

TEST(RegularFileSizeTest, AnswersTheSizeOrTheCodeOfWhatIsNoRegularFile) {
    TempFolder dir;
    WriteBytes(dir / "f", "12345");
    EXPECT_EQ(RegularFileSize(dir / "f"), 5u);
    struct Case {
        std::string path;
        int code;
    };
    const Case cases[] = {{dir / "missing", ENOENT}, {dir.path(), ENOSYS}, {"/dev/null", ENOSYS}};
    for (const Case& c : cases) {
        try {
            RegularFileSize(c.path);
            ADD_FAILURE() << c.path;
        } catch (const QMPlugin_Exception& e) {
            EXPECT_EQ(e.Code(), c.code) << c.path;
        }
    }
}

TEST(FileReplacementTest, ReplacesTheContentsKeepingThePermissionBitsAndLeavesNoNewFileBehind) {
    TempFolder dir;
    const std::string path = dir / "data.txt";
    WriteBytes(path, "original");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ReplaceFileContents(path, "new", 3);
    EXPECT_EQ(ReadBytes(path), "new");
    EXPECT_EQ(qmtest::ModeBits(path), 0640u);
    EXPECT_EQ(qmtest::Listing(dir.path()), "data.txt\n");
}

TEST(FileReplacementTest, UntilCommittedTheOriginalStaysAsItWas) {
    TempFolder dir;
    const std::string path = dir / "data.txt";
    WriteBytes(path, "original");
    {
        QMFileReplacement replacement(path);
        replacement.Write("half", 4);
        EXPECT_EQ(ReadBytes(path), "original");
    }
    EXPECT_EQ(ReadBytes(path), "original");
    EXPECT_EQ(qmtest::Listing(dir.path()), "data.txt\n");
}

TEST(FileReplacementTest, ALinkPlantedAtTheNewFilesNameIsNeverWrittenThrough) {
    // Writing the new contents through "<path>.qm4.tmp" opened as an ordinary output file would
    // overwrite whatever a link of that name points to.
    TempFolder dir;
    const std::string path = dir / "data.txt";
    WriteBytes(path, "original");
    WriteBytes(dir / "victim", "precious");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (path + ".qm4.tmp").c_str()), 0);
    ReplaceFileContents(path, "new", 3);
    EXPECT_EQ(ReadBytes(path), "new");
    EXPECT_EQ(ReadBytes(dir / "victim"), "precious");
    EXPECT_TRUE(Exists(path + ".qm4.tmp"));
}

TEST(FileReplacementTest, ThroughALinkTheTargetIsReplacedAndTheLinkStays) {
    TempFolder dir;
    WriteBytes(dir / "target.txt", "original");
    ASSERT_EQ(::symlink("target.txt", (dir / "link.txt").c_str()), 0);
    ReplaceFileContents(dir / "link.txt", "new", 3);
    char buffer[64] = {};
    ASSERT_GT(::readlink((dir / "link.txt").c_str(), buffer, sizeof buffer - 1), 0);
    EXPECT_STREQ(buffer, "target.txt");
    EXPECT_EQ(ReadBytes(dir / "target.txt"), "new");
}

TEST(FileReplacementTest, AFolderOrAnEmptyPathIsRefusedWithItsCode) {
    TempFolder dir;
    struct Case {
        std::string path;
        int code;
    };
    // An empty path would have its new file made, and renamed nowhere, in the working folder.
    const Case cases[] = {{dir.path(), EISDIR}, {"", ENOENT}};
    for (const Case& c : cases) {
        try {
            QMFileReplacement replacement(c.path);
            ADD_FAILURE() << c.path;
        } catch (const QMPlugin_Exception& e) {
            EXPECT_EQ(e.Code(), c.code) << c.path;
        }
    }
}

TEST(FailureErrnoTest, AFailureThatLeftErrnoZeroReadsAsEIO) {
    errno = 0;
    EXPECT_EQ(FailureErrno(), EIO);
    errno = ENOSPC;
    EXPECT_EQ(FailureErrno(), ENOSPC);
}

}  // namespace
