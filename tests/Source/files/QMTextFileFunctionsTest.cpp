// The text-file functions on real files: reading whole, by lines and by
// characters; writing and appending; counting; replacing in files and
// containers; and stripping what XML forbids from UTF-16 files.
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "QMStackTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <functional>
#include <string>
#include <vector>

namespace {

using qmtest::Boolean;
using qmtest::Call;
using qmtest::Exists;
using qmtest::LastError;
using qmtest::Number;
using qmtest::ReadBytes;
using qmtest::TempFolder;
using qmtest::Text;
using qmtest::WriteBytes;

// ---- QM_FileReadText -----------------------------------------------------------------------

qmhost::CallResult ReadRange(const std::string& path, long start, long to, const std::string& separator) {
    // All four arguments are passed each time. An empty separator makes the numbers count
    // characters instead of lines, which is how the character-range test uses this helper.
    return Call("QM_FileReadText", {Text(path), Number(double(start)), Number(double(to)), Text(separator)});
}

TEST(FileReadTextTest, ReadsAWholeFileOrContainerAsItIs) {
    TempFolder dir;
    // The text mixes CRLF, a lone CR, a lone LF and a two-byte character, so a read that
    // normalised line ends would fail the comparison.
    WriteBytes(dir / "f.txt", "line 1\r\nline 2\rh\xC3\xA9llo\n");
    auto r = Call("QM_FileReadText", {Text(dir / "f.txt")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "line 1\r\nline 2\rh\xC3\xA9llo\n");
    r = Call("QM_FileReadText", {qmhost::Value::ContainerFromFile("t.txt", "from a container")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "from a container");
}

TEST(FileReadTextTest, AMissingFileRecords2AndReadsEmpty) {
    TempFolder dir;
    const auto r = Call("QM_FileReadText", {Text(dir / "missing.txt")});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.text(), "");
    EXPECT_EQ(LastError(), ENOENT);
}

// A folder differs from a missing file in its code, ENOSYS rather than ENOENT, and the result must
// have no type at all.
TEST(FileReadTextTest, AFolderRecordsItsCodeWithoutResult) {
    TempFolder dir;
    const auto r = Call("QM_FileReadText", {Text(dir.path())});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.type(), fmx::kDTInvalid);
    EXPECT_EQ(LastError(), ENOSYS);
}

TEST(FileReadTextTest, LineRanges) {
    TempFolder dir;
    WriteBytes(dir / "ended", "a\rb\rc\r");
    WriteBytes(dir / "open", "a\rb");
    WriteBytes(dir / "empty", "");
    struct Case {
        std::string file;
        long start, to;
        std::string expected;
    };
    const Case cases[] = {
        {"ended", 2, 2, "b\r"},  {"ended", 0, 2, "b\rc\r"}, {"ended", 2, 0, "b\rc\r"},
        {"ended", 4, 0, "\r"},   {"ended", 5, 0, ""},       {"ended", 1, 9, "a\rb\rc\r"},
        {"ended", 0, 9, "a\rb\rc\r"}, {"open", 1, 1, "a\r"}, {"open", 2, 2, "b"},
        {"open", 1, 2, "a\rb"},  {"empty", 1, 0, "\r"},
        // a negative start or an inverted range is no range at all
        {"ended", -1, 2, ""},    {"ended", -3, 0, ""},      {"ended", 3, 2, ""},
        {"ended", 2, -1, ""},    {"ended", 0, -2, ""},
    };
    for (const Case& c : cases) {
        const auto r = ReadRange(dir / c.file, c.start, c.to, "\r");
        // A range that selects nothing is still a success, so the bad ranges are told apart by
        // their empty text and not by the return code.
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), c.expected) << c.file << " " << c.start << ".." << c.to;
    }
}

TEST(FileReadTextTest, TheSeparatorIsAnExpressionAndLinesAreJoinedWithItsOwnText) {
    TempFolder dir;
    WriteBytes(dir / "mixed", "one\r\ntwo\nthree\r\n");
    struct Case {
        std::string separator;
        long start, to;
        std::string expected;
    };
    const Case cases[] = {
        {"\r?\n", 1, 2, "one\r?\ntwo\r?\n"},
        {"\r?\n", 3, 3, "three\r?\n"},
        {"\n", 2, 2, "two\n"},
        {"\n", 1, 1, "one\r\n"},
        {"x*", 1, 1, "one\r\ntwo\nthree\r\n"},  // a separator of no characters separates nothing
    };
    for (const Case& c : cases) EXPECT_EQ(ReadRange(dir / "mixed", c.start, c.to, c.separator).text(), c.expected);
    // An unclosed group cannot be compiled as an expression. The recorded code is then -1, which
    // is no errno value.
    const auto r = ReadRange(dir / "mixed", 1, 1, "(");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), -1);
}

TEST(FileReadTextTest, CharacterRangesCountUTF16Units) {
    TempFolder dir;
    WriteBytes(dir / "hello", "h\xC3\xA9llo");
    // The literal is split before "b" because b is a hex digit and would otherwise be taken into
    // the \x80 escape.
    WriteBytes(dir / "wide", "a\xF0\x9F\x98\x80" "b");  // the emoji takes two units
    struct Case {
        std::string file;
        long start, to;
        std::string expected;
    };
    // Positions count from 1. In "wide" the letter a is unit 1, the emoji units 2 and 3, and b
    // unit 4, so 2..3 gives the emoji whole. A start of 0 takes units from the end, so 0..2 of
    // "hello" is "lo". Unlike with lines, an end of 0 does not mean the end of the text: 2..0 is
    // empty.
    const Case cases[] = {
        {"hello", 2, 3, "\xC3\xA9l"}, {"hello", 0, 2, "lo"},  {"hello", 3, 2, ""},    {"hello", 4, 99, "lo"},
        {"hello", 6, 9, ""},          {"hello", 2, 0, ""},    {"hello", 0, 99, "h\xC3\xA9llo"},
        {"hello", -1, 3, ""},         {"hello", 1, -1, ""},   {"hello", 0, -2, ""},
        {"wide", 2, 3, "\xF0\x9F\x98\x80"}, {"wide", 0, 1, "b"},
    };
    for (const Case& c : cases) {
        const auto r = ReadRange(dir / c.file, c.start, c.to, "");
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), c.expected) << c.file << " " << c.start << ".." << c.to;
    }
}

TEST(FileReadTextTest, BytesThatAreNoUTF8AreReadThroughUTF16) {
    TempFolder dir;
    // The length 6 is given because the zero bytes would end a C string early. The byte FF cannot
    // occur in UTF-8, so this input has to take the fall-back, and the byte order mark must not
    // show up in the result.
    WriteBytes(dir / "utf16", std::string("\xFF\xFE" "A\0B\0", 6));
    EXPECT_EQ(Call("QM_FileReadText", {Text(dir / "utf16")}).text(), "AB");
}

TEST(FileReadTextTest, ReadsInTheThreadsEncoding) {
    TempFolder dir;
    // E9 alone is é in Latin-1 but an incomplete sequence in UTF-8. The result is compared as
    // UTF-8, where the same letter is C3 A9.
    WriteBytes(dir / "latin1", "caf\xE9");
    ASSERT_TRUE(qmtest::SetTextEncoding("ISO-8859-1"));
    EXPECT_EQ(Call("QM_FileReadText", {Text(dir / "latin1")}).text(), "caf\xC3\xA9");
}

// ---- QM_FileWriteText ------------------------------------------------------------------------

TEST(FileWriteTextTest, ReplacesOrAppendsAndCreatesMissingFolders) {
    TempFolder dir;
    const std::string path = dir / "new/folder/out.txt";
    // Without the third argument the call replaces the contents, as it does with false; true
    // appends. Both folders in the path are missing at this point and must be made first.
    auto r = Call("QM_FileWriteText", {Text(path), Text("first\r")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.number(), 0);
    EXPECT_EQ(Call("QM_FileWriteText", {Text(path), Text("second\r"), Boolean(true)}).rc, 0);
    EXPECT_EQ(ReadBytes(path), "first\rsecond\r");
    EXPECT_EQ(Call("QM_FileWriteText", {Text(path), Text("third"), Boolean(false)}).rc, 0);
    EXPECT_EQ(ReadBytes(path), "third");
    // Writing an empty text must still empty the file that holds "third", not be skipped as having
    // nothing to do.
    EXPECT_EQ(Call("QM_FileWriteText", {Text(path), Text("")}).rc, 0);
    EXPECT_EQ(ReadBytes(path), "");
}

TEST(FileWriteTextTest, FailuresAnswerAndRecordTheirErrno) {
    TempFolder dir;
    WriteBytes(dir / "file", "keep");
    struct Case {
        std::string path;
        int code;
    };
    // Each path fails at a different step: a name with no folder part is refused, a regular file
    // cannot serve as a folder, and /dev/full on Linux can be opened but fails each write with
    // ENOSPC. The last case shows that errors from the write itself are reported too.
    const Case cases[] = {{"bare-name.txt", EINVAL}, {dir / "file/below", ENOTDIR}, {"/dev/full", ENOSPC}};
    for (const Case& c : cases) {
        const auto r = Call("QM_FileWriteText", {Text(c.path), Text("data")});
        EXPECT_EQ(r.rc, -1) << c.path;
        // The code is given twice, as the function's result and through the last error, and the
        // two must agree.
        EXPECT_EQ(r.number(), c.code) << c.path;
        EXPECT_EQ(LastError(), c.code) << c.path;
    }
    EXPECT_EQ(ReadBytes(dir / "file"), "keep");
}

TEST(FileWriteTextTest, AFifoWithoutAReaderAnswersENXIOAtOnceAndOneWithAReaderGetsTheText) {
    TempFolder dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::alarm(60);  // a write that blocked for ever would hang the whole run: end it loudly instead
    // Opening a FIFO for writing waits until a reader comes, unless the open is non-blocking; then
    // it fails at once with ENXIO.
    const auto r = Call("QM_FileWriteText", {Text(fifo), Text("nobody reads")});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.number(), ENXIO);
    EXPECT_EQ(LastError(), ENXIO);
    // A non-blocking open for reading succeeds although no writer is there yet, which lets one
    // thread hold the reading end and then call the function.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(Call("QM_FileWriteText", {Text(fifo), Text("read")}).rc, 0);
    char buffer[16] = {};
    // The four bytes are still in the pipe after the plug-in has closed its end, since this reader
    // stayed open. The zeroed buffer gives the string comparison below its terminator.
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "read");
    // A reader that goes while the write waits for room makes the write fail with EPIPE; the
    // signal that comes with it must not end the host.
    // A writer of the test's own keeps the reader's reads waiting until the plug-in writes; the
    // reader takes one byte of it and goes, while the plug-in waits for room.
    const int heldWriter = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // Without this second writer a read on the FIFO would return 0 at once, as at the end of a
    // file. The thread would then close the reader before the plug-in opened the FIFO, and the
    // answer would be ENXIO instead of EPIPE.
    ASSERT_GE(heldWriter, 0);
    // Clearing O_NONBLOCK makes the thread's read wait for data instead of returning EAGAIN
    // straight away.
    ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
    std::thread leaving([reader] {
        char first;
        // The loop repeats only when a signal interrupted the read. Any other outcome lets the
        // thread go on to close the reader.
        while (::read(reader, &first, 1) < 0 && errno == EINTR) {
        }
        ::close(reader);
    });
    // One mebibyte is far more than the 64 KiB a Linux pipe holds by default, so the write is
    // still waiting for room when the reader goes. The test's own held writer does not prevent
    // EPIPE, which depends on readers alone.
    const auto cut = Call("QM_FileWriteText", {Text(fifo), Text(std::string(1 << 20, 'x'))});
    leaving.join();
    ::close(heldWriter);
    EXPECT_EQ(cut.rc, -1);
    EXPECT_EQ(cut.number(), EPIPE);
    ::alarm(0);
    // The FIFO must still be there under its name, with no temporary file beside it.
    EXPECT_EQ(qmtest::Listing(dir.path()), "fifo\n");
}

TEST(FileWriteTextTest, WritesInTheThreadsEncoding) {
    TempFolder dir;
    ASSERT_TRUE(qmtest::SetTextEncoding("ISO-8859-1"));
    EXPECT_EQ(Call("QM_FileWriteText", {Text(dir / "latin1"), Text("caf\xC3\xA9")}).rc, 0);
    EXPECT_EQ(ReadBytes(dir / "latin1"), "caf\xE9");
    // A character Latin-1 cannot hold is refused; the file keeps what it had.
    const auto r = Call("QM_FileWriteText", {Text(dir / "latin1"), Text("\xE2\x82\xAC")});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), EILSEQ);
    EXPECT_EQ(ReadBytes(dir / "latin1"), "caf\xE9");
}

// ---- QM_FilePatternCount ---------------------------------------------------------------------

TEST(FilePatternCountTest, CountsEachSearchTextOverEveryFileIgnoringCase) {
    TempFolder dir;
    WriteBytes(dir / "one", "abab AB");
    WriteBytes(dir / "two", "aaaa Ab");
    struct Case {
        std::string paths, searches, expected;
    };
    // Counts are summed over the files and given in the order of the search texts, joined by CR.
    // For both files "AB" gives 3 + 1 = 4. Matches do not overlap: "aaaa" holds "aa" twice, not
    // three times. The path lists rely on / binding before +, so each name gets its folder before
    // the texts are joined.
    const Case cases[] = {
        {dir / "one", "ab", "3"},
        {dir / "two", "aa", "2"},
        {dir / "one\r" + dir / "two", "AB\raa\rzz", "4\r2\r0"},
        {dir / "one", "ab\r", "3\r0"},  // an empty search text occurs nowhere
        {dir / "one", "", "0"},
    };
    for (const Case& c : cases) {
        const auto r = Call("QM_FilePatternCount", {Text(c.paths), Text(c.searches)});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), c.expected) << c.searches;
    }
}

TEST(FilePatternCountTest, LargeFilesCountAcrossTheBlocksTheyAreReadIn) {
    TempFolder dir;
    // 2.5 MB: files are read in blocks of about 1 MB, so matches and characters fall across
    // block ends, and a match that ends in one block must not count again in the next.
    const std::size_t size = 2500001;
    WriteBytes(dir / "a", std::string(size, 'a'));
    std::string words;
    std::size_t units = 0;
    for (; words.size() < size; ++units) words += "\xC3\xA9 NeEdLe ";  // 10 bytes: the ends fall everywhere
    WriteBytes(dir / "words", words);
    // The loop ends after 250001 units. A search that runs from the end of one unit into the next,
    // such as "LE é", has one place fewer, 250000.
    const std::string needles = std::to_string(units), between = std::to_string(units - 1);
    struct Case {
        std::string paths, searches, expected;
    };
    const Case cases[] = {
        {dir / "a", "aa\raaa\rA", std::to_string(size / 2) + "\r" + std::to_string(size / 3) + "\r" + std::to_string(size)},
        {dir / "words", "needle\r\xC3\xA9 n\rLE \xC3\xA9", needles + "\r" + needles + "\r" + between},
        {dir / "words\r" + dir / "a", "E \xC3\xA9", between},
    };
    for (const Case& c : cases) {
        const auto r = Call("QM_FilePatternCount", {Text(c.paths), Text(c.searches)});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text(), c.expected) << c.searches;
    }
}

TEST(FilePatternCountTest, AMissingFileCountsNothingAndRecords2) {
    TempFolder dir;
    WriteBytes(dir / "one", "ab");
    // The missing path comes first, so the count of 1 shows that reading went on to the next file
    // although the call as a whole fails.
    const auto r = Call("QM_FilePatternCount", {Text(dir / "missing\r" + dir / "one"), Text("ab")});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.text(), "1");
    EXPECT_EQ(LastError(), ENOENT);
}

TEST(FilePatternCountTest, ALargeFileThatIsNotUTF8IsReadWholeAndCountsNothingOfItself) {
    TempFolder dir;
    WriteBytes(dir / "one", "ab");
    std::string bad(2500001, 'a');
    // The last a and this b would form one "ab", so counting any of this file would give 2. The
    // wrong byte comes at the very end, after earlier blocks have already decoded well, and their
    // counts must not be kept.
    bad += "b\xFF";  // odd: the UTF-16 candidate fails with 22 too
    WriteBytes(dir / "bad", bad);
    // The good file is named before and after the bad one. A total of 1 means that the second
    // mention was not counted: reading stops at a file that cannot be decoded.
    const auto r = Call("QM_FilePatternCount", {Text(dir / "one\r" + dir / "bad\r" + dir / "one"), Text("ab")});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.text(), "1");
    EXPECT_EQ(LastError(), 22);
}

TEST(FilePatternCountTest, AnUnreadablePathEndsTheReadingButCountsWhatWasRead) {
    TempFolder dir;
    WriteBytes(dir / "one", "ab");
    WriteBytes(dir / "three", "ab");
    // A folder in the middle of the list ends the reading, so "three" is not counted. This differs
    // from a missing file, which is passed over.
    const auto r = Call("QM_FilePatternCount", {Text(dir / "one\r" + dir.path() + "\r" + dir / "three"), Text("ab")});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.text(), "1");
    EXPECT_EQ(LastError(), ENOSYS);
}

// ---- QM_FileReplaceText ------------------------------------------------------------------------

qmhost::CallResult Replace(const qmhost::Value& input, const std::string& expression, const std::string& by,
                           const char* options = nullptr) {
    std::vector<qmhost::Value> args{input, Text(expression), Text(by)};
    // A null pointer leaves the argument out, so the function's default applies. An empty string
    // is passed on and switches both options off.
    if (options) args.push_back(Text(options));
    return Call("QM_FileReplaceText", args);
}

TEST(FileReplaceTextTest, RewritesTheFileKeepingItsModeAndLeavesNothingElse) {
    TempFolder dir;
    const std::string path = dir / "notes.txt";
    WriteBytes(path, "Hello World, hello moon");
    // The mode is an unusual one, so a rewritten file that merely got default permissions would be
    // noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    auto r = Replace(Text(path), "hello", "bye");  // options "gi" by default
    EXPECT_EQ(r.rc, 0);
    // For a path the function gives no result value. The container test below gets a container
    // back instead.
    EXPECT_EQ(r.type(), fmx::kDTInvalid);
    EXPECT_EQ(ReadBytes(path), "bye World, bye moon");
    EXPECT_EQ(qmtest::ModeBits(path), 0604u);
    // With empty options only the first match is replaced, so the second "bye" stays. $1 stands
    // for the text of the first group, here "b".
    r = Replace(Text(path), "(b)ye", "[$1]", "");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(ReadBytes(path), "[b] World, bye moon");
    EXPECT_EQ(qmtest::Listing(dir.path()), "notes.txt\n");
}

TEST(FileReplaceTextTest, TheOriginalIsNeverTruncatedThroughALinkAtTheNewFilesName) {
    TempFolder dir;
    const std::string path = dir / "notes.txt";
    WriteBytes(path, "abc");
    WriteBytes(dir / "victim", "precious");
    // The link sits at a name that a temporary file beside the original could take. Opening that
    // name for writing would follow the link and empty "victim".
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (path + ".qm4.tmp").c_str()), 0);
    EXPECT_EQ(Replace(Text(path), "b", "X").rc, 0);
    EXPECT_EQ(ReadBytes(path), "aXc");
    EXPECT_EQ(ReadBytes(dir / "victim"), "precious");
}

TEST(FileReplaceTextTest, AFileNotInTheThreadsEncodingIsLeftAsItWasWith84) {
    // Read through a fall-back, these bytes would come back as other text than they hold.
    TempFolder dir;
    const std::string samples[] = {
        "caf\xE9 au lait",                           // Latin-1, no UTF-8
        std::string("\xFF\xFE" "a\0b\0", 6),         // UTF-16 with its mark
    };
    // QM_FileReadText accepts the second sample through its UTF-16 fall-back. Here the text would
    // be written back, so both samples must be refused before anything is changed.
    for (const std::string& bytes : samples) {
        WriteBytes(dir / "f", bytes);
        const auto r = Replace(Text(dir / "f"), "a", "X");
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(LastError(), EILSEQ);
        EXPECT_EQ(ReadBytes(dir / "f"), bytes);
    }
}

TEST(FileReplaceTextTest, ReadsInTheThreadsEncodingAndWritesUTF8) {
    TempFolder dir;
    // The encoding set for the thread governs reading alone: E9 is read as é and written as C3 A9,
    // so the file changes its encoding along with its text.
    WriteBytes(dir / "f", "caf\xE9");
    ASSERT_TRUE(qmtest::SetTextEncoding("ISO-8859-1"));
    EXPECT_EQ(Replace(Text(dir / "f"), "caf", "th").rc, 0);
    EXPECT_EQ(ReadBytes(dir / "f"), "th\xC3\xA9");
}

TEST(FileReplaceTextTest, ExpressionsMatchWholeCharactersSoTheFileStaysUTF8) {
    // Byte by byte, ".$" took the last byte of "é" and wrote C3 78 back.
    TempFolder dir;
    struct Case {
        std::string text, expression, replacement, options, expected;
    };
    // The second and last cases pass empty options, so they replace one match at most. In "naïve
    // déjà" the two words give "w w"; if ï or é were no word character, there would be more
    // pieces.
    const Case cases[] = {
        {"caf\xC3\xA9", ".$", "x", "g", "cafx"},
        {"\xC3\xA9t\xC3\xA9", "^.", "E", "", "Et\xC3\xA9"},
        {"na\xC3\xAFve d\xC3\xA9j\xC3\xA0", "\\w+", "w", "g", "w w"},  // letters beyond ASCII are word characters
        {"\xC3\x89T\xC3\x89", "\xC3\xA9", "e", "gi", "eTe"},           // and fold their case
        {"a\xF0\x9F\x98\x80" "b", "a.b", "ok", "", "ok"},               // one character outside the BMP
    };
    for (const Case& c : cases) {
        WriteBytes(dir / "f", c.text);
        const auto r = Replace(Text(dir / "f"), c.expression, c.replacement, c.options.c_str());
        EXPECT_EQ(r.rc, 0) << c.expression;
        EXPECT_EQ(ReadBytes(dir / "f"), c.expected) << c.expression;
    }
}

TEST(FileReplaceTextTest, AMissingFileRecords2AndNothingIsCreated) {
    TempFolder dir;
    const auto r = Replace(Text(dir / "missing"), "a", "b");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), ENOENT);
    EXPECT_FALSE(Exists(dir / "missing"));
}

TEST(FileReplaceTextTest, AContainerGivesAContainerOfTheSameTypeAndName) {
    // The default options ignore case and replace all matches, so the capital O finds both small
    // ones.
    const auto r = Replace(qmhost::Value::ContainerFromFile("notes.txt", "hello world"), "O", "0");
    EXPECT_EQ(r.rc, 0);
    ASSERT_EQ(r.type(), fmx::kDTBinary);
    // A container read as text gives its file name. The contents are in its FILE stream, which is
    // checked separately below.
    EXPECT_EQ(r.text(), "notes.txt");
    const qmhost::Stream* file = r.value.Find("FILE");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->bytes, "hell0 w0rld");
}

// ---- QM_XMLStripInvalidCharacters ---------------------------------------------------------------

std::string Units(std::initializer_list<unsigned> units, bool littleEndian) {
    // Each value must fit in 16 bits and becomes two bytes: 'a' is 61 00 in little-endian order
    // and 00 61 in big-endian. A leading 0xFEFF thus becomes the byte order mark FF FE or FE FF.
    std::string bytes;
    for (unsigned u : units) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        bytes += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
    }
    return bytes;
}

qmhost::CallResult Strip(const std::string& path, const std::string* resultPath = nullptr) {
    std::vector<qmhost::Value> args{Text(path)};
    // Without a second path the function rewrites its input in place.
    if (resultPath) args.push_back(Text(*resultPath));
    return Call("QM_XMLStripInvalidCharacters", args);
}

TEST(XMLStripInvalidCharactersTest, RemovesForbiddenUnitsInEitherByteOrder) {
    TempFolder dir;
    struct Case {
        std::string bytes, expected;
        double removed;
    };
    // The removed amount is counted in bytes, so one unit counts 2 and the pair 0x0B and 0x1F
    // counts 4. Tab, LF and CR are kept, and so are 0xD800 and 0xFFFF. The third case has no mark
    // and is read as big-endian.
    const Case cases[] = {
        {Units({0xFEFF, 'a', 0x01, 'b'}, true), Units({0xFEFF, 'a', 'b'}, true), 2},
        {Units({0xFEFF, 'a', 0x0B, 0x1F, 0x09, 0x0A, 0x0D, 0xD800, 0xFFFF}, false),
         Units({0xFEFF, 'a', 0x09, 0x0A, 0x0D, 0xD800, 0xFFFF}, false), 4},
        {Units({'a', 0x00, 'b'}, false) + "z", Units({'a', 'b'}, false) + "z", 2},  // a lone last byte stays
    };
    for (const Case& c : cases) {
        WriteBytes(dir / "f.xml", c.bytes);
        ASSERT_EQ(::chmod((dir / "f.xml").c_str(), 0640), 0);
        const auto r = Strip(dir / "f.xml");
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.number(), c.removed);
        EXPECT_EQ(ReadBytes(dir / "f.xml"), c.expected);
        EXPECT_EQ(qmtest::ModeBits(dir / "f.xml"), 0640u);
        EXPECT_EQ(qmtest::Listing(dir.path()), "f.xml\n");
    }
}

TEST(XMLStripInvalidCharactersTest, ACleanFileIsLeftUntouchedAndNothingIsWritten) {
    TempFolder dir;
    const std::string clean = Units({0xFEFF, 'a', 0x0D}, true);
    WriteBytes(dir / "f.xml", clean);
    const auto r = Strip(dir / "f.xml");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.number(), 0);
    EXPECT_EQ(ReadBytes(dir / "f.xml"), clean);
    EXPECT_EQ(qmtest::Listing(dir.path()), "f.xml\n");
}

TEST(XMLStripInvalidCharactersTest, ASeparateResultGetsTheStrippedTextAndTheInputStays) {
    TempFolder dir;
    const std::string dirty = Units({'a', 0x02, 'b'}, false);
    WriteBytes(dir / "in.xml", dirty);
    const std::string out = dir / "out/result.xml";
    // The folder for the result is made here beforehand; this test does not ask the function to
    // create it.
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    const auto r = Strip(dir / "in.xml", &out);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.number(), 2);
    EXPECT_EQ(ReadBytes(out), Units({'a', 'b'}, false));
    EXPECT_EQ(ReadBytes(dir / "in.xml"), dirty);
}

TEST(XMLStripInvalidCharactersTest, AnExistingResultStaysWhenTheInputNeedsNoChange) {
    // Opening the result for writing before knowing there is anything to write would empty it.
    TempFolder dir;
    WriteBytes(dir / "in.xml", Units({'a', 'b'}, false));
    WriteBytes(dir / "out.xml", "earlier result");
    const std::string out = dir / "out.xml";
    const auto r = Strip(dir / "in.xml", &out);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.number(), 0);
    EXPECT_EQ(ReadBytes(out), "earlier result");
}

TEST(XMLStripInvalidCharactersTest, TheInputNamedByAnotherPathIsRewrittenInPlaceNotTruncated) {
    // Compared as texts these paths differ, so the input would be opened for writing as the result
    // and emptied before it was read.
    TempFolder dir;
    ASSERT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);
    const std::string path = dir / "d/f.xml";
    ASSERT_EQ(::symlink(path.c_str(), (dir / "link.xml").c_str()), 0);
    // The same file is named through a "." step, through a ".." step and through a symbolic link.
    // The last can be recognised only by looking at the file itself, not by tidying the path.
    const std::string others[] = {dir / "d/./f.xml", dir / "d/../d/f.xml", dir / "link.xml"};
    for (const std::string& other : others) {
        // The file is made dirty again in each round, since the round before has stripped it and a
        // further call would remove 0 bytes.
        WriteBytes(path, Units({'x', 0x01, 'y'}, false));
        const auto r = Strip(path, &other);
        EXPECT_EQ(r.rc, 0) << other;
        EXPECT_EQ(r.number(), 2) << other;
        EXPECT_EQ(ReadBytes(path), Units({'x', 'y'}, false)) << other;
        EXPECT_EQ(qmtest::Listing(dir / "d"), "f.xml\n");
    }
}

TEST(ReadOnlyFileTest, AFileTheProcessMayNotWriteIsNotReplacedAndAnswers13) {
    // A new file renamed over the old one needs only the folder's permission: in a folder open to
    // all, a read-only file would still change.
    TempFolder dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    WriteBytes(dir / "locked.txt", "abc");
    WriteBytes(dir / "result.xml", "earlier result");
    // The input needs a unit that has to go. With a clean one the result would not be opened at
    // all, and its permission would not be tested.
    WriteBytes(dir / "in.xml", Units({'a', 0x01, 'b'}, false));
    ASSERT_EQ(::chmod((dir / "locked.txt").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((dir / "result.xml").c_str(), 0444), 0);
    struct Case {
        std::string function;
        std::vector<qmhost::Value> args;
        std::string file, bytes;
    };
    const Case cases[] = {
        {"QM_FileReplaceText", {Text(dir / "locked.txt"), Text("b"), Text("X")}, dir / "locked.txt", "abc"},
        {"QM_XMLStripInvalidCharacters", {Text(dir / "in.xml"), Text(dir / "result.xml")}, dir / "result.xml",
         "earlier result"},
    };
    qmtest::LoadedPlugin();
    for (const Case& c : cases) {
        // Root may write to read-only files, so the call runs without root's rights. The child
        // hands back one number: the recorded error if the call failed, or 0 if it succeeded,
        // which then fails the comparison with EACCES.
        const int code = qmtest::InChildWithoutRoot([&] {
            const auto r = Call(c.function, c.args);
            return r.rc == -1 ? LastError() : 0;
        });
        EXPECT_EQ(code, EACCES) << c.function;
        EXPECT_EQ(ReadBytes(c.file), c.bytes) << c.function;
    }
    EXPECT_EQ(qmtest::Listing(dir.path()), "in.xml\nlocked.txt\nresult.xml\n");
}

TEST(ReadOnlyFileTest, AWritableFileInAFolderThatRefusesNewFilesIsStillRewritten) {
    // The new contents wait in a private file elsewhere and are copied in once complete.
    TempFolder dir;
    WriteBytes(dir / "open.txt", "caf\xC3\xA9 au lait");
    ASSERT_EQ(::chmod((dir / "open.txt").c_str(), 0666), 0);
    // Without write permission on the folder, no temporary file can be made in it and nothing can
    // be renamed over the original.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    qmtest::LoadedPlugin();
    const int code = qmtest::InChildWithoutRoot([&] {
        const auto r = Call("QM_FileReplaceText", {Text(dir / "open.txt"), Text("lait"), Text("th\xC3\xA9")});
        // Adding 100 keeps a failure apart from success even if no error code was recorded.
        return r.rc == 0 ? 0 : 100 + LastError();
    });
    // The permission is given back before the checks, because the folder's entries cannot be
    // removed without it, and a failed assertion would leave the test early.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadBytes(dir / "open.txt"), "caf\xC3\xA9 au th\xC3\xA9");
    EXPECT_EQ(qmtest::ModeBits(dir / "open.txt"), 0666u);
    EXPECT_EQ(qmtest::Listing(dir.path()), "open.txt\n");
}

TEST(XMLStripInvalidCharactersTest, AMissingInputRecords2WithoutResult) {
    TempFolder dir;
    const auto r = Strip(dir / "missing.xml");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.type(), fmx::kDTInvalid);
    EXPECT_EQ(LastError(), ENOENT);
}

std::string AlternatingText(std::size_t length) {
    std::string text;
    // Every third letter is b, starting with the first: "baabaa" and so on. The closing c makes
    // the whole length + 1 characters long and lets (a|b)*c match all of it.
    for (std::size_t i = 0; i < length; ++i) text += (i % 3 == 0) ? 'b' : 'a';
    return text + "c";
}

TEST(FileReplaceTextExpressionTest, AFailedExpressionThroughThePluginRecordsItsCodeAndLeavesTheFile) {
    // Reported as a success with no result, the file would be written back empty.
    qmtest::TempFolder dir;
    const std::string path = dir / "f.txt";
    // The final "!" keeps (a+)+$ from matching. Forty letters can be split into groups in 2^39
    // ways, and a backtracking matcher tries these until it gives up, so this pattern fails while
    // running, whereas "(ab" fails when compiled.
    const std::string text = std::string(40, 'a') + "!";
    for (const char* pattern : {"(ab", "(a+)+$"}) {
        qmtest::WriteBytes(path, text);
        const auto r = qmtest::Call("QM_FileReplaceText", {qmtest::Text(path), qmtest::Text(pattern), qmtest::Text("x")});
        EXPECT_EQ(r.rc, -1) << pattern;
        // The two patterns fail for different reasons, so the test asks only that some code is
        // recorded.
        EXPECT_NE(qmtest::LastError(), 0) << pattern;
        EXPECT_EQ(qmtest::ReadBytes(path), text) << pattern;
    }
}

TEST(FileReplaceTextExpressionTest, ALongAlternationReplacedInAFileOnAOneMebibyteStack) {
    qmtest::TempFolder dir;
    const std::string path = dir / "long.txt";
    qmtest::WriteBytes(path, "<" + AlternatingText(10000) + ">");
    // Loading first keeps the plug-in's own start-up off the small stack, so that only the call is
    // measured there.
    qmtest::LoadedPlugin();
    // Both start at 1, so the test cannot pass if the function below is not run.
    int rc = 1, error = 1;
    // The match repeats its group 10000 times. A matcher that recursed for each repetition with
    // more than about 100 bytes a level would run out of one mebibyte.
    qmtest::OnSmallStack(1 << 20, [&] {
        rc = qmtest::Call("QM_FileReplaceText", {qmtest::Text(path), qmtest::Text("(a|b)*c"), qmtest::Text("X")}).rc;
        error = qmtest::LastError();
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(qmtest::ReadBytes(path), "<X>");
}

}  // namespace
