/*
 * These tests create files through the exclusive and the temporary creators and inspect the result
 * on disk. In the first test the descriptor of the first new file stays open and later becomes the
 * target of a copy, so its steps depend on their order. The second test points TMPDIR at its own
 * folder for a single call and then puts the old value back.
 */
#include "QMNewFile.h"

#include "QMFileTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

TEST(QMNewFile, CreatesExclusivelyNeverThroughALinkAndCopiesWhole) {
    qmtest::TempFolder folder;
    QMFileDescriptor taken;
    std::string made;
    ASSERT_EQ(CreateExclusiveFile(AT_FDCWD, [&] { return folder / "a"; }, 0644, taken, made), 0);
    EXPECT_EQ(made, folder / "a");
    // The same name again, or a link standing there, is never opened.
    ASSERT_EQ(::symlink((folder / "target").c_str(), (folder / "link").c_str()), 0);
    QMFileDescriptor again;
    EXPECT_EQ(CreateExclusiveFile(AT_FDCWD, [&] { return folder / "a"; }, 0644, again, made), EEXIST);
    EXPECT_EQ(CreateExclusiveFile(AT_FDCWD, [&] { return folder / "link"; }, 0644, again, made), EEXIST);
    // Had the link been followed, creation would have made its missing target.
    EXPECT_FALSE(qmtest::Exists(folder / "target"));
    // Names relative to a folder descriptor.
    QMFileDescriptor dir(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
    QMFileDescriptor inside;
    ASSERT_EQ(CreateExclusiveFile(dir.get(), [] { return std::string("b"); }, 0600, inside, made), 0);
    EXPECT_EQ(qmtest::ModeBits(folder / "b") & 0077, 0);

    // Three megabytes and 5 bytes leave an uneven tail for the copy to get right.
    std::string big(3 * 1024 * 1024 + 5, 'q');
    qmtest::WriteBytes(folder / "source", big);
    QMFileDescriptor source(::open((folder / "source").c_str(), O_RDONLY));
    std::uint64_t copied = 0;
    EXPECT_EQ(CopyDescriptor(source.get(), taken.get(), &copied), 0);
    EXPECT_EQ(copied, big.size());
    EXPECT_EQ(qmtest::ReadBytes(folder / "a"), big);
    // A descriptor that may not be written is a code, never a short success.
    ASSERT_EQ(::lseek(source.get(), 0, SEEK_SET), 0);
    // The source is open for reading only, so writing to it gives EBADF. Without the rewind the
    // copy would already be at the end and have nothing to write.
    EXPECT_EQ(CopyDescriptor(source.get(), source.get()), EBADF);
}

TEST(QMNewFile, TemporaryFilesLandInTheTemporaryFolderPrivately) {
    qmtest::TempFolder folder;
    const char* before = std::getenv("TMPDIR");
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("TMPDIR", folder.path().c_str(), 1);
    QMFileDescriptor file;
    std::string path;
    const int code = CreateTemporaryFile("quillmate-", ".tmp", file, path);
    // Restored before the first ASSERT, which would leave the test early and keep TMPDIR changed
    // for later tests.
    if (before != nullptr) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
    ASSERT_EQ(code, 0);
    // 11 is the length of "/quillmate-", so folder and prefix are compared together.
    EXPECT_EQ(path.compare(0, folder.path().size() + 11, folder.path() + "/quillmate-"), 0) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".tmp");
    EXPECT_EQ(qmtest::ModeBits(path), 0600u);
}

}  // namespace
