// The container functions through the loaded plug-in: files into containers
// and back out, stream types, "ZLIB" streams and gzip, checked with gzip and
// Python's gzip module where bytes leave the plug-in.
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"
#include "QMToolTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

using qmtest::Boolean;
using qmtest::Call;
using qmtest::ExpectFailedWithoutResult;
using qmtest::LastError;
using qmtest::ReadBytes;
using qmtest::RunTool;
using qmtest::ShellQuote;
using qmtest::TempFolder;
using qmtest::Text;
using qmtest::WriteBytes;
using qmhost::Value;

// Bytes that compress well and hold every byte value, 0 included.
std::string SampleBytes() {
    // Callers treat this as a fixed sample of 5000 bytes: 3000 counted ones followed by 2000
    // letters. It is built afresh on each call with the same contents, so a test may call it again
    // instead of keeping a copy.
    std::string bytes;
    // 3000 is 11 times 256 plus 184, so each byte value turns up at least eleven times. The zeros
    // among them would cut the data short wherever it was handled as a C string.
    for (int i = 0; i < 3000; ++i) bytes += char(i % 256);
    return bytes + std::string(2000, 'x');
}

// The "file:" prefix belongs to the stored "FNAM" stream; the tests expect it to be gone from the
// name a container result answers as its text. Empty `bytes` still make a "FILE" stream, one of
// length zero.
Value FileContainer(const std::string& name, const std::string& bytes) {
    return Value::Container({{"FNAM", "file:" + name}, {"FILE", bytes}});
}

// The result is a reference into `r`. When `r` is a temporary, it must be compared or copied
// within the same statement, as the callers below do.
const std::string& StreamOf(const qmhost::CallResult& r, const std::string& type) {
    // Differs from the empty string on purpose, so a missing stream cannot pass for an empty one.
    // It is static because a reference to it is returned.
    static const std::string kMissing = "<no stream>";
    const qmhost::Stream* stream = r.value.Find(type);
    return stream ? stream->bytes : kMissing;
}

// Keeps the order of the streams, so a comparison with the result checks their order as well as
// their presence.
std::vector<std::string> StreamTypes(const Value& value) {
    std::vector<std::string> types;
    for (const auto& s : value.streams) types.push_back(s.type);
    return types;
}

// What `gzip -dc` makes of the bytes (written into `dir` first); the status is -1 on failure.
qmtest::ToolRun Gunzip(const TempFolder& dir, const std::string& bytes) {
    // The name is fixed, so a second call with the same folder overwrites the first file. The
    // Python check in the gzip round trip reads this file again after the call.
    const std::string path = dir / "check.gz";
    WriteBytes(path, bytes);
    // Messages of gzip are dropped, which leaves only the decompressed bytes in the output for the
    // comparison.
    return RunTool("gzip -dc " + ShellQuote(path) + " 2>/dev/null");
}

// ---- QM_FileImport -------------------------------------------------------------------------

TEST(FileImportTest, ImportsTheWholeFileUnderItsLastComponent) {
    TempFolder dir;
    const std::string bytes = SampleBytes();
    WriteBytes(dir / "a b.pdf", bytes);
    const auto r = Call("QM_FileImport", {Text(dir / "a b.pdf")});
    ASSERT_EQ(r.rc, 0);
    // The result is a container, and its text is the last component of the path: the folders are
    // gone and the space in the name is kept.
    EXPECT_EQ(r.type(), fmx::kDTBinary);
    EXPECT_EQ(r.text(), "a b.pdf");
    EXPECT_EQ(StreamTypes(r.value), (std::vector<std::string>{"FNAM", "FILE"}));
    EXPECT_EQ(StreamOf(r, "FILE"), bytes);

    // An empty file is a valid import. It must give a "FILE" stream of no bytes; without any such
    // stream the comparison would see "<no stream>" and fail.
    WriteBytes(dir / "empty", "");
    const auto empty = Call("QM_FileImport", {Text(dir / "empty")});
    ASSERT_EQ(empty.rc, 0);
    EXPECT_EQ(StreamOf(empty, "FILE"), "");
}

TEST(FileImportTest, CompressedImportHoldsAGzipStreamThatReadsBackAsTheFile) {
    TempFolder dir;
    const std::string bytes = SampleBytes();
    WriteBytes(dir / "a b.pdf", bytes);
    // The second argument asks for compression, which changes the stream type from "FILE" to
    // "ZLIB" and leaves "FNAM" in front.
    const auto r = Call("QM_FileImport", {Text(dir / "a b.pdf"), Boolean(true)});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(StreamTypes(r.value), (std::vector<std::string>{"FNAM", "ZLIB"}));
    // Despite its type name, the stream must be in gzip format with header and trailer, since the
    // gzip tool has to accept it as a file.
    const qmtest::ToolRun gunzip = Gunzip(dir, StreamOf(r, "ZLIB"));
    EXPECT_EQ(gunzip.status, 0);
    EXPECT_EQ(gunzip.output, bytes);
    EXPECT_LT(StreamOf(r, "ZLIB").size(), bytes.size());

    const auto compressed = Call("QM_ContainerIsCompressed", {r.value});
    EXPECT_EQ(compressed.rc, 0);
    EXPECT_EQ(compressed.number(), 1);
    // Feeds the import straight into the uncompress function. With a name given, the answer is a
    // container again, holding the original 5000 bytes under "FILE".
    const auto plain = Call("QM_ContainerUncompress", {r.value, Text("a b.pdf")});
    ASSERT_EQ(plain.rc, 0);
    EXPECT_EQ(plain.text(), "a b.pdf");
    EXPECT_EQ(StreamTypes(plain.value), (std::vector<std::string>{"FNAM", "FILE"}));
    EXPECT_EQ(StreamOf(plain, "FILE"), bytes);
}

TEST(FileImportTest, PathsThatAreNoReadableFileRecordTheirCodeAndSetNothing) {
    TempFolder dir;
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    // Opening a pipe for reading blocks until somebody writes to it. Nobody does here, so an
    // import that opened the path before looking at its type would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    // Sparse, so it costs no disk: one byte more than a stream can hold is refused unread.
    WriteBytes(dir / "huge", "");
    // The cast comes before the shift because shifting a 32-bit int by 32 is undefined. The size
    // is 4294967296, one more than the largest unsigned 32-bit number.
    ASSERT_EQ(::truncate((dir / "huge").c_str(), off_t(1) << 32), 0);
    // The codes are errno values as Linux numbers them: 2 is ENOENT, 38 is ENOSYS and 27 is EFBIG.
    // The empty path counts as a missing file.
    const struct {
        std::string path;
        int code;
    } cases[] = {
        {dir / "missing.txt", 2},
        {"", 2},
        {dir / "folder", 38},  // no regular file
        {dir / "pipe", 38},    // never opened, so never waited on
        {dir / "huge", 27},    // 4 GiB: too large for the host
    };
    // Each failure is checked for its code and for the absence of a result; the trace names the
    // path in the message, as the loop shares one check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ExpectFailedWithoutResult(Call("QM_FileImport", {Text(c.path)}), c.code);
    }
}

// ---- QM_ExportFieldContents ----------------------------------------------------------------

TEST(ExportFieldContentsTest, WithoutAPathWritesANewPrivateFileInTheTemporaryFolder) {
    TempFolder dir;
    // Points the temporary folder at the test's own folder, so the prefix check below knows where
    // the new file has to be.
    ASSERT_EQ(::setenv("TMPDIR", dir.path().c_str(), 1), 0);
    const std::string bytes = SampleBytes();
    const auto r = Call("QM_ExportFieldContents", {FileContainer("x.bin", bytes)});
    ASSERT_EQ(r.rc, 0);
    const std::string folder = dir.path() + "/";
    // Must hold before the name is cut off: substr throws when its start lies beyond the end of
    // the string, as it would with an empty answer.
    ASSERT_EQ(r.text().compare(0, folder.size(), folder), 0) << r.text();
    const std::string name = r.text().substr(folder.size());
    // The whole name must match: four groups of four lower-case hex digits joined by hyphens, 19
    // characters in all and no extension. The container's own name "x.bin" plays no part.
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}"))) << name;
    EXPECT_EQ(ReadBytes(r.text()), bytes);
    // Only the owner may read or write the file, which matters because the temporary folder is
    // usually shared with other users.
    EXPECT_EQ(qmtest::ModeBits(r.text()), mode_t(0600));

    // Each call makes a file of its own.
    const auto second = Call("QM_ExportFieldContents", {Text("text as UTF-8: \xC3\xA9")});
    ASSERT_EQ(second.rc, 0);
    EXPECT_NE(second.text(), r.text());
    // The two bytes C3 A9 are one character in UTF-8. They must reach the file unchanged, with no
    // byte order mark in front and no line end behind.
    EXPECT_EQ(ReadBytes(second.text()), "text as UTF-8: \xC3\xA9");
}

TEST(ExportFieldContentsTest, WritesTheDataToAGivenPathMakingItsFolders) {
    TempFolder dir;
    // Neither "a" nor "a/b" exists yet, so the export has to make both before it can write the
    // file.
    const std::string path = dir / "a/b/out.bin";
    // The container made here has no "FILE" stream, only a compressed one. The export must
    // therefore decompress it before writing.
    const auto compressed = Call("QM_ContainerCompress", {Text("plain words"), Text("w.txt")});
    const auto r = Call("QM_ExportFieldContents", {compressed.value, Text(path)});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), path);
    EXPECT_EQ(ReadBytes(path), "plain words");  // the data, not its "ZLIB" form

    // A bare name has no folder: refused, nothing written in the current folder.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // The current folder is now the test's own, so a file written by mistake would land where the
    // last check looks for it.
    const auto bare = Call("QM_ExportFieldContents", {Text("data"), Text("bare.bin")});
    EXPECT_EQ(bare.text(), "bare.bin");
    // 22 is EINVAL on Linux. The path is still the answer, so a caller has to ask for the last
    // error to notice the refusal.
    EXPECT_EQ(LastError(), 22);
    EXPECT_FALSE(qmtest::Exists(dir / "bare.bin"));
}

TEST(ExportFieldContentsTest, AWriteThatFailsLeavesTheOldFileWhole) {
    TempFolder dir;
    WriteBytes(dir / "out.bin", "the old contents");
    // By default this signal ends the process when a write passes the file size limit. Ignored, it
    // lets the write fail with EFBIG, the error under test.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered, to 4096 bytes against the 100000 to be written. The hard
    // limit stays, so the process can raise the soft one again afterwards without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto r = Call("QM_ExportFieldContents", {FileContainer("x", std::string(100000, 'n')), Text(dir / "out.bin")});
    // The error is fetched right after the call, and the limit is lifted before any check runs, so
    // the test's own output is not subject to it.
    const int error = LastError();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(r.text(), dir / "out.bin");
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(ReadBytes(dir / "out.bin"), "the old contents");
    // The old file is the sole entry: the failed write must not leave a partial or temporary file
    // beside it.
    EXPECT_EQ(qmtest::Listing(dir.path()), "out.bin\n");
}

TEST(ExportFieldContentsTest, FailuresStillAnswerThePath) {
    TempFolder dir;
    WriteBytes(dir / "file", "x");
    // "file" is a regular file, so the folder part of this path can neither be used nor created.
    const std::string path = dir / "file/out.bin";  // below a file
    const auto r = Call("QM_ExportFieldContents", {Text("data"), Text(path)});
    // Unlike the import, a failed export both reports -1 and sets a result. The test leaves the
    // exact error code open and asks only that one is recorded.
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.text(), path);
    EXPECT_NE(LastError(), 0);

    // Only metadata: error 10 and an empty file.
    const auto metadata = Call("QM_ExportFieldContents", {Value::Container({{"FNAM", "file:x"}}), Text(dir / "m")});
    EXPECT_EQ(metadata.text(), dir / "m");
    EXPECT_EQ(LastError(), 10);
    EXPECT_EQ(ReadBytes(dir / "m"), "");
}

// ---- stream types --------------------------------------------------------------------------

TEST(ContainerIsCompressedTest, AnswersForContainersAndRefusesOtherValues) {
    EXPECT_EQ(Call("QM_ContainerIsCompressed", {FileContainer("a", "abc")}).number(), 0);
    // The presence of a "ZLIB" stream decides, not its contents: an empty one counts as compressed
    // too.
    EXPECT_EQ(Call("QM_ContainerIsCompressed", {Value::Container({{"FNAM", "file:a"}, {"ZLIB", ""}})}).number(), 1);
    ExpectFailedWithoutResult(Call("QM_ContainerIsCompressed", {Text("not a container")}), 413);
}

TEST(ContainerListTypesTest, ListsEveryStreamInOrder) {
    // The length is given because the bytes contain zeros, at the first of which a plain literal
    // would end.
    const Value image = Value::ContainerFromFile("a.gif", std::string("GIF89a\x02\x00\x03\x00\x80\x00\x00", 13));
    const auto r = Call("QM_ContainerListTypes", {image});
    ASSERT_EQ(r.rc, 0);
    std::string expected;
    // A carriage return goes before each type except the first, so the expected list has none at
    // either end.
    for (const auto& type : StreamTypes(image)) expected += (expected.empty() ? "" : "\r") + type;
    EXPECT_EQ(r.text(), expected);
    // Pins the list to a literal as well. Otherwise the function would be compared only with what
    // the host's own container builder happened to produce.
    EXPECT_EQ(expected, "FNAM\rGIFf\rSIZE");

    // A text value has no streams, which gives an empty list and no error here, while the
    // compression query above refuses the same kind of value.
    const auto none = Call("QM_ContainerListTypes", {Text("text")});
    EXPECT_EQ(none.rc, 0);
    EXPECT_EQ(none.text(), "");
}

TEST(ContainerGetTypeTest, AnswersEachKindOfStream) {
    // Width 40000 and height 16, as the host stores them: unsigned, big-endian.
    const Value container = Value::Container({{"FNAM", "file:pic.png"},
                                              {"PNGf", "png bytes"},
                                              {"SIZE", std::string("\x9C\x40\x00\x10", 4)},
                                              {"MAIN", std::string("PNGf\0junk", 9)},
                                              {"DATA", "own type"}});
    auto r = Call("QM_ContainerGetType", {container, Text("SIZE")});
    EXPECT_EQ(r.rc, 0);
    // 9C40 in hex is 40000 and 0010 is 16. The width lies above 32767 on purpose: read as a signed
    // 16-bit number it would come out as -25536.
    EXPECT_EQ(r.text(), "40000\r16");
    r = Call("QM_ContainerGetType", {container, Text("FNAM")});
    EXPECT_EQ(r.text(), "file:pic.png");  // as the host gives it
    r = Call("QM_ContainerGetType", {container, Text("MAIN")});
    // The stream holds nine bytes, of which the first four are the answer; the zero and the text
    // behind it must not show up.
    EXPECT_EQ(r.text(), "PNGf");
    r = Call("QM_ContainerGetType", {container, Text("DATA")});
    ASSERT_EQ(r.rc, 0);
    // A type without a special form comes back as a container: the name is taken from "FNAM"
    // without its prefix, and the bytes stay under their own type.
    EXPECT_EQ(r.text(), "pic.png");
    EXPECT_EQ(StreamOf(r, "DATA"), "own type");

    // A type the container lacks, or that is not four characters: nothing, and no error.
    for (const char* type : {"JPEG", "PNG", "PNGff", ""}) {
        SCOPED_TRACE(type);
        r = Call("QM_ContainerGetType", {container, Text(type)});
        EXPECT_EQ(r.rc, 0);
        // The result is left unset rather than set to empty text, so the two can be told apart.
        EXPECT_EQ(r.type(), fmx::kDTInvalid);
        EXPECT_EQ(LastError(), 0);
    }
}

TEST(ContainerGetTypeTest, AZlibStreamComesBackAsItIsNotCompressedTwice) {
    const auto imported = Call("QM_ContainerCompress", {Text("the data"), Text("d.txt")});
    ASSERT_EQ(imported.rc, 0);
    const auto r = Call("QM_ContainerGetType", {imported.value, Text("ZLIB")});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "d.txt");
    // The stream must come back byte for byte. Compressed a second time it would differ, and the
    // single uncompress below would yield gzip data instead of the text.
    EXPECT_EQ(StreamOf(r, "ZLIB"), StreamOf(imported, "ZLIB"));
    EXPECT_EQ(StreamOf(Call("QM_ContainerUncompress", {r.value, Text("d.txt")}), "FILE"), "the data");
}

TEST(ConvertContainerTest, RewrapsTheDataUnderTheGivenType) {
    // The explicit length of 23 is needed because of the zero bytes inside. The data start and end
    // with the JPEG markers FF D8 and FF D9.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x06\x00\x08\x03\x01\x22\x00\x02\x11\x01"
                                         "\x03\x11\x01\xFF\xD9",
                                         23);
    auto r = Call("QM_ConvertContainer", {FileContainer("p.jpg", jpeg), Text("JPEG")});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "p.jpg");
    EXPECT_EQ(StreamOf(r, "JPEG"), jpeg);  // built by the host from the name and the bytes
    EXPECT_NE(r.value.Find("SIZE"), nullptr);

    // No type is given here, so the data go to "FILE". They are also decompressed on the way, as
    // the source holds nothing but a name and a "ZLIB" stream.
    r = Call("QM_ConvertContainer", {Value::Container({{"FNAM", "file:z"}, {"ZLIB", StreamOf(
        Call("QM_ContainerCompress", {Text("zz"), Text("z")}), "ZLIB")}})});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(StreamTypes(r.value), (std::vector<std::string>{"FNAM", "FILE"}));
    EXPECT_EQ(StreamOf(r, "FILE"), "zz");

    ExpectFailedWithoutResult(Call("QM_ConvertContainer", {Text("no streams"), Text("FILE")}), 413);
    // A type of three characters is an error here, while QM_ContainerGetType answers the same
    // mistake with nothing and no error.
    EXPECT_EQ(Call("QM_ConvertContainer", {FileContainer("a", "b"), Text("ABC")}).rc, -1);
}

// ---- gzip ----------------------------------------------------------------------------------

TEST(GzipFunctionsTest, RoundTripsUnderDefaultNamesAndGzipReadsTheStream) {
    TempFolder dir;
    const std::string bytes = SampleBytes();
    const auto gz = Call("QM_Gzip", {FileContainer("a.txt", bytes)});
    ASSERT_EQ(gz.rc, 0);
    EXPECT_EQ(gz.text(), "a.txt.gz");
    // The compressed bytes are an ordinary "FILE" stream, not "ZLIB". To the host this is simply a
    // file that happens to be a gzip archive.
    EXPECT_EQ(StreamTypes(gz.value), (std::vector<std::string>{"FNAM", "FILE"}));
    const qmtest::ToolRun gunzip = Gunzip(dir, StreamOf(gz, "FILE"));
    EXPECT_EQ(gunzip.status, 0);
    EXPECT_EQ(gunzip.output, bytes);
    // Reads the file that Gunzip left in the folder, so it must run after that call. A second,
    // separate reader confirms the format.
    const auto python = RunTool(qmtest::Python() + " -c 'import gzip,sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())' " +
                                ShellQuote(dir / "check.gz"));
    EXPECT_EQ(python.output, bytes);

    const auto back = Call("QM_UnGzip", {gz.value});
    ASSERT_EQ(back.rc, 0);
    // The default name undoes the one QM_Gzip gave: "a.txt" became "a.txt.gz" and loses the ending
    // again.
    EXPECT_EQ(back.text(), "a.txt");
    EXPECT_EQ(StreamOf(back, "FILE"), bytes);
}

TEST(GzipFunctionsTest, ReadsWhatGzipWroteAndNamesAsGiven) {
    TempFolder dir;
    WriteBytes(dir / "n.txt", SampleBytes());
    // gzip replaces "n.txt" by "n.txt.gz", so the original is no longer on disk and the comparison
    // below builds the sample again.
    ASSERT_EQ(RunTool("gzip -9 " + ShellQuote(dir / "n.txt")).status, 0);
    const auto made = Call("QM_FileImport", {Text(dir / "n.txt.gz")});
    auto r = Call("QM_UnGzip", {made.value});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text(), "n.txt");
    EXPECT_EQ(StreamOf(r, "FILE"), SampleBytes());
    // A name in the second argument wins over the one derived from the container, in both
    // directions.
    r = Call("QM_UnGzip", {made.value, Text("other.bin")});
    EXPECT_EQ(r.text(), "other.bin");
    r = Call("QM_Gzip", {FileContainer("a.txt", "x"), Text("given.gz")});
    EXPECT_EQ(r.text(), "given.gz");

    // Only a final ".gz" goes.
    const std::string gz = StreamOf(Call("QM_Gzip", {FileContainer("a", "x")}), "FILE");
    // The ending is compared exactly: ".tgz" is not turned into ".tar", and upper-case ".GZ" stays
    // in place.
    EXPECT_EQ(Call("QM_UnGzip", {FileContainer("a.tgz", gz)}).text(), "a.tgz");
    EXPECT_EQ(Call("QM_UnGzip", {FileContainer("a.GZ", gz)}).text(), "a.GZ");
}

TEST(GzipFunctionsTest, EmptyDataGivesNothingAndNoError) {
    for (const char* function : {"QM_Gzip", "QM_UnGzip"}) {
        SCOPED_TRACE(function);
        // No bytes at all are not a valid gzip stream either, yet QM_UnGzip treats them as nothing
        // to do rather than as damage.
        const auto r = Call(function, {FileContainer("e.txt", "")});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.type(), fmx::kDTInvalid);
        EXPECT_EQ(LastError(), 0);
    }
}

TEST(GzipFunctionsTest, DataThatIsNoGzipGivesAnEmptyFileAndTheZlibError) {
    const std::string gz = StreamOf(Call("QM_Gzip", {FileContainer("a", SampleBytes())}), "FILE");
    // The fixed part of a gzip header is ten bytes long. Keeping it intact lets the data pass as
    // gzip at first, so the failure has to come from what follows.
    const std::string corrupt = gz.substr(0, 10) + std::string(gz.size() - 10, '\x55');
    const struct {
        const char* what;
        Value data;
    } cases[] = {
        {"plain text", FileContainer("p.gz", "plain text, not gzip")},
        {"damaged", FileContainer("d.gz", corrupt)},
        // Read through the "ZLIB" stream, the data is plain already.
        {"ZLIB stream", Call("QM_ContainerCompress", {Text("abc"), Text("z.gz")}).value},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = Call("QM_UnGzip", {c.data});
        EXPECT_EQ(r.rc, -1);
        // A container is set in spite of the failure. Its "FILE" stream exists and is empty, so no
        // partly decompressed data reach the caller.
        EXPECT_EQ(r.type(), fmx::kDTBinary);
        EXPECT_EQ(StreamOf(r, "FILE"), "");
        // zlib's error codes are negative while errno values are positive, so the sign shows that
        // the error came from decompression.
        EXPECT_LT(LastError(), 0);
    }
}

TEST(ContainerCompressTest, CompressesUnderZlibAndUncompressesToAFile) {
    TempFolder dir;
    const std::string bytes = SampleBytes();
    const auto z = Call("QM_ContainerCompress", {FileContainer("in.bin", bytes), Text("c.bin")});
    ASSERT_EQ(z.rc, 0);
    // The name given replaces "in.bin" from the source container.
    EXPECT_EQ(z.text(), "c.bin");
    EXPECT_EQ(StreamTypes(z.value), (std::vector<std::string>{"FNAM", "ZLIB"}));
    EXPECT_EQ(Gunzip(dir, StreamOf(z, "ZLIB")).output, bytes);

    const auto plain = Call("QM_ContainerUncompress", {z.value, Text("u.bin")});
    EXPECT_EQ(plain.text(), "u.bin");
    EXPECT_EQ(StreamOf(plain, "FILE"), bytes);
    // Without a name the data come back as text.
    const auto text = Call("QM_ContainerUncompress", {Call("QM_ContainerCompress", {Text("words"), Text("w")}).value});
    EXPECT_EQ(text.rc, 0);
    // Whether a name is given decides the kind of result: a container with one, plain text
    // without.
    EXPECT_EQ(text.type(), fmx::kDTText);
    EXPECT_EQ(text.text(), "words");
}

}  // namespace
