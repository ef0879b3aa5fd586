// The file-system functions on real files: their results, their error codes,
// and the faults they must not have (copies onto the same file, deletes through
// links, moves that replace, walks that loop).
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qmtest::Boolean;
using qmtest::Call;
using qmtest::Exists;
using qmtest::ExpectAnswered;
using qmtest::ExpectFailedWithoutResult;
using qmtest::LastError;
using qmtest::MakeFolder;
using qmtest::Number;
using qmtest::ReadBytes;
using qmtest::TempFolder;
using qmtest::Text;
using qmtest::WriteBytes;

// The target is stored as written and need not exist. A relative one is resolved from the folder
// that holds the link, not from the current folder.
void MakeLink(const std::string& target, const std::string& path) {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// Empty text gives no parts at all, not one empty part. "a\rb" gives "a" and "b", and a carriage
// return at the end adds an empty part, so a stray separator shows up in the comparisons.
std::vector<std::string> SplitAtCR(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    std::string::size_type begin = 0, cr;
    while ((cr = text.find('\r', begin)) != std::string::npos) {
        parts.push_back(text.substr(begin, cr - begin));
        begin = cr + 1;
    }
    // What follows the last carriage return, or the whole text if there is none, has no separator
    // behind it and is added here.
    parts.push_back(text.substr(begin));
    return parts;
}

// The order in which a folder yields its entries is not fixed, so the lists are compared without
// order. A multiset still notices an entry listed twice, which a set would hide.
std::multiset<std::string> Entries(const std::string& text) {
    const auto parts = SplitAtCR(text);
    return std::multiset<std::string>(parts.begin(), parts.end());
}

// ---- QM_FolderCreate -----------------------------------------------------------------------

TEST(FolderCreateTest, CreatesTheWholeChainAndAcceptsAnExistingFolder) {
    TempFolder dir;
    ExpectAnswered(Call("QM_FolderCreate", {Text(dir / "a/b/c")}), 0);
    struct stat st;
    ASSERT_EQ(::stat((dir / "a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Asking for a folder that is already there counts as success, so a caller need not check
    // first.
    ExpectAnswered(Call("QM_FolderCreate", {Text(dir / "a/b/c")}), 0);
}

TEST(FolderCreateTest, AFileInTheWayAnswersItsErrno) {
    TempFolder dir;
    WriteBytes(dir / "file", "x");
    // The two errors differ by where the file stands: as a parent of the wanted folder it gives
    // ENOTDIR, in its very place EEXIST.
    ExpectAnswered(Call("QM_FolderCreate", {Text(dir / "file/sub")}), ENOTDIR);
    ExpectAnswered(Call("QM_FolderCreate", {Text(dir / "file")}), EEXIST);
}

// ---- QM_FileDelete --------------------------------------------------------------------------

TEST(FileDeleteTest, RemovesFilesAndWholeTreesAndAcceptsAMissingPath) {
    TempFolder dir;
    WriteBytes(dir / "f.txt", "x");
    MakeFolder(dir / "tree");
    MakeFolder(dir / "tree/sub");
    // A tree walk that skipped names starting with a dot would leave this file, and the folder
    // could then not be removed.
    WriteBytes(dir / "tree/sub/.hidden", "x");
    ExpectAnswered(Call("QM_FileDelete", {Text(dir / "f.txt")}), 0);
    ExpectAnswered(Call("QM_FileDelete", {Text(dir / "tree")}), 0);
    // Nothing to delete is success: the wanted state is already reached.
    ExpectAnswered(Call("QM_FileDelete", {Text(dir / "never-there")}), 0);
    EXPECT_EQ(qmtest::Listing(dir.path()), "");
}

TEST(FileDeleteTest, APathEndingInADotOrTwoIsRefusedAndNothingGoes) {
    // Each path names the test's own folder or a folder inside it, by its "." or "..".
    TempFolder dir;
    MakeFolder(dir / "tree");
    MakeFolder(dir / "tree/sub");
    WriteBytes(dir / "tree/sub/f.txt", "x");
    WriteBytes(dir / "top.txt", "y");
    // The mix covers both endings with and without slashes behind them. "tree/sub/../.." climbs to
    // the test's own folder, so following any of these would remove far more than the last name
    // suggests.
    for (const std::string& path : {dir / "tree/..", dir / "tree/sub/../", dir / ".", dir / "tree/sub/.",
                                    dir / "tree/.//", dir / "tree/sub/../.."}) {
        ExpectAnswered(Call("QM_FileDelete", {Text(path)}), EINVAL);
    }
    // Files at two depths are checked, since a refusal that came only after the walk had begun
    // would already have lost some of them.
    EXPECT_EQ(ReadBytes(dir / "tree/sub/f.txt"), "x");
    EXPECT_EQ(ReadBytes(dir / "top.txt"), "y");
    // A name that merely begins with dots is an ordinary entry.
    WriteBytes(dir / "..data", "z");
    ExpectAnswered(Call("QM_FileDelete", {Text(dir / "..data")}), 0);
    EXPECT_FALSE(Exists(dir / "..data"));
}

TEST(FileDeleteTest, ALinkToAFolderGoesAndTheFolderStaysEvenWithATrailingSlash) {
    // Written "link/", the path names the folder behind the link: deleting that would empty the
    // folder, which the caller never asked for.
    TempFolder dir;
    MakeFolder(dir / "keep");
    WriteBytes(dir / "keep/precious.txt", "data");
    MakeLink(dir / "keep", dir / "link1");
    MakeLink(dir / "keep", dir / "link2");
    ExpectAnswered(Call("QM_FileDelete", {Text(dir / "link1")}), 0);
    // The trailing slash has to be taken off before the path is looked at, as the system would
    // otherwise resolve the link and report the folder.
    ExpectAnswered(Call("QM_FileDelete", {Text(dir / "link2/")}), 0);
    EXPECT_FALSE(Exists(dir / "link1"));
    EXPECT_FALSE(Exists(dir / "link2"));
    EXPECT_EQ(ReadBytes(dir / "keep/precious.txt"), "data");
}

// ---- QM_FileExists ----------------------------------------------------------------------------

TEST(FileExistsTest, AnswersWhetherThePathNamesAnything) {
    TempFolder dir;
    WriteBytes(dir / "f", "x");
    MakeLink(dir / "nowhere", dir / "dangling");
    MakeLink(dir / "f", dir / "link");
    struct Case {
        std::string path;
        int expected;
    };
    // Links are followed: the dangling one answers 0 and the one to a file answers 1. "f/below"
    // goes through a regular file, which fails with ENOTDIR but still means that nothing is there.
    const Case cases[] = {{dir / "f", 1},        {dir.path(), 1},       {"/dev/null", 1},
                          {dir / "missing", 0},  {dir / "dangling", 0}, {dir / "link", 1},
                          {dir / "f/below", 0}};
    for (const Case& c : cases) {
        const auto r = Call("QM_FileExists", {Text(c.path)});
        // A path that names nothing is a valid answer of 0, not an error, so the return code stays
        // 0 in each case.
        EXPECT_EQ(r.rc, 0) << c.path;
        EXPECT_EQ(r.number(), c.expected) << c.path;
    }
}

TEST(FileExistsTest, AStatusErrorIsRecordedWithoutResult) {
    TempFolder dir;
    MakeLink("loop", dir / "loop");  // a link to itself cannot be followed
    // ELOOP does not tell whether anything exists, so no answer is given, in contrast to the
    // missing paths above.
    ExpectFailedWithoutResult(Call("QM_FileExists", {Text(dir / "loop")}), ELOOP);
}

// ---- QM_FileSize -------------------------------------------------------------------------------

TEST(FileSizeTest, AFileAFolderWithHiddenFilesAndALinkItself) {
    TempFolder dir;
    WriteBytes(dir / "five", "12345");
    MakeFolder(dir / "tree");
    MakeFolder(dir / "tree/.sub");
    WriteBytes(dir / "tree/a", "123");
    WriteBytes(dir / "tree/.sub/.b", "1234567");
    MakeLink("five", dir / "link");  // the link's own size is the length of "five"
    struct Case {
        std::string path;
        double bytes;
    };
    // The tree holds 3 plus 7 bytes, hidden names included, and its folders add nothing of their
    // own. The link answers 4, the length of its target's name, not the 5 bytes of the file behind
    // it.
    const Case cases[] = {{dir / "five", 5}, {dir / "tree", 10}, {dir / "link", 4}};
    for (const Case& c : cases) {
        const auto r = Call("QM_FileSize", {Text(c.path)});
        EXPECT_EQ(r.rc, 0) << c.path;
        EXPECT_EQ(r.number(), c.bytes) << c.path;
    }
}

TEST(FileSizeTest, FailuresAreRecordedWithoutResult) {
    TempFolder dir;
    MakeFolder(dir / "withsocket");
    const std::string socketPath = dir / "withsocket/s";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure was zeroed, and the copy leaves at least its last byte alone, so the path
    // stays terminated even if it had to be cut.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    // Binding creates the socket's entry in the folder, which is all the test needs from it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ExpectFailedWithoutResult(Call("QM_FileSize", {Text(dir / "missing")}), ENOENT);
    ExpectFailedWithoutResult(Call("QM_FileSize", {Text("/dev/null")}), ENOSYS);
    // One entry that is neither file, folder nor link fails the whole folder, instead of giving a
    // total that silently leaves it out.
    ExpectFailedWithoutResult(Call("QM_FileSize", {Text(dir / "withsocket")}), ENOSYS);
    ::close(fd);
}

TEST(FileSizeTest, ALinkBackUpTheTreeIsNotWalkedAgain) {
    TempFolder dir;
    MakeFolder(dir / "tree");
    MakeFolder(dir / "tree/sub");
    WriteBytes(dir / "tree/sub/f", "123");
    // From "tree/sub" this leads to "tree", the folder being measured. The link below reaches the
    // same place by its full path.
    MakeLink("..", dir / "tree/sub/up");
    MakeLink(dir / "tree", dir / "tree/sub/root");
    const auto r = Call("QM_FileSize", {Text(dir / "tree")});
    EXPECT_EQ(r.rc, 0);
    // Just the three bytes of "f". The links back to a folder already being walked add neither
    // their target's contents nor a size of their own.
    EXPECT_EQ(r.number(), 3);
}

// ---- QM_FileModificationTimestamp -----------------------------------------------------------------

TEST(FileModificationTimestampTest, AnswersTheLocalClockReadingInEveryZone) {
    TempFolder dir;
    const std::string path = dir / "f";
    WriteBytes(path, "x");
    const char* previous = std::getenv("TZ");
    // Copied because a later setenv may overwrite the text that getenv pointed to. Afterwards the
    // pointer only tells whether the variable was set.
    const std::string saved = previous ? previous : "";
    // Two of the zones lie a half hour off the full hour for part or all of the year, which would
    // expose an offset rounded to hours.
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        // Noon of 15 June 2021 on the local clock.
        struct tm noon = {};
        // The structure counts years from 1900 and months from 0, so 121 and 5 stand for June
        // 2021.
        noon.tm_year = 2021 - 1900;
        noon.tm_mon = 5;
        noon.tm_mday = 15;
        noon.tm_hour = 12;
        // Lets mktime work out whether daylight saving applies on that day, which differs between
        // the zones.
        noon.tm_isdst = -1;
        // The instant differs from zone to zone while the local clock reading stays the same, so
        // one expected number serves them all.
        const time_t instant = ::mktime(&noon);
        const utimbuf times{instant, instant};
        ASSERT_EQ(::utime(path.c_str(), &times), 0);
        // Days from 0001-01-01 to 2021-06-15 (737955), in seconds, plus twelve hours.
        const double expected = 737955.0 * 86400 + 12 * 3600;
        const auto r = Call("QM_FileModificationTimestamp", {Text(path)});
        EXPECT_EQ(r.rc, 0) << zone;
        // 737955 times 86400 plus 43200 is 63759355200, a whole number that a double holds
        // exactly, so comparing for equality is sound.
        EXPECT_EQ(r.number(), expected) << zone;
    }
    // A variable that was not set is removed again, because an empty TZ does not mean the same as
    // no TZ.
    if (previous) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
    ExpectFailedWithoutResult(Call("QM_FileModificationTimestamp", {Text(dir / "missing")}), ENOENT);
}

// ---- QM_FileMove -----------------------------------------------------------------------------------

TEST(FileMoveTest, WithoutReplaceAnExistingDestinationAnswers17AndBothStay) {
    TempFolder dir;
    WriteBytes(dir / "from", "new");
    WriteBytes(dir / "to", "old");
    MakeLink(dir / "nowhere", dir / "dangling");
    ExpectAnswered(Call("QM_FileMove", {Text(dir / "from"), Text(dir / "to"), Boolean(false)}), EEXIST);
    EXPECT_EQ(ReadBytes(dir / "from"), "new");
    EXPECT_EQ(ReadBytes(dir / "to"), "old");
    // Even a link that leads nowhere is something the caller did not ask to replace.
    ExpectAnswered(Call("QM_FileMove", {Text(dir / "from"), Text(dir / "dangling"), Boolean(false)}), EEXIST);
    // The link leads nowhere, so this helper has to look at the link itself rather than at its
    // target.
    EXPECT_TRUE(Exists(dir / "dangling"));
    EXPECT_EQ(ReadBytes(dir / "from"), "new");
}

TEST(FileMoveTest, MovesToAFreeNameAndByDefaultReplaces) {
    TempFolder dir;
    WriteBytes(dir / "a", "A");
    WriteBytes(dir / "b", "B");
    ExpectAnswered(Call("QM_FileMove", {Text(dir / "a"), Text(dir / "c"), Boolean(false)}), 0);
    // Without the third argument an existing destination is replaced, the opposite of the default
    // in QM_FileCopy.
    ExpectAnswered(Call("QM_FileMove", {Text(dir / "c"), Text(dir / "b")}), 0);
    // One entry is left of the two: the source name is gone and "b" now holds the bytes that began
    // as "a".
    EXPECT_EQ(qmtest::Listing(dir.path()), "b\n");
    EXPECT_EQ(ReadBytes(dir / "b"), "A");
}

TEST(FileMoveTest, FailuresAnswerTheirErrno) {
    TempFolder dir;
    WriteBytes(dir / "f", "x");
    // A private folder of the test on /dev/shm, a file system of its own, removed with the test.
    const TempFolder other("/dev/shm");
    struct stat here, there;
    ASSERT_EQ(::stat(dir.path().c_str(), &here), 0);
    ASSERT_EQ(::stat(other.path().c_str(), &there), 0);
    // The cross-device cases mean something only when the two folders lie on different file
    // systems, so the test stops here if they do not.
    ASSERT_NE(here.st_dev, there.st_dev) << "the temporary folder is on /dev/shm itself";
    // A rename cannot cross file systems. The move reports that instead of falling back on a copy
    // and a delete.
    ExpectAnswered(Call("QM_FileMove", {Text(dir / "f"), Text(other / "f")}), EXDEV);
    ExpectAnswered(Call("QM_FileMove", {Text(dir / "f"), Text(other / "f"), Boolean(false)}), EXDEV);
    ExpectAnswered(Call("QM_FileMove", {Text(dir / "missing"), Text(dir / "g")}), ENOENT);
    // The source must outlive the failed moves, since it is still the only copy.
    EXPECT_EQ(ReadBytes(dir / "f"), "x");
}

// ---- QM_FileCopy -------------------------------------------------------------------------------------

TEST(FileCopyTest, CopiesAFileKeepingItsModeAndIntoAnExistingFolder) {
    TempFolder dir;
    WriteBytes(dir / "f.txt", "data");
    ASSERT_EQ(::chmod((dir / "f.txt").c_str(), 0751), 0);
    MakeFolder(dir / "into");
    ExpectAnswered(Call("QM_FileCopy", {Text(dir / "f.txt"), Text(dir / "g.txt")}), 0);
    // An existing folder as destination is no conflict: the file goes into it under its own name,
    // even without leave to replace.
    ExpectAnswered(Call("QM_FileCopy", {Text(dir / "f.txt"), Text(dir / "into")}), 0);
    EXPECT_EQ(ReadBytes(dir / "g.txt"), "data");
    EXPECT_EQ(qmtest::ModeBits(dir / "g.txt"), 0751u);
    EXPECT_EQ(ReadBytes(dir / "into/f.txt"), "data");
}

TEST(FileCopyTest, AnExistingDestinationNeedsReplace) {
    TempFolder dir;
    WriteBytes(dir / "from", "new");
    WriteBytes(dir / "to", "old");
    // Copying replaces nothing unless the third argument says so.
    ExpectAnswered(Call("QM_FileCopy", {Text(dir / "from"), Text(dir / "to")}), EEXIST);
    EXPECT_EQ(ReadBytes(dir / "to"), "old");
    ExpectAnswered(Call("QM_FileCopy", {Text(dir / "from"), Text(dir / "to"), Boolean(true)}), 0);
    EXPECT_EQ(ReadBytes(dir / "to"), "new");
    ExpectAnswered(Call("QM_FileCopy", {Text(dir / "missing"), Text(dir / "x")}), ENOENT);
}

TEST(FileCopyTest, AReplacingCopyThatFailsHalfWayLeavesTheOldTarget) {
    TempFolder folder;
    WriteBytes(folder / "big.bin", std::string(4096, 'n'));
    WriteBytes(folder / "target.bin", "old content");
    ASSERT_EQ(::chmod((folder / "target.bin").c_str(), 0640), 0);
    // Files may hold 1000 bytes in a child process, so the copy fails part-way with EFBIG.
    const pid_t pid = ::fork();
    // The limit is set in the child, so it cannot disturb the test process. The child leaves
    // through _exit, which skips destructors; a normal exit path could let `folder` delete the
    // files the parent still has to check.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 1000 bytes, so of the 4096 in the source the write can
        // finish only a part. The signal was ignored first, as it would otherwise kill the child.
        const rlimit small{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &small);
        const auto result = Call("QM_FileCopy", {Text(folder / "big.bin"), Text(folder / "target.bin"), Boolean(true)});
        ::_exit(result.rc == -1 && LastError() == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // An exit status of 0 means the child saw both the return code -1 and EFBIG. Death by a signal
    // fails the check as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadBytes(folder / "target.bin"), "old content");
    EXPECT_EQ(qmtest::ModeBits(folder / "target.bin"), mode_t(0640));
    // No half-written helper file may remain beside the two originals.
    EXPECT_EQ(qmtest::Listing(folder.path()), "big.bin\ntarget.bin\n");

    // Without the limit the same copy replaces the target and gives it the source's mode.
    ASSERT_EQ(::chmod((folder / "big.bin").c_str(), 0600), 0);
    EXPECT_TRUE(Call("QM_FileCopy", {Text(folder / "big.bin"), Text(folder / "target.bin"), Boolean(true)}).ok());
    EXPECT_EQ(ReadBytes(folder / "target.bin"), std::string(4096, 'n'));
    // The target had mode 0640 before; a replacing copy takes over the source's mode and does not
    // keep the old one.
    EXPECT_EQ(qmtest::ModeBits(folder / "target.bin"), mode_t(0600));
}

TEST(FileCopyTest, OntoTheSameFileByAnyPathAnswers17AndTouchesNothing) {
    // A copy that opens its target for overwriting before it compares the two would empty the
    // only copy of the data.
    TempFolder dir;
    MakeFolder(dir / "d");
    WriteBytes(dir / "d/data.txt", "the only copy");
    MakeLink(dir / "d/data.txt", dir / "link.txt");
    ASSERT_EQ(::link((dir / "d/data.txt").c_str(), (dir / "hard.txt").c_str()), 0);
    // The same file is reached by its own path, through "." and "..", by a symbolic and by a hard
    // link. The last entry is its folder, where the copy would land on "d/data.txt" again.
    const std::string others[] = {dir / "d/data.txt", dir / "d/./data.txt", dir / "d/../d/data.txt",
                                  dir / "link.txt", dir / "hard.txt", dir / "d"};
    for (const std::string& to : others) {
        // Permission to replace does not lift the refusal. Comparing path texts would miss most of
        // these cases; the identity of the files has to be compared.
        ExpectAnswered(Call("QM_FileCopy", {Text(dir / "d/data.txt"), Text(to), Boolean(true)}), EEXIST);
        EXPECT_EQ(ReadBytes(dir / "d/data.txt"), "the only copy") << to;
    }
    // A folder given as its own destination is refused too, and the listing shows that no nested
    // copy was begun.
    ExpectAnswered(Call("QM_FileCopy", {Text(dir / "d"), Text(dir / "d/."), Boolean(true)}), EEXIST);
    EXPECT_EQ(qmtest::Listing(dir / "d"), "data.txt\n");
}

TEST(FileCopyTest, CopiesATreeWithItsLinksAsLinks) {
    TempFolder dir;
    MakeFolder(dir / "src");
    MakeFolder(dir / "src/sub");
    WriteBytes(dir / "src/sub/.f", "hidden");
    MakeLink("sub/.f", dir / "src/rel");
    // Points from "src/sub" back to "src". A copy that followed it would descend into the same
    // tree again.
    MakeLink("..", dir / "src/sub/up");
    ExpectAnswered(Call("QM_FileCopy", {Text(dir / "src"), Text(dir / "dst")}), 0);
    EXPECT_EQ(ReadBytes(dir / "dst/sub/.f"), "hidden");
    // readlink does not terminate what it writes. The zeroed buffer and the size reduced by one
    // make sure that a zero follows.
    char target[64] = {};
    ASSERT_GT(::readlink((dir / "dst/rel").c_str(), target, sizeof target - 1), 0);
    // The stored target is carried over as text, so the relative link now leads to the copied ".f"
    // inside "dst".
    EXPECT_STREQ(target, "sub/.f");
    EXPECT_EQ(qmtest::Listing(dir / "dst/sub"), ".f\nup\n");
}

TEST(FileCopyTest, ACopiedTreeKeepsEachFoldersMode) {
    TempFolder dir;
    MakeFolder(dir / "src");
    MakeFolder(dir / "src/group");
    MakeFolder(dir / "src/sealed");
    WriteBytes(dir / "src/sealed/f", "x");
    ASSERT_EQ(::chmod((dir / "src/group").c_str(), 0750), 0);
    // Sealed only after its file was written, since an ordinary user cannot add entries to a
    // folder without write permission.
    ASSERT_EQ(::chmod((dir / "src/sealed").c_str(), 0555), 0);
    ExpectAnswered(Call("QM_FileCopy", {Text(dir / "src"), Text(dir / "dst")}), 0);
    EXPECT_EQ(qmtest::ModeBits(dir / "dst/group"), 0750u);
    // The copy faces the same order: a folder created with 0555 at once could not take its
    // contents, so the mode has to come after them. The file check below confirms that they
    // arrived.
    EXPECT_EQ(qmtest::ModeBits(dir / "dst/sealed"), 0555u);
    EXPECT_EQ(ReadBytes(dir / "dst/sealed/f"), "x");
}

TEST(FileCopyTest, ReplacingAReadOnlyFileOfAnotherOwnerAnswers13AndKeepsIt) {
    TempFolder dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // the folder would allow a rename
    WriteBytes(dir / "from", "new");
    WriteBytes(dir / "locked", "old");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0444), 0);
    // The plug-in is loaded up front, before the child without root's rights makes its call.
    qmtest::LoadedPlugin();
    // Root may write to the file whatever its mode is, so the refusal can be seen only without
    // those rights.
    EXPECT_EQ(qmtest::InChildWithoutRoot([&] {
                  const auto r = Call("QM_FileCopy", {Text(dir / "from"), Text(dir / "locked"), Boolean(true)});
                  // The answer is the errno itself, which the child passes back as a small
                  // integer.
                  return int(r.number());
              }),
              EACCES);
    EXPECT_EQ(ReadBytes(dir / "locked"), "old");
    EXPECT_EQ(qmtest::ModeBits(dir / "locked"), 0444u);
}

TEST(FileCopyTest, AFolderCopiedIntoItselfEnds) {
    TempFolder dir;
    MakeFolder(dir / "a");
    WriteBytes(dir / "a/f", "x");
    // The destination lies inside the source, so the copy appears among the entries being copied.
    // Without a stop it would be copied into itself again and again, one level deeper each time.
    ExpectAnswered(Call("QM_FileCopy", {Text(dir / "a"), Text(dir / "a/copy")}), 0);
    EXPECT_EQ(ReadBytes(dir / "a/copy/f"), "x");
    EXPECT_FALSE(Exists(dir / "a/copy/copy"));
}

// ---- QM_FileListFolder ----------------------------------------------------------------------------------

class FileListFolderTest : public ::testing::Test {
   protected:
    // Each level has a visible and a hidden side: a file and a folder of both kinds at the top,
    // one file in each of the two folders, and an empty folder "sub/deep". The expected lists
    // below all derive from this layout.
    void SetUp() override {
        root_ = dir_ / "x";
        MakeFolder(root_);
        WriteBytes(root_ + "/a.txt", "a");
        WriteBytes(root_ + "/.hidden", "h");
        MakeFolder(root_ + "/sub");
        WriteBytes(root_ + "/sub/b.txt", "b");
        MakeFolder(root_ + "/.hid");
        WriteBytes(root_ + "/.hid/c.txt", "c");
        MakeFolder(root_ + "/sub/deep");
    }
    // The further arguments keep the function's order: type, subfolders, full path, hidden
    // entries. Left out, they take the function's defaults, which one of the tests relies on.
    qmhost::CallResult List(const std::string& path, std::vector<qmhost::Value> more = {}) {
        std::vector<qmhost::Value> args{Text(path)};
        args.insert(args.end(), more.begin(), more.end());
        return Call("QM_FileListFolder", args);
    }
    TempFolder dir_;
    std::string root_;
};

TEST_F(FileListFolderTest, NamesAreCutAfterThePathAsGiven) {
    struct Case {
        std::string path;
        bool full;
        std::multiset<std::string> expected;
    };
    // Short names are what remains after the path exactly as typed, so without a final slash they
    // begin with one. Full names are the same either way, and a slash already present is not
    // doubled.
    const Case cases[] = {
        {root_, false, {"/a.txt", "/.hidden"}},
        {root_ + "/", false, {"a.txt", ".hidden"}},
        {root_, true, {root_ + "/a.txt", root_ + "/.hidden"}},
        {root_ + "/", true, {root_ + "/a.txt", root_ + "/.hidden"}},
    };
    for (const Case& c : cases) {
        const auto r = List(c.path, {Number(1), Boolean(false), Boolean(c.full)});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(Entries(r.text()), c.expected) << c.path;
    }
}

TEST_F(FileListFolderTest, TypesSubfoldersAndHiddenEntries) {
    struct Case {
        double type;
        bool subfolders, hidden;
        std::multiset<std::string> expected;
    };
    // Type 1 lists files, 2 folders and 0 both. Any of the entries may be hidden, and an unknown
    // type such as 5 gives an empty list without an error.
    const Case cases[] = {
        {1, false, true, {"a.txt", ".hidden"}},
        {2, false, true, {"sub", ".hid"}},
        {0, false, false, {"a.txt", "sub"}},
        {1, true, true, {"a.txt", ".hidden", "sub/b.txt", ".hid/c.txt"}},
        // a hidden folder is still walked: its visible entries are listed
        {1, true, false, {"a.txt", "sub/b.txt", ".hid/c.txt"}},
        {2, true, true, {"sub", "sub/deep", ".hid"}},
        {5, true, true, {}},
    };
    for (const Case& c : cases) {
        const auto r = List(root_ + "/", {Number(c.type), Boolean(c.subfolders), Boolean(false), Boolean(c.hidden)});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(Entries(r.text()), c.expected) << c.type << c.subfolders << c.hidden;
    }
}

TEST_F(FileListFolderTest, ByDefaultFilesOfTheFolderItselfHiddenOnesIncluded) {
    const auto r = List(root_ + "/");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(Entries(r.text()), (std::multiset<std::string>{"a.txt", ".hidden"}));
}

TEST_F(FileListFolderTest, AFolderComesBeforeItsContents) {
    // Type 0 with subfolders lists the whole tree: two files and two folders at the top, two
    // entries in "sub" and one in ".hid", seven in all.
    const auto parts = SplitAtCR(List(root_ + "/", {Number(0), Boolean(true)}).text());
    // A name that is not listed gives the position behind the last entry, so the count is checked
    // as well as the order.
    const auto at = [&](const std::string& name) { return std::find(parts.begin(), parts.end(), name) - parts.begin(); };
    EXPECT_EQ(parts.size(), 7u);
    EXPECT_LT(at("sub"), at("sub/b.txt"));
    EXPECT_LT(at("sub"), at("sub/deep"));
    EXPECT_LT(at(".hid"), at(".hid/c.txt"));
}

TEST_F(FileListFolderTest, LinksToFoldersAreFollowedButNeverBackIntoTheWalk) {
    // From "sub/deep" this leads to "sub", which the walk is inside at that moment; the link
    // "again" leads there too.
    MakeLink("..", root_ + "/sub/deep/up");
    MakeLink(root_ + "/sub", root_ + "/sub/again");
    MakeLink(root_ + "/nowhere", root_ + "/dangling");
    const auto r = List(root_ + "/", {Number(1), Boolean(true)});
    EXPECT_EQ(r.rc, 0);
    // "dangling" has no folder behind it and is listed as a file. Nothing appears twice, which
    // shows that neither link back was entered.
    EXPECT_EQ(Entries(r.text()), (std::multiset<std::string>{"a.txt", ".hidden", "dangling", "sub/b.txt", ".hid/c.txt"}));
    const auto folders = List(root_ + "/", {Number(2), Boolean(true)});
    // Links to folders are listed as folders even when the walk declines to enter them, so
    // "sub/deep/up" and "sub/again" appear without contents.
    EXPECT_EQ(Entries(folders.text()),
              (std::multiset<std::string>{"sub", "sub/deep", "sub/deep/up", "sub/again", ".hid"}));
}

TEST(FileLinkLoopTest, LinksThatLeadOnlyToLinksCountAsFilesAndTheWalkGoesOn) {
    // Followed, such links fail with ELOOP; taken as an error, one of them would sink the whole
    // listing or size.
    TempFolder dir;
    MakeFolder(dir / "tree");
    MakeFolder(dir / "tree/sub");
    WriteBytes(dir / "tree/sub/f", "123");
    MakeLink("self", dir / "tree/sub/self");
    MakeLink("b", dir / "tree/a");
    MakeLink("a", dir / "tree/b");
    auto r = Call("QM_FileListFolder", {Text(dir / "tree/"), Number(1), Boolean(true)});
    EXPECT_EQ(r.rc, 0);
    // The two links that point at each other and the one that points at itself are listed as
    // files, and the real file beside them is still found.
    EXPECT_EQ(Entries(r.text()), (std::multiset<std::string>{"a", "b", "sub/f", "sub/self"}));
    r = Call("QM_FileSize", {Text(dir / "tree")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.number(), 3 + 4 + 1 + 1);  // the file and each link's own size
}

TEST_F(FileListFolderTest, AMissingFolderRecords2WithoutResult) {
    // A missing folder is an error, while an existing one with nothing to list gives empty text
    // and a return code of 0.
    ExpectFailedWithoutResult(List(dir_ / "missing"), ENOENT);
    // The listing has to start at a folder; a plain file is refused rather than listed as its own
    // single entry.
    ExpectFailedWithoutResult(List(root_ + "/a.txt"), ENOTDIR);
}

}  // namespace
