/*
 * These tests run the regular-file readers against real entries in a temporary folder. The first
 * test reads whole files into both a string and a vector, then checks that other kinds of path
 * give an error code and no open descriptor. The second covers the size limit and the lower-level
 * route, where one open descriptor is sized, read in blocks, rewound and read again.
 */
#include "QMFileRead.h"

#include "QMFileTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

TEST(QMFileRead, ReadsRegularFilesWholeAndRefusesWhatIsNotOneAtOnce) {
    qmtest::TempFolder folder;
    // The extra 13 bytes keep the size, 716813, off a round block boundary, so a lost last partial
    // block shows up in the comparison.
    std::string large(700 * 1024 + 13, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = char(i * 7);
    qmtest::WriteBytes(folder / "large.bin", large);
    qmtest::WriteBytes(folder / "empty", "");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((folder / "large.bin").c_str(), (folder / "link").c_str()), 0);

    std::string bytes;
    EXPECT_EQ(ReadRegularFile(folder / "large.bin", bytes), 0);
    EXPECT_EQ(bytes, large);
    std::vector<char> viaLink;
    EXPECT_EQ(ReadRegularFile(folder / "link", viaLink), 0);
    EXPECT_EQ(std::string(viaLink.begin(), viaLink.end()), large);
    EXPECT_EQ(ReadRegularFile(folder / "empty", bytes), 0);
    EXPECT_EQ(bytes, "");

    // A FIFO nobody writes, a device and a folder answer at once; nothing is read.
    struct Case {
        std::string path;
        int code;
    };
    for (const Case& c : {Case{folder / "fifo", kNotARegularFile}, Case{"/dev/zero", kNotARegularFile},
                          Case{folder.path(), kNotARegularFile}, Case{folder / "missing", ENOENT},
                          Case{"", ENOENT}}) {
        bytes = "kept";
        EXPECT_EQ(ReadRegularFile(c.path, bytes), c.code) << c.path;
        QMFileDescriptor fd;
        EXPECT_EQ(OpenRegularFile(c.path, fd), c.code) << c.path;
        EXPECT_LT(fd.get(), 0);
    }
}

TEST(QMFileRead, HonoursTheLimitAndReadsInBlocks) {
    qmtest::TempFolder folder;
    qmtest::WriteBytes(folder / "file", std::string(1000, 'x'));
    std::string bytes;
    // The limit is inclusive: 1000 bytes fail against 999 and pass against 1000.
    EXPECT_EQ(ReadRegularFile(folder / "file", bytes, 999), EFBIG);
    EXPECT_EQ(ReadRegularFile(folder / "file", bytes, 1000), 0);
    EXPECT_EQ(bytes.size(), 1000u);

    QMFileDescriptor fd;
    struct stat info;
    ASSERT_EQ(OpenRegularFile(folder / "file", fd, &info), 0);
    ASSERT_EQ(info.st_size, 1000);
    std::size_t seen = 0;
    EXPECT_EQ(ReadBlocks(fd.get(), 1000, [&](const char*, std::size_t size) {
                  seen += size;
                  return true;
              }),
              0);
    EXPECT_EQ(seen, 1000u);
    // A file shorter than the size it claims is a failed read, never a short success.
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    // The rewind puts all 1000 bytes ahead again, so this read meets the end of the file halfway
    // through the claimed 2000.
    EXPECT_EQ(ReadBlocks(fd.get(), 2000, [](const char*, std::size_t) { return true; }), EIO);
}

}  // namespace
