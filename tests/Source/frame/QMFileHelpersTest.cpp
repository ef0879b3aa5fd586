// Writing whole files and replacing a file's contents safely.
#include "QMAtomicWrite.h"
#include "QMFileDescriptor.h"
#include "QMFileHelpers.h"
#include "QMFrame.h"

#include "QMFileTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
    // Empty contents still follow the mode: appending nothing keeps the old text, while truncating
    // with nothing, further down, empties the file.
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
    // The bare name is resolved against the working folder, so the test moves into its own folder,
    // where a wrongly created file would be found. The working folder belongs to the whole process
    // and is put back at the end.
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
    // Without a write bit the folder can be entered but takes no new entries, so the failure comes
    // from creating the file.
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
    // ENOSYS stands for a path that exists but is no regular file, whether folder or device, and
    // so stays distinct from ENOENT for a missing one.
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
    // A mode that a newly created file would not usually get, so finding it afterwards shows that
    // it was carried over from the replaced file.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ReplaceFileContents(path, "new", 3);
    EXPECT_EQ(ReadBytes(path), "new");
    EXPECT_EQ(qmtest::ModeBits(path), 0640u);
    // The listing has one name per line, so comparing it whole also catches a leftover whose name
    // the test does not know.
    EXPECT_EQ(qmtest::Listing(dir.path()), "data.txt\n");
}

TEST(FileReplacementTest, UntilCommittedTheOriginalStaysAsItWas) {
    TempFolder dir;
    const std::string path = dir / "data.txt";
    WriteBytes(path, "original");
    {
        // The block ends the replacement without a commit; its destructor is what has to remove
        // the half-written file.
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
    // The usual name is taken by the link, so the new contents must go to a file of another name
    // before the rename.
    ReplaceFileContents(path, "new", 3);
    EXPECT_EQ(ReadBytes(path), "new");
    EXPECT_EQ(ReadBytes(dir / "victim"), "precious");
    // The planted link was not made by this call, so it is left where it is.
    EXPECT_TRUE(Exists(path + ".qm4.tmp"));
}

TEST(FileReplacementTest, ThroughALinkTheTargetIsReplacedAndTheLinkStays) {
    TempFolder dir;
    WriteBytes(dir / "target.txt", "original");
    // The link is relative and counts from its own folder, not from the working folder of the
    // test, which is elsewhere.
    ASSERT_EQ(::symlink("target.txt", (dir / "link.txt").c_str()), 0);
    ReplaceFileContents(dir / "link.txt", "new", 3);
    char buffer[64] = {};
    // readlink adds no terminator; asking for one byte less than the zeroed buffer holds keeps the
    // last zero in place.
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
            // The code has to come from the constructor, before anything is written or committed.
            QMFileReplacement replacement(c.path);
            ADD_FAILURE() << c.path;
        } catch (const QMPlugin_Exception& e) {
            EXPECT_EQ(e.Code(), c.code) << c.path;
        }
    }
}

// The errno of a QMPlugin_Exception `work` throws; 0 when it throws none.
template <class Work>
int CodeOf(Work work) {
    // Exceptions of other types are not caught here and pass on to the caller.
    try {
        work();
        return 0;
    } catch (const QMPlugin_Exception& e) {
        return e.Code();
    }
}

TEST(TemporaryFilesTest, AbandonedFromAnotherThreadTheNewFilesGoAndNoTargetIsReplaced) {
    TempFolder dir;
    const std::string path = dir / "data.txt";
    WriteBytes(path, "original");
    // Shared by the worker, whose scope ties its new files to this object, and by the main thread,
    // which abandons them.
    auto files = std::make_shared<QMTemporaryFiles>();
    std::mutex mutex;
    std::condition_variable changed;
    int stage = 0;  // 1: the new file is being written; 2: abandoned
    auto await = [&](int wanted) {
        std::unique_lock<std::mutex> lock(mutex);
        // Stages only go up, so a thread that arrives after the notification finds the condition
        // already met and does not sleep.
        changed.wait(lock, [&] { return stage >= wanted; });
    };
    auto reach = [&](int reached) {
        std::lock_guard<std::mutex> lock(mutex);
        stage = reached;
        changed.notify_all();
    };
    int commit = 0, later = 0;
    std::thread work([&] {
        // Declared before the file, so it is destroyed after it and the file's clean-up still
        // happens inside the scope.
        QMTemporaryFilesScope scope(files);
        QMAtomicFile file(path);
        file.Write("new", 3);
        reach(1);
        await(2);
        file.Write("er", 2);  // the descriptor still works; the name is gone
        commit = CodeOf([&] { file.Commit(); });
        // Abandoning is not limited to files open at that moment: one begun later in the same
        // scope is refused too, and other.txt must not appear in the listing below.
        later = CodeOf([&] { WriteFileAtomically(dir / "other.txt", "x", 1); });
    });
    await(1);
    EXPECT_EQ(qmtest::Listing(dir.path()), "data.txt\ndata.txt.qm4.tmp\n");
    // Runs while the worker sits in await(2) with its file open, so the name disappears under a
    // writer that has not finished.
    files->Abandon();
    EXPECT_EQ(qmtest::Listing(dir.path()), "data.txt\n");
    reach(2);
    // commit and later are plain ints written by the worker; they may be read only after the join.
    work.join();
    EXPECT_EQ(commit, ECANCELED);
    EXPECT_EQ(later, ECANCELED);
    EXPECT_EQ(ReadBytes(path), "original");
    EXPECT_EQ(qmtest::Listing(dir.path()), "data.txt\n");
    // Outside the scope the thread's files are its own again.
    ReplaceFileContents(path, "free", 4);
    EXPECT_EQ(ReadBytes(path), "free");
}

TEST(AtomicBatchTest, TargetsChangeOnlyOnCommitAndAFileThatFailsLeavesItsTargetAndNoNewFile) {
    TempFolder dir;
    WriteBytes(dir / "a.txt", "old a");
    ASSERT_EQ(::chmod((dir / "a.txt").c_str(), 0640), 0);
    std::vector<int> failures;
    {
        QMAtomicBatch batch;
        // The name a.txt comes twice, so two new files for one target have to exist side by side
        // until the commit.
        for (const char* name : {"a.txt", "b.txt", "c.txt", "a.txt"}) {
            auto file = std::make_unique<QMAtomicFile>(dir / name);
            // The number is the batch size before the file joins, giving "new a.txt0", "new
            // b.txt1", "new c.txt2" and "new a.txt3"; it tells the two files for a.txt apart.
            const std::string contents = std::string("new ") + name + std::to_string(batch.Size());
            file->Write(contents.data(), contents.size());
            batch.Add(std::move(file));
        }
        EXPECT_TRUE(batch.Holds(dir / "b.txt"));
        EXPECT_FALSE(batch.Holds(dir / "d.txt"));
        EXPECT_EQ(ReadBytes(dir / "a.txt"), "old a");
        EXPECT_FALSE(Exists(dir / "b.txt"));
        // What takes a target's place meanwhile cannot be renamed over.
        ASSERT_EQ(::mkdir((dir / "c.txt").c_str(), 0755), 0);
        // The callback gets one code for each file that fails, and the others are still renamed.
        // The batch is empty afterwards, failures included.
        batch.Commit([&](int code) { failures.push_back(code); });
        EXPECT_EQ(batch.Size(), 0u);
    }
    // A file cannot be renamed over a folder, which gives the single EISDIR for c.txt.
    EXPECT_EQ(failures, std::vector<int>{EISDIR});
    // Files of one target are renamed in the order they joined.
    EXPECT_EQ(ReadBytes(dir / "a.txt"), "new a.txt3");
    EXPECT_EQ(qmtest::ModeBits(dir / "a.txt"), 0640u);
    EXPECT_EQ(ReadBytes(dir / "b.txt"), "new b.txt1");
    // Here c.txt is the folder made above; the new file meant for it is gone.
    EXPECT_EQ(qmtest::Listing(dir.path()), "a.txt\nb.txt\nc.txt\n");
    {
        // A batch destroyed without Commit takes its files with it and leaves their targets alone.
        QMAtomicBatch uncommitted;
        auto file = std::make_unique<QMAtomicFile>(dir / "b.txt");
        file->Write("lost", 4);
        uncommitted.Add(std::move(file));
    }
    EXPECT_EQ(ReadBytes(dir / "b.txt"), "new b.txt1");
    EXPECT_EQ(qmtest::Listing(dir.path()), "a.txt\nb.txt\nc.txt\n");
}

// More files than are synced one by one: one sync of the file system serves them all.
TEST(AtomicBatchTest, ManyFilesReplaceTheirTargetsTogether) {
    TempFolder dir;
    QMAtomicBatch batch;
    for (int i = 0; i < 40; ++i) {
        auto file = std::make_unique<QMAtomicFile>(dir / std::to_string(i));
        file->Write("new", 3);
        batch.Add(std::move(file));
    }
    std::vector<int> failures;
    batch.Commit([&](int code) { failures.push_back(code); });
    EXPECT_TRUE(failures.empty());
    // Samples 0, 7, 14, 21, 28 and 35; the listing check below covers leftovers of all forty.
    for (int i = 0; i < 40; i += 7) EXPECT_EQ(ReadBytes(dir / std::to_string(i)), "new") << i;
    EXPECT_EQ(qmtest::Listing(dir.path()).find(".qm4.tmp"), std::string::npos);
}

TEST(FileReplacementTest, ATargetWhoseNameLeavesNoRoomForTheSuffixIsStillReplaced) {
    TempFolder dir;
    // 255 bytes is the usual limit for one name on Linux file systems. With the eight characters
    // of ".qm4.tmp" it would be 263, so the new file needs a name that is not simply the target's
    // plus the suffix.
    const std::string path = dir / std::string(255, 'n');
    WriteBytes(path, "original");
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    ReplaceFileContents(path, "new", 3);
    EXPECT_EQ(ReadBytes(path), "new");
    EXPECT_EQ(qmtest::ModeBits(path), 0604u);
    EXPECT_EQ(qmtest::Listing(dir.path()), std::string(255, 'n') + "\n");
}

TEST(AtomicFileInFolderTest, TheEntryIsReplacedItselfAndNothingIsLeftWhenNotCommitted) {
    TempFolder dir;
    WriteBytes(dir / "victim", "precious");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    // The files below are named relative to this descriptor, so it has to stay open for as long as
    // they are written and committed.
    const QMFileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    // Covers a link, a pipe, a name not yet present and one of full length. Opening the pipe for
    // writing would wait for a reader; renaming over it replaces the entry without opening it.
    for (const std::string& name : std::vector<std::string>{"link", "pipe", "new", std::string(255, 'n')}) {
        QMAtomicFile file(folder.get(), name, 0600);
        file.Write("data", 4);
        file.Commit(QMSync::kLeftToTheSystem);
        // Reading returns at once even for "pipe", because that entry is now a regular file.
        EXPECT_EQ(ReadBytes(dir / name), "data") << name;
        EXPECT_EQ(qmtest::ModeBits(dir / name), 0600u) << name;
    }
    // Unlike ReplaceFileContents on a path, the form taking a folder does not follow a link: the
    // link entry gave way and its target kept its contents.
    EXPECT_EQ(ReadBytes(dir / "victim"), "precious");
    {
        QMAtomicFile file(folder.get(), "new");
        file.Write("lost", 4);
    }
    EXPECT_EQ(ReadBytes(dir / "new"), "data");
    // CodeOf surrounds both steps, so the check holds whether the constructor or Commit refuses
    // the folder.
    EXPECT_EQ(CodeOf([&] {
                  QMAtomicFile file(folder.get(), "folder");
                  file.Commit();
              }),
              EISDIR);
    // The name must be a single entry of the folder, so a slash, the two dot names and the empty
    // name are turned down before a file is made.
    for (const char* name : {"a/b", ".", "..", ""}) {
        EXPECT_EQ(CodeOf([&] { QMAtomicFile file(folder.get(), name); }), EINVAL) << name;
    }
    // The names are in byte order, which puts "new" before the run of n's because 'e' sorts before
    // 'n'.
    EXPECT_EQ(qmtest::Listing(dir.path()), "folder\nlink\nnew\n" + std::string(255, 'n') + "\npipe\nvictim\n");
}

TEST(FailureErrnoTest, AFailureThatLeftErrnoZeroReadsAsEIO) {
    // An errno of 0 passed on as a failure code would read as success to callers for whom 0 means
    // no error, so EIO takes its place.
    errno = 0;
    EXPECT_EQ(FailureErrno(), EIO);
    errno = ENOSPC;
    EXPECT_EQ(FailureErrno(), ENOSPC);
}

}  // namespace
