// The zip functions through the loaded plug-in.  Archives the plug-in writes
// are checked with unzip and Python's zipfile; archives it reads are made by
// zip or crafted with zipfile (names that try to leave the output folder,
// damaged entries, input that is no archive).
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "QMStackTestSupport.h"
#include "QMToolTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using qmtest::Call;
using qmtest::Exists;
using qmtest::ExpectAnswered;
using qmtest::ExpectFailedWithoutResult;
using qmtest::LastError;
using qmtest::Listing;
using qmtest::Python;
using qmtest::ReadBytes;
using qmtest::RunTool;
using qmtest::ShellQuote;
using qmtest::TempFolder;
using qmtest::Text;
using qmtest::WriteBytes;
using qmhost::Value;

using Entries = std::vector<std::pair<std::string, std::string>>;  // name, contents

using qmtest::MakeFolder;

// The entries of an archive in the order of their local headers (the order they were added),
// as Python's zipfile reads them: "name method size" per line, or the error Python gives.
std::string ArchiveLayout(const std::string& archive) {
    const char* script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in sorted(z.infolist(), key=lambda i: i.header_offset):\n"
        "    print(i.filename, i.compress_type, i.file_size)\n";
    return RunTool(Python() + " -c " + ShellQuote(script) + " " + ShellQuote(archive) + " 2>&1").output;
}

std::string EntryContents(const std::string& archive, const std::string& name) {
    return RunTool("unzip -p " + ShellQuote(archive) + " " + ShellQuote(name)).output;
}

bool UnzipTestsClean(const std::string& archive) { return RunTool("unzip -tq " + ShellQuote(archive) + " >/dev/null 2>&1").status == 0; }
// Warnings allowed (1: bytes before the archive that its offsets do not count).
bool UnzipFindsNoError(const std::string& archive) {
    return RunTool("unzip -tq " + ShellQuote(archive) + " >/dev/null 2>&1").status <= 1;
}

// An archive crafted with zipfile: entry names exactly as given, stored uncompressed.
void CraftArchive(const std::string& archive, const Entries& entries) {
    std::string command = Python() + " -c " +
                          ShellQuote("import sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                     "a = sys.argv[2:]\n"
                                     "for n, c in zip(a[::2], a[1::2]):\n"
                                     "    z.writestr(zipfile.ZipInfo(n), c)\n"
                                     "z.close()\n") +
                          " " + ShellQuote(archive);
    for (const auto& e : entries) command += " " + ShellQuote(e.first) + " " + ShellQuote(e.second);
    ASSERT_EQ(RunTool(command).status, 0) << command;
}

// The archives of zip_fixtures.py, written into a folder of `dir`.
std::string MakeFixtures(const TempFolder& dir) {
    const std::string folder = dir / "fixtures";
    MakeFolder(folder);
    const auto run = RunTool(Python() + " " + ShellQuote(qmtest::FixturePath("files/zip_fixtures.py")) +
                             " " + ShellQuote(folder) + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.output;
    return folder;
}

// Compares `folder` with the archive as Python's zipfile reads it: every entry is there with its
// bytes (a name not flagged UTF-8 that is not valid UTF-8 read as code page 437), and nothing
// else is.  Prints "missing", "differs" or "extra" with the name for each fault, then
// "file NAME" for each file of the archive in byte order of the names.
std::string CompareWithArchive(const std::string& archive, const std::string& folder) {
    const char* script =
        "import os, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1]); out = sys.argv[2]; expected = set(); files = []\n"
        "for i in z.infolist():\n"
        "    raw = i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')\n"
        "    try: name = raw.decode('utf-8')\n"
        "    except UnicodeDecodeError: name = raw.decode('cp437')\n"
        "    parts = name.rstrip('/').split('/')\n"
        "    expected.update('/'.join(parts[:n]) for n in range(1, len(parts) + 1))\n"
        "    path = os.path.join(out, name)\n"
        "    if name.endswith('/'):\n"
        "        if not os.path.isdir(path): print('missing', name)\n"
        "        continue\n"
        "    files.append(name)\n"
        "    if not os.path.isfile(path): print('missing', name)\n"
        "    elif open(path, 'rb').read() != z.read(i): print('differs', name)\n"
        "for top, dirs, names in os.walk(out):\n"
        "    for n in dirs + names:\n"
        "        rel = os.path.relpath(os.path.join(top, n), out)\n"
        "        if rel not in expected: print('extra', rel)\n"
        "for name in sorted(files, key=lambda n: n.encode()): print('file', name)\n";
    return RunTool(Python() + " -c " + ShellQuote(script) + " " + ShellQuote(archive) + " " + ShellQuote(folder) +
                   " 2>&1")
        .output;
}

// The files and folders below `folder`, "d NAME" or "f NAME" a line, in byte order.
std::string Tree(const std::string& folder) {
    return RunTool("cd " + ShellQuote(folder) + " && find . -mindepth 1 -printf '%y %P\\n' | LC_ALL=C sort -k2").output;
}

// ---- QM_Zip --------------------------------------------------------------------------------

TEST(ZipFunctionsTest, FilesGoInByLowerCasedNameWithoutFoldersAtMaximumCompression) {
    TempFolder dir;
    MakeFolder(dir / "x");
    MakeFolder(dir / "y");
    const std::string text(20000, 'q');
    WriteBytes(dir / "x/b.txt", text);
    WriteBytes(dir / "y/A.txt", "first by name");
    ExpectAnswered(Call("QM_Zip", {Text(dir / "x/b.txt" + "\r" + dir / "y/A.txt")}), 0);

    const std::string archive = dir / "y/A.txt.zip";  // beside the first in name order
    ASSERT_TRUE(UnzipTestsClean(archive));
    EXPECT_EQ(ArchiveLayout(archive), "A.txt 8 13\nb.txt 8 20000\n");
    EXPECT_EQ(EntryContents(archive, "b.txt"), text);

    // Deflate at zlib's maximum level (the library ends its stream with an empty flush block of
    // a few bytes), flagged as maximum compression in the header.
    const char* script =
        "import sys, zipfile, zlib\n"
        "z = zipfile.ZipFile(sys.argv[1]); i = z.getinfo('b.txt')\n"
        "c = zlib.compressobj(9, zlib.DEFLATED, -15); n = len(c.compress(z.read('b.txt')) + c.flush())\n"
        "print(n <= i.compress_size <= n + 16, i.flag_bits & 6)\n";
    EXPECT_EQ(RunTool(Python() + " -c " + ShellQuote(script) + " " + ShellQuote(archive)).output, "True 2\n");
}

TEST(ZipFunctionsTest, FoldersGoInWithEverythingBelowThem) {
    TempFolder dir;
    MakeFolder(dir / "docs");
    MakeFolder(dir / "docs/sub");
    MakeFolder(dir / "docs/empty");
    WriteBytes(dir / "docs/a.txt", "a");
    WriteBytes(dir / "docs/sub/c.txt", "cc");
    // A trailing "/" changes neither the entry names nor the archive's default name.
    ExpectAnswered(Call("QM_Zip", {Text(dir / "docs/")}), 0);
    const std::string archive = dir / "docs.zip";
    ASSERT_TRUE(UnzipTestsClean(archive));
    const std::string layout = ArchiveLayout(archive);
    for (const char* line : {"docs/ ", "docs/a.txt 8 1\n", "docs/sub/ ", "docs/sub/c.txt 8 2\n", "docs/empty/ "})
        EXPECT_NE(layout.find(line), std::string::npos) << line << " in\n" << layout;
    // The folder first, each subfolder before its contents.
    EXPECT_EQ(layout.find("docs/ "), 0u);
    EXPECT_LT(layout.find("docs/sub/ "), layout.find("docs/sub/c.txt"));
    EXPECT_EQ(EntryContents(archive, "docs/sub/c.txt"), "cc");

    // Names the zip library refuses at the start of an entry (a drive letter, "~" alone) fail
    // clearly and leave no archive.
    MakeFolder(dir / "~");
    WriteBytes(dir / "c:notes.txt", "n");
    for (const char* name : {"c:notes.txt", "~"}) {
        SCOPED_TRACE(name);
        ExpectAnswered(Call("QM_Zip", {Text(dir / name), Text(dir / "refused.zip")}), EINVAL);
        EXPECT_FALSE(Exists(dir / "refused.zip"));
    }
}

TEST(ZipFunctionsTest, EntriesAreMarkedAsMadeOnUnixSoUnzipTakesTheirNamesAndModes) {
    TempFolder dir;
    MakeFolder(dir / "Büro");
    MakeFolder(dir / "Büro/privat");
    WriteBytes(dir / "Büro/Ärger.txt", "ä");
    WriteBytes(dir / "Büro/privat/run.sh", "#!/bin/sh\n");
    WriteBytes(dir / "Büro/caf\xE9.txt", "named in Latin-1");  // not UTF-8, so not flagged as UTF-8
    ASSERT_EQ(::chmod((dir / "Büro/caf\xE9.txt").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((dir / "Büro/Ärger.txt").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((dir / "Büro/privat/run.sh").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "Büro/privat").c_str(), 0700), 0);
    ExpectAnswered(Call("QM_Zip", {Text(dir / "Büro"), Text(dir / "b.zip")}), 0);
    ExpectAnswered(Call("QM_Zip", {Value::ContainerFromFile("Grüße.txt", "hallo"), Text(dir / "c.zip")}), 0);

    // The system that made each entry (3, Unix), its mode, and the MS-DOS folder flag.
    const char* script =
        "import sys, zipfile\n"
        "for a in sys.argv[1:]:\n"
        "    for i in sorted(zipfile.ZipFile(a).infolist(), key=lambda i: i.filename):\n"
        "        print(i.filename, i.create_system, oct(i.external_attr >> 16), i.external_attr & 0x10)\n";
    EXPECT_EQ(RunTool(Python() + " -c " + ShellQuote(script) + " " + ShellQuote(dir / "b.zip") + " " +
                      ShellQuote(dir / "c.zip"))
                  .output,
              "Büro/ 3 0o40755 16\n"
              "Büro/privat/ 3 0o40755 16\n"
              "Büro/privat/run.sh 3 0o100755 0\n"
              "Büro/Ärger.txt 3 0o100600 0\n"
              "B├╝ro/cafΘ.txt 3 0o100644 0\n"  // the whole name read as code page 437
              "Grüße.txt 3 0o100644 0\n");
    // unzip then writes the names as they are, not read as code page 437, with those modes.
    MakeFolder(dir / "x");
    ASSERT_EQ(RunTool("cd " + ShellQuote(dir / "x") + " && unzip -q ../b.zip && unzip -q ../c.zip").status, 0);
    EXPECT_EQ(Tree(dir / "x"),
              "d Büro\nf Büro/caf\xE9.txt\nd Büro/privat\nf Büro/privat/run.sh\nf Büro/Ärger.txt\nf Grüße.txt\n");
    EXPECT_EQ(ReadBytes(dir / "x/Büro/Ärger.txt"), "ä");
    EXPECT_EQ(qmtest::ModeBits(dir / "x/Büro/Ärger.txt"), 0600u);
    EXPECT_EQ(qmtest::ModeBits(dir / "x/Büro/privat/run.sh"), 0755u);
    EXPECT_EQ(qmtest::ModeBits(dir / "x/Büro/privat"), 0755u);
}

TEST(ZipFunctionsTest, AMissingPathAnswers2AndTheArchiveKeepsWhatCameBefore) {
    TempFolder dir;
    WriteBytes(dir / "a.txt", "kept");
    ExpectAnswered(Call("QM_Zip", {Text(dir / "a.txt" + "\r" + dir / "z-missing.txt"), Text(dir / "out.zip")}), 2);
    ASSERT_TRUE(UnzipTestsClean(dir / "out.zip"));
    EXPECT_EQ(ArchiveLayout(dir / "out.zip"), "a.txt 8 4\n");

    // Nothing to start from: no archive at all.
    ExpectAnswered(Call("QM_Zip", {Text(dir / "missing.txt"), Text(dir / "none.zip")}), 2);
    ExpectAnswered(Call("QM_Zip", {Text("\r\r"), Text(dir / "none.zip")}), 2);
    EXPECT_FALSE(Exists(dir / "none.zip"));

    // An archive that cannot be created answers the errno of the attempt.
    ExpectAnswered(Call("QM_Zip", {Text(dir / "a.txt"), Text(dir / "no/folder.zip")}), ENOENT);
    ExpectAnswered(Call("QM_Zip", {Text(dir / "a.txt"), Text(dir.path())}), EISDIR);
    // A pipe named as the archive is never opened (nobody may read it), nor replaced.
    ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0644), 0);
    ExpectAnswered(Call("QM_Zip", {Text(dir / "a.txt"), Text(dir / "pipe.zip")}), ENOSYS);
    EXPECT_EQ(Listing(dir.path()), "a.txt\nout.zip\npipe.zip\n");
}

TEST(ZipFunctionsTest, TwoPathsWithOneLowerCasedNameAnswer12AndTheFirstStays) {
    TempFolder dir;
    MakeFolder(dir / "a");
    MakeFolder(dir / "b");
    WriteBytes(dir / "a/Read.txt", "from a");
    WriteBytes(dir / "b/read.txt", "from b");
    ExpectAnswered(Call("QM_Zip", {Text(dir / "a/Read.txt" + "\r" + dir / "b/read.txt"), Text(dir / "r.zip")}), 12);
    ASSERT_TRUE(UnzipTestsClean(dir / "r.zip"));
    EXPECT_EQ(ArchiveLayout(dir / "r.zip"), "Read.txt 8 6\n");
    EXPECT_EQ(EntryContents(dir / "r.zip", "Read.txt"), "from a");
}

TEST(ZipFunctionsTest, AContainerBecomesOneEntryNamedByItsFileName) {
    TempFolder dir;
    MakeFolder(dir / "a");
    MakeFolder(dir / "a/b");
    ASSERT_EQ(::chdir((dir / "a/b").c_str()), 0);
    const std::string photo(5000, '\x7F');
    ExpectAnswered(Call("QM_Zip", {Value::ContainerFromFile("photo.jpg", photo)}), 0);
    ASSERT_TRUE(UnzipTestsClean(dir / "a/b/photo.jpg.zip"));  // in the current folder
    EXPECT_EQ(ArchiveLayout(dir / "a/b/photo.jpg.zip"), "photo.jpg 8 5000\n");
    EXPECT_EQ(EntryContents(dir / "a/b/photo.jpg.zip", "photo.jpg"), photo);

    // A name with folders in it places neither the entry nor the archive elsewhere.
    const Value climbing = Value::Container({{"FNAM", "file:../../up.txt"}, {"FILE", "x"}});
    ExpectAnswered(Call("QM_Zip", {climbing}), 0);
    EXPECT_EQ(ArchiveLayout(dir / "a/b/up.txt.zip"), "up.txt 8 1\n");
    EXPECT_FALSE(Exists(dir / "up.txt.zip"));
    ExpectAnswered(Call("QM_Zip", {climbing, Text(dir / "given.zip")}), 0);
    EXPECT_EQ(ArchiveLayout(dir / "given.zip"), "up.txt 8 1\n");
}

TEST(ZipFunctionsTest, AnArchiveThatIsAnInputOrLiesInsideOneIsRefused) {
    TempFolder dir;
    MakeFolder(dir / "docs");
    WriteBytes(dir / "docs/a.txt", "a");
    WriteBytes(dir / "b.txt", "original");
    ASSERT_EQ(::symlink((dir / "docs").c_str(), (dir / "alias").c_str()), 0);
    const struct {
        std::string list, archive;
    } cases[] = {
        {dir / "docs", dir / "docs/self.zip"},
        {dir / "docs", dir / "alias/self.zip"},  // the same folder through a link
        {dir / "b.txt", dir / "b.txt"},
        {dir / "docs" + "\r" + dir / "b.txt", dir / "b.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        ExpectAnswered(Call("QM_Zip", {Text(c.list), Text(c.archive)}), 22);
    }
    EXPECT_FALSE(Exists(dir / "docs/self.zip"));
    EXPECT_EQ(ReadBytes(dir / "b.txt"), "original");
    EXPECT_EQ(Listing(dir.path()), "alias\nb.txt\ndocs\n");
}

TEST(ZipFunctionsTest, WalksSkipLinksBackIntoTheWalkAndNeverOpenPipes) {
    TempFolder dir;
    MakeFolder(dir / "docs");
    MakeFolder(dir / "other");
    WriteBytes(dir / "docs/a.txt", "a");
    WriteBytes(dir / "other/o.txt", "o");
    ASSERT_EQ(::symlink(".", (dir / "docs/self").c_str()), 0);
    ASSERT_EQ(::symlink("..", (dir / "docs/up").c_str()), 0);
    ASSERT_EQ(::symlink("a.txt", (dir / "docs/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("../other", (dir / "docs/outside").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (dir / "docs/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "docs/pipe").c_str(), 0644), 0);
    ExpectAnswered(Call("QM_Zip", {Text(dir / "docs"), Text(dir / "d.zip")}), 0);
    ASSERT_TRUE(UnzipTestsClean(dir / "d.zip"));
    std::string names = RunTool("unzip -Z1 " + ShellQuote(dir / "d.zip") + " | sort").output;
    EXPECT_EQ(names, "docs/\ndocs/a.txt\ndocs/link.txt\ndocs/outside/\ndocs/outside/o.txt\n");

    // A pipe given itself is refused like a path that is no file, and stops the adding.
    ExpectAnswered(Call("QM_Zip", {Text(dir / "docs/pipe"), Text(dir / "p.zip")}), ENOSYS);
    EXPECT_FALSE(Exists(dir / "p.zip"));
}

TEST(ZipFunctionsTest, ThreadsZipAndUnzipAtOnce) {
    TempFolder dir;
    const std::string fixtures = MakeFixtures(dir);
    const auto jar = Call("QM_FileImport", {Text(fixtures + "/jar-shaped.zip")});
    ASSERT_EQ(jar.rc, 0);
    const int kThreads = 16;
    for (int t = 0; t < kThreads; ++t) {
        MakeFolder(dir / ("in" + std::to_string(t)));
        WriteBytes(dir / ("in" + std::to_string(t)) + "/f.txt", std::string(500000 + t, char('a' + t)));
    }
    std::vector<std::string> lists(kThreads), jars(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string n = std::to_string(t);
            for (int round = 0; round < 3; ++round) {
                if (Call("QM_Zip", {Text(dir / ("in" + n)), Text(dir / ("a" + n + ".zip"))}).rc != 0) return;
                lists[std::size_t(t)] = Call("QM_Unzip", {Text(dir / ("a" + n + ".zip")), Text(dir / ("out" + n))}).text();
                jars[std::size_t(t)] = Call("QM_Unzip", {jar.value, Text(dir / ("jar" + n))}).text();
            }
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        const std::string n = std::to_string(t);
        EXPECT_EQ(lists[std::size_t(t)], dir / ("out" + n) + "/in" + n + "/f.txt");
        EXPECT_EQ(ReadBytes(dir / ("out" + n) + "/in" + n + "/f.txt"), std::string(500000 + t, char('a' + t)));
        EXPECT_EQ(CompareWithArchive(fixtures + "/jar-shaped.zip", dir / ("jar" + n)).find("file "), 0u);
        EXPECT_EQ(std::count(jars[std::size_t(t)].begin(), jars[std::size_t(t)].end(), '\r'), 2);
    }
    // A host thread may have a small stack.
    qmtest::OnSmallStack(256 * 1024, [&] {
        EXPECT_EQ(Call("QM_Zip", {Text(dir / "in0"), Text(dir / "small.zip")}).rc, 0);
        EXPECT_EQ(Call("QM_Unzip", {jar.value, Text(dir / "small")}).rc, 0);
    });
    EXPECT_EQ(CompareWithArchive(fixtures + "/jar-shaped.zip", dir / "small").find("file "), 0u);
}

TEST(ZipFunctionsTest, AFailedWriteIsItsErrnoAndLeavesNoArchive) {
    TempFolder dir;
    std::mt19937 random(7);
    std::string noise;
    for (int i = 0; i < 200000; ++i) noise += char(random());
    WriteBytes(dir / "big.bin", noise);
    WriteBytes(dir / "old.zip", "the archive before");
    // Writes beyond 64 KiB fail as on a full disk (EFBIG instead of ENOSPC).
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto fresh = Call("QM_Zip", {Text(dir / "big.bin"), Text(dir / "new.zip")});
    const int freshError = LastError();
    const auto replacing = Call("QM_Zip", {Text(dir / "big.bin"), Text(dir / "old.zip")});
    const int replacingError = LastError();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_EQ(fresh.number(), EFBIG);
    EXPECT_EQ(freshError, EFBIG);
    EXPECT_EQ(replacing.number(), EFBIG);
    EXPECT_EQ(replacingError, EFBIG);
    EXPECT_EQ(ReadBytes(dir / "old.zip"), "the archive before");
    EXPECT_EQ(Listing(dir.path()), "big.bin\nold.zip\n");
}

// ---- QM_Unzip ------------------------------------------------------------------------------

// An archive made by zip: a folder with two files, and one file at the top.
std::string ZipMadeArchive(const TempFolder& dir) {
    MakeFolder(dir / "src");
    MakeFolder(dir / "src/d");
    WriteBytes(dir / "src/d/b.txt", std::string(3000, 'b'));
    WriteBytes(dir / "src/d/a.txt", "a");
    WriteBytes(dir / "src/top.txt", "top");
    const std::string archive = dir / "made.zip";
    EXPECT_EQ(RunTool("cd " + ShellQuote(dir / "src") + " && zip -q -r ../made.zip top.txt d").status, 0);
    return archive;
}

TEST(UnzipFunctionsTest, ExtractsAnArchiveAndListsItsFilesByName) {
    TempFolder dir;
    const std::string archive = ZipMadeArchive(dir);
    const auto r = Call("QM_Unzip", {Text(archive), Text(dir / "out")});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), dir / "out/d/a.txt" + "\r" + dir / "out/d/b.txt" + "\r" + dir / "out/top.txt");
    EXPECT_EQ(ReadBytes(dir / "out/d/b.txt"), std::string(3000, 'b'));
    EXPECT_EQ(ReadBytes(dir / "out/top.txt"), "top");

    // Existing files are replaced; without a folder the archive's own folder is used.
    WriteBytes(dir / "top.txt", "older and longer");
    const auto beside = Call("QM_Unzip", {Text(archive)});
    ASSERT_EQ(beside.rc, 0);
    EXPECT_EQ(beside.text(), dir / "d/a.txt" + "\r" + dir / "d/b.txt" + "\r" + dir / "top.txt");
    EXPECT_EQ(ReadBytes(dir / "top.txt"), "top");

    const auto deprecated = Call("QM_Unzip_Deprecated", {Text(archive), Text(dir / "old")});
    EXPECT_EQ(deprecated.rc, 0);
    EXPECT_EQ(deprecated.type(), fmx::kDTNumber);
    EXPECT_EQ(deprecated.number(), 0);
    EXPECT_EQ(ReadBytes(dir / "old/d/a.txt"), "a");
}

TEST(UnzipFunctionsTest, ExtractsAContainerAndReadsBackWhatQmZipWrote) {
    TempFolder dir;
    MakeFolder(dir / "docs");
    MakeFolder(dir / "docs/sub");
    WriteBytes(dir / "docs/sub/c.bin", std::string("\0\1\2", 3));
    ASSERT_EQ(Call("QM_Zip", {Text(dir / "docs"), Text(dir / "docs.zip")}).rc, 0);
    const auto archive = Call("QM_FileImport", {Text(dir / "docs.zip")});
    ASSERT_EQ(archive.rc, 0);

    auto r = Call("QM_Unzip", {archive.value, Text(dir / "out")});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), dir / "out/docs/sub/c.bin");
    EXPECT_EQ(ReadBytes(dir / "out/docs/sub/c.bin"), std::string("\0\1\2", 3));

    // No folder: the current one, and the list is relative to it.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    r = Call("QM_Unzip", {archive.value});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "docs/sub/c.bin");
}

TEST(UnzipFunctionsTest, InputThatIsNoArchiveIsRefused) {
    TempFolder dir;
    WriteBytes(dir / "text.zip", "just some text, no archive");
    WriteBytes(dir / "empty.zip", "");
    CraftArchive(dir / "none.zip", {});  // a valid archive without entries
    WriteBytes(dir / "bad.zip", std::string("PK\3\4", 4) + std::string(40, '\xFF'));
    ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0644), 0);
    // An archive cut short, within its directory or before it: nothing lists what it holds.
    CraftArchive(dir / "whole.zip", {{"a.txt", "a"}, {"b.txt", "b"}});
    const std::string whole = ReadBytes(dir / "whole.zip");
    WriteBytes(dir / "cut-in-directory.zip", whole.substr(0, whole.rfind("PK\1\2") + 10));
    WriteBytes(dir / "cut-before-directory.zip", whole.substr(0, whole.find("PK\1\2")));
    const struct {
        std::string archive;
        int code;
    } cases[] = {
        {dir / "missing.zip", 2}, {"", 2},
        {dir / "text.zip", 10200}, {dir / "empty.zip", 10200}, {dir / "none.zip", 10200},
        {dir / "bad.zip", 10200}, {dir / "pipe.zip", 10200},
        {dir / "cut-in-directory.zip", 10200}, {dir / "cut-before-directory.zip", 10200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        ExpectFailedWithoutResult(Call("QM_Unzip", {Text(c.archive), Text(dir / "out")}), c.code);
    }
    ExpectFailedWithoutResult(Call("QM_Unzip", {Value::ContainerFromFile("t.zip", "no archive"), Text(dir / "out")}),
                              10200);
    EXPECT_FALSE(Exists(dir / "out"));  // not even the output folder is made
}

TEST(UnzipFunctionsTest, ArchivesOfOtherToolsComeOutWholeAsZipfileReadsThem) {
    TempFolder dir;
    const std::string fixtures = MakeFixtures(dir);
    // Made by zip: streamed with data descriptors (zip -r - .), and from its standard input with
    // a Zip64 extra field in the local header (zip - -).
    MakeFolder(dir / "tree");
    MakeFolder(dir / "tree/d");
    WriteBytes(dir / "tree/d/one.txt", std::string(5000, '1'));
    WriteBytes(dir / "tree/top.txt", "top");
    ASSERT_EQ(RunTool("cd " + ShellQuote(dir / "tree") + " && zip -q -r - . > ../zip-streamed.zip").status, 0);
    ASSERT_EQ(RunTool("printf 'from stdin' | zip -q - - > " + ShellQuote(dir / "zip-from-stdin.zip")).status, 0);
    // That one ends in Zip64 end records, whose offsets a program put before it leaves short.
    WriteBytes(dir / "zip64-behind-a-program.zip", std::string(600, 'P') + ReadBytes(dir / "zip-from-stdin.zip"));

    const std::string archives[] = {
        fixtures + "/python-deflated-folders.zip",  // every folder holds an empty Deflate stream
        fixtures + "/jar-shaped.zip",               // ... whose sizes follow in a data descriptor
        fixtures + "/python-streamed.zip",
        fixtures + "/inner-zip-after-folder.zip",   // an archive stored inside is a file
        fixtures + "/zip64-local-extras.zip",
        fixtures + "/prefix-and-comment.zip",
        fixtures + "/prefix-unmoved.zip",
        fixtures + "/cp437-names.zip",
        fixtures + "/hostile-hidden-entry.zip",     // data that no listing shows is passed over
        dir / "zip-streamed.zip",
        dir / "zip-from-stdin.zip",
        dir / "zip64-behind-a-program.zip",
    };
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        EXPECT_TRUE(UnzipFindsNoError(archive));
        const std::string out = dir / ("out" + std::to_string(&archive - archives));
        const auto r = Call("QM_Unzip", {Text(archive), Text(out)});
        if (r.rc != 0) {
            ADD_FAILURE() << "error " << LastError();
            continue;
        }
        std::string expected, faults;
        std::istringstream lines(CompareWithArchive(archive, out));
        for (std::string line; std::getline(lines, line);) {
            if (line.compare(0, 5, "file ") == 0)
                expected += (expected.empty() ? "" : "\r") + out + "/" + line.substr(5);
            else
                faults += line + "\n";
        }
        EXPECT_EQ(faults, "");
        EXPECT_EQ(r.text(), expected);
    }
    // The names and files of two of them spelled out.
    EXPECT_EQ(Tree(dir / "out0"), "f c.txt\nd q\nf q/a.txt\nd r\nd r/s\nf r/s/b.txt\n");
    EXPECT_EQ(Tree(dir / "out7"), "f café ½.txt\nf naïve.txt\nd Ärger\nf Ärger/Grüße.txt\nf 日本.txt\n");
    EXPECT_EQ(ReadBytes(dir / "out7/Ärger/Grüße.txt"), "cp437");
}

TEST(UnzipFunctionsTest, HostileArchivesAreRefusedWithoutWritingTheEntryConcerned) {
    TempFolder dir;
    const std::string fixtures = MakeFixtures(dir);
    const struct {
        const char* archive;
        const char* left;  // what was extracted before the refusal
    } cases[] = {
        {"hostile-renamed-entry.zip", ""},  // a local name apart from its listing
        {"hostile-unmet-entry.zip", "f outer.bin\n"},  // listed inside another entry's data
        {"hostile-longer-than-the-file.zip", "f first.txt\n"},
        {"hostile-folder-longer-than-the-file.zip", ""},
        {"hostile-more-than-listed.zip", ""},  // refused before it can fill the disk
        {"hostile-flagged-name-not-utf8.zip", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string out = dir / (std::string("out-") + c.archive);
        ExpectFailedWithoutResult(Call("QM_Unzip", {Text(fixtures + "/" + c.archive), Text(out)}), 10200);
        EXPECT_EQ(Tree(out), c.left);
    }
}

TEST(UnzipFunctionsTest, EntryNamesThatWouldLeaveTheOutputFolderAreRefused) {
    TempFolder dir;
    MakeFolder(dir / "out");
    const std::string names[] = {
        "../evil.txt", "sub/../../evil.txt", dir / "abs/evil.txt", "sub\\evil.txt", "..\\evil.txt", "", ".",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        CraftArchive(dir / "slip.zip", {{name, "evil"}});
        ExpectFailedWithoutResult(Call("QM_Unzip", {Text(dir / "slip.zip"), Text(dir / "out")}), 10200);
        EXPECT_FALSE(Exists(dir / "evil.txt"));
        EXPECT_FALSE(Exists(dir / "abs"));
        EXPECT_EQ(Listing(dir / "out"), "");
    }
}

TEST(UnzipFunctionsTest, AFolderEntryForTheOutputFolderItselfIsNothingToMake) {
    TempFolder dir;
    CraftArchive(dir / "dot.zip", {{"./", ""}, {"./b.txt", "b"}, {"c/./d.txt", "d"}});
    const auto r = Call("QM_Unzip", {Text(dir / "dot.zip"), Text(dir / "out")});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), dir / "out/b.txt" + "\r" + dir / "out/c/d.txt");
    EXPECT_EQ(ReadBytes(dir / "out/c/d.txt"), "d");
    EXPECT_EQ(Listing(dir / "out"), "b.txt\nc\n");
}

TEST(UnzipFunctionsTest, LinksAndPipesAlreadyInTheOutputFolderAreNeverFollowedOrOpened) {
    TempFolder dir;
    MakeFolder(dir / "out");
    MakeFolder(dir / "elsewhere");
    WriteBytes(dir / "target.txt", "must stay");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "out/linked").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "target.txt").c_str(), (dir / "out/file.txt").c_str()), 0);

    CraftArchive(dir / "through.zip", {{"linked/x.txt", "x"}});
    ExpectFailedWithoutResult(Call("QM_Unzip", {Text(dir / "through.zip"), Text(dir / "out")}), 10200);
    EXPECT_EQ(Listing(dir / "elsewhere"), "");

    // A file entry replaces the link itself, never the file it names.
    CraftArchive(dir / "over.zip", {{"file.txt", "new"}});
    ASSERT_EQ(Call("QM_Unzip", {Text(dir / "over.zip"), Text(dir / "out")}).rc, 0);
    struct stat st;
    ASSERT_EQ(::lstat((dir / "out/file.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadBytes(dir / "out/file.txt"), "new");
    EXPECT_EQ(ReadBytes(dir / "target.txt"), "must stay");

    // A pipe where a folder goes is no folder; one where a file goes is replaced, never opened;
    // one named as the output folder is refused.
    ASSERT_EQ(::mkfifo((dir / "out/pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "out/pipe.txt").c_str(), 0644), 0);
    CraftArchive(dir / "pipes.zip", {{"pipe/x.txt", "x"}});
    ExpectFailedWithoutResult(Call("QM_Unzip", {Text(dir / "pipes.zip"), Text(dir / "out")}), 10200);
    CraftArchive(dir / "pipes.zip", {{"pipe.txt", "in place of a pipe"}});
    ASSERT_EQ(Call("QM_Unzip", {Text(dir / "pipes.zip"), Text(dir / "out")}).rc, 0);
    EXPECT_EQ(ReadBytes(dir / "out/pipe.txt"), "in place of a pipe");
    ExpectFailedWithoutResult(Call("QM_Unzip", {Text(dir / "pipes.zip"), Text(dir / "out/pipe")}), ENOTDIR);
}

TEST(UnzipFunctionsTest, ADamagedEntryStopsExtractionAndLeavesNoPartOfIt) {
    TempFolder dir;
    CraftArchive(dir / "ok.zip", {{"a.txt", "good entry"}, {"b.txt", "damaged entry"}});
    std::string bytes = ReadBytes(dir / "ok.zip");
    const std::string::size_type at = bytes.find("damaged entry");
    ASSERT_NE(at, std::string::npos);
    bytes[at] ^= 1;  // the checksum no longer agrees
    WriteBytes(dir / "crc.zip", bytes);
    ExpectFailedWithoutResult(Call("QM_Unzip", {Text(dir / "crc.zip"), Text(dir / "out")}), 10200);
    EXPECT_EQ(Listing(dir / "out"), "a.txt\n");  // what came before stays; no temporary file
    EXPECT_EQ(ReadBytes(dir / "out/a.txt"), "good entry");

    // Cut within the entry, the archive has lost its directory: nothing of it is trusted.
    WriteBytes(dir / "cut.zip", bytes.substr(0, at + 4));
    ExpectFailedWithoutResult(Call("QM_Unzip", {Text(dir / "cut.zip"), Text(dir / "cut")}), 10200);
    EXPECT_FALSE(Exists(dir / "cut"));
}

}  // namespace
