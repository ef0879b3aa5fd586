// The PDF functions through the loaded plug-in, on PDFs written by hand and by qpdf, with
// results checked by qpdf --check, pdfinfo and pdftotext.
#include "QMMediaTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using qmhost::Value;
using qmtest::Call;
using qmtest::ExpectFailedWithoutResult;
using qmtest::Exists;
using qmtest::LastError;
using qmtest::Listing;
using qmtest::MakePdf;
using qmtest::Number;
using qmtest::PdfChecksClean;
using qmtest::PdfInfo;
using qmtest::PdfOptions;
using qmtest::PdfPageTexts;
using qmtest::ReadBytes;
using qmtest::TempFolder;
using qmtest::Text;
using qmtest::WriteBytes;

using Pages = std::vector<std::string>;

// Both ends are included, so Labelled("Page", 3, 5) gives Page3, Page4, Page5, the texts that
// PdfPageTexts is expected to read back from those pages. A first above last gives an empty list.
Pages Labelled(const std::string& label, int first, int last) {
    Pages pages;
    for (int i = first; i <= last; ++i) pages.push_back(label + std::to_string(i));
    return pages;
}

// Joins two page lists in order and leaves the arguments alone, since the left one is taken by
// value. The append tests chain it to spell out the expected document, as in A1, A2 followed by
// B1, B2, B3.
Pages operator+(Pages a, const Pages& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Changes the label only; every other option keeps its default. Documents with different labels
// let a test tell which source an appended page came from.
PdfOptions Label(const std::string& label) {
    PdfOptions options;
    options.label = label;
    return options;
}

// Finds the PDF bytes among the streams of a returned container. Callers keep the CallResult in a
// local while they read the stream, and check the pointer against null before following it.
const qmhost::Stream* PdfStream(const qmhost::CallResult& r) { return r.value.Find("PDF "); }

// ---- QM_PDFPageCount ---------------------------------------------------------------------

TEST(PDFPageCountTest, CountsFilesAndContainers) {
    TempFolder dir;
    WriteBytes(dir / "one.pdf", MakePdf(1));
    WriteBytes(dir / "ten.pdf", MakePdf(10, PdfOptions{"P", 1, 1, -1, false, false}));
    // The same count has to come out of a path and of a container. The last container is put
    // together stream by stream, its name carrying a "file:" prefix, to show that the count
    // depends on the FILE bytes.
    const struct {
        Value pdf;
        double pages;
    } cases[] = {
        {Text(dir / "one.pdf"), 1},
        {Text(dir / "ten.pdf"), 10},
        {Value::ContainerFromFile("ten.pdf", MakePdf(10)), 10},
        {Value::Container({{"FNAM", "file:z.pdf"}, {"FILE", MakePdf(3)}}), 3},
    };
    for (const auto& c : cases) {
        const qmhost::CallResult r = Call("QM_PDFPageCount", {c.pdf});
        // The expected count is printed on failure because nothing else tells the cases of the
        // loop apart.
        ASSERT_TRUE(r.ok()) << c.pages;
        EXPECT_EQ(r.number(), c.pages);
    }
}

TEST(PDFPageCountTest, MissingDamagedAndEncryptedDocuments) {
    TempFolder dir;
    WriteBytes(dir / "one.pdf", MakePdf(1));
    // qpdf takes the user password, the owner password and the key length, in that order. An empty
    // user password yields a file that is encrypted yet opens without asking, so open.pdf must
    // count normally, while locked.pdf needs "secret".
    ASSERT_EQ(qmtest::RunTool("/usr/bin/qpdf --encrypt '' owner 256 -- " + qmtest::ShellQuote(dir / "one.pdf") + " " + qmtest::ShellQuote(dir / "open.pdf")).status, 0);
    ASSERT_EQ(qmtest::RunTool("/usr/bin/qpdf --encrypt secret owner 256 -- " + qmtest::ShellQuote(dir / "one.pdf") + " " + qmtest::ShellQuote(dir / "locked.pdf")).status, 0);
    const qmhost::CallResult open = Call("QM_PDFPageCount", {Text(dir / "open.pdf")});
    ASSERT_TRUE(open.ok()) << LastError();
    EXPECT_EQ(open.number(), 1);

    // The pipe has no writer, so an implementation that simply opened it for reading would hang
    // the whole test rather than fail it.
    ASSERT_EQ(::mkfifo((dir / "fifo.pdf").c_str(), 0600), 0);
    const struct {
        Value pdf;
        int code;
    } cases[] = {
        {Text(dir / "missing.pdf"), 3},
        {Text(""), 2},
        {Text(dir / "locked.pdf"), 50},  // an encryption that cannot be opened
        {Text(dir / "fifo.pdf"), 3},  // a pipe is not read (it would wait for a writer)
        {Text(dir.path()), 3},
    };
    for (const auto& c : cases) ExpectFailedWithoutResult(Call("QM_PDFPageCount", {c.pdf}), c.code);
    // For damaged bytes only a failure with some nonzero error is required; the exact code is left
    // open, unlike the table above.
    const qmhost::CallResult damaged = Call("QM_PDFPageCount", {Value::ContainerFromFile("bad.pdf", "%PDF-1.4 nothing else")});
    EXPECT_EQ(damaged.rc, -1);
    EXPECT_NE(LastError(), 0);
}

// ---- QM_PDFGetPages ----------------------------------------------------------------------

TEST(PDFGetPagesTest, PageRanges) {
    TempFolder dir;
    WriteBytes(dir / "ten.pdf", MakePdf(10));
    // One number means from that page to the end, so {8} gives pages 8 to 10. Two zeros mean the
    // whole document, a first page below 1 starts at 1, and a last page beyond the end stops at
    // 10. A reversed range or a start past the end selects nothing.
    const struct {
        std::vector<Value> range;
        Pages pages;
    } cases[] = {
        {{Number(3), Number(5)}, Labelled("Page", 3, 5)},
        {{Number(8)}, Labelled("Page", 8, 10)},
        {{Number(0), Number(0)}, Labelled("Page", 1, 10)},
        {{Number(-4), Number(2)}, Labelled("Page", 1, 2)},
        {{Number(1), Number(99)}, Labelled("Page", 1, 10)},
        {{Number(10), Number(10)}, Labelled("Page", 10, 10)},
        {{Number(7), Number(3)}, {}},
        {{Number(11)}, {}},
    };
    // part.pdf is reused by all cases, so each call after the first must replace an existing file.
    // The two empty ranges still succeed: part.pdf, holding one page from the case before, becomes
    // a valid PDF of no pages.
    for (const auto& c : cases) {
        std::vector<Value> args{Text(dir / "ten.pdf"), Text(dir / "part.pdf")};
        args.insert(args.end(), c.range.begin(), c.range.end());
        const qmhost::CallResult r = Call("QM_PDFGetPages", args);
        ASSERT_TRUE(r.ok()) << LastError();
        // With a destination path the pages go to the file and the call answers no value.
        EXPECT_EQ(r.type(), fmx::kDTInvalid);
        EXPECT_TRUE(PdfChecksClean(dir / "part.pdf"));
        EXPECT_EQ(qmtest::PdfPageCount(dir / "part.pdf"), int(c.pages.size()));
        EXPECT_EQ(PdfPageTexts(dir / "part.pdf"), c.pages);
    }
    // After eight calls only the source and the target are there, so no intermediate file stayed
    // next to the target.
    EXPECT_EQ(Listing(dir.path()), "part.pdf\nten.pdf\n");
}

TEST(PDFGetPagesTest, AnswersAContainerWhenNoPathIsGiven) {
    // Two folders, so that the listing of the second can be expected to be completely empty at the
    // end; the test's own files go into the first.
    TempFolder dir, temporary;
    // Any temporary file would land here, and must be gone afterwards.
    ASSERT_EQ(::setenv("TMPDIR", temporary.path().c_str(), 1), 0);
    WriteBytes(dir / "four.pdf", MakePdf(4));
    // The answer is named after its source: the container's FNAM, or the last component of the
    // path. A container with a FILE stream but no name falls back to "document.pdf".
    const struct {
        Value source;
        std::string name;
    } cases[] = {
        {Value::ContainerFromFile("report.pdf", MakePdf(4)), "report.pdf"},
        {Value::Container({{"FILE", MakePdf(4)}}), "document.pdf"},
        {Text(dir / "four.pdf"), "four.pdf"},  // a path's last component
    };
    for (const auto& c : cases) {
        // The empty text in the place of the destination is what asks for a container instead of a
        // file.
        const qmhost::CallResult r = Call("QM_PDFGetPages", {c.source, Text(""), Number(2), Number(3)});
        ASSERT_TRUE(r.ok()) << LastError();
        EXPECT_EQ(r.text(), c.name);
        ASSERT_NE(PdfStream(r), nullptr);
        // The outside tools read files only, so the returned bytes are written out before they are
        // checked.
        WriteBytes(dir / "out.pdf", PdfStream(r)->bytes);
        EXPECT_TRUE(PdfChecksClean(dir / "out.pdf"));
        EXPECT_EQ(PdfPageTexts(dir / "out.pdf"), Labelled("Page", 2, 3));
    }
    ::unsetenv("TMPDIR");
    EXPECT_EQ(Listing(temporary.path()), "");
}

// Here the source itself has no pages, which succeeds without an error and creates no file. That
// differs from an empty range of a document with pages, where PageRanges expects a valid PDF of
// zero pages.
TEST(PDFGetPagesTest, DocumentWithoutPagesAnswersNothing) {
    TempFolder dir;
    WriteBytes(dir / "empty.pdf", MakePdf(0));
    const qmhost::CallResult r = Call("QM_PDFGetPages", {Text(dir / "empty.pdf"), Text(dir / "out.pdf"), Number(1)});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(LastError(), 0);
    EXPECT_FALSE(Exists(dir / "out.pdf"));
}

// Pages that take their size, rotation and fonts from the page tree keep them when copied,
// from the tree's root as from an intermediate node.
TEST(PDFGetPagesTest, CopiedPagesKeepInheritedAttributes) {
    TempFolder dir;
    // The false pass has the attributes on the root of the page tree, the true pass on a node
    // below it. The pass is printed on failure to tell which of the two broke.
    for (const bool nested : {false, true}) {
        PdfOptions options;
        options.nested = nested;
        WriteBytes(dir / "in.pdf", MakePdf(3, options));
        ASSERT_TRUE(Call("QM_PDFGetPages", {Text(dir / "in.pdf"), Text(dir / "out.pdf"), Number(2), Number(3)}).ok());
        EXPECT_TRUE(PdfChecksClean(dir / "out.pdf"));
        EXPECT_EQ(PdfPageTexts(dir / "out.pdf"), Labelled("Page", 2, 3)) << nested;
        // Page 2 of the output is page 3 of the source. The output has a page tree of its own, so
        // size and rotation are right only if the copy brings the inherited values along.
        EXPECT_EQ(PdfInfo(dir / "out.pdf", "Page 2 size", 2), "300 x 400 pts") << nested;
        EXPECT_EQ(PdfInfo(dir / "out.pdf", "Page 2 rot", 2), "90") << nested;
    }
}

TEST(PDFGetPagesTest, SharedObjectsAreCopiedOnce) {
    TempFolder dir;
    WriteBytes(dir / "in.pdf", MakePdf(6, PdfOptions{"Page", 1, 1, -1, false, false}));
    ASSERT_TRUE(Call("QM_PDFGetPages", {Text(dir / "in.pdf"), Text(dir / "out.pdf"), Number(1), Number(6)}).ok());
    // The qdf form writes streams uncompressed, and disabling object streams keeps each dictionary
    // as plain text, so /BaseFont can be counted with a string search.
    const std::string expanded =
        qmtest::RunTool("/usr/bin/qpdf --qdf --object-streams=disable " + qmtest::ShellQuote(dir / "out.pdf") + " - 2>/dev/null").output;
    std::size_t fonts = 0;
    // Each search resumes one character after the last hit. Six pages using one font must give a
    // single hit; copying the font again for each page would give six.
    for (std::size_t at = expanded.find("/BaseFont"); at != std::string::npos; at = expanded.find("/BaseFont", at + 1)) ++fonts;
    EXPECT_EQ(fonts, 1u);
    EXPECT_EQ(PdfPageTexts(dir / "out.pdf"), Labelled("Page", 1, 6));
}

// A page tree claiming a billion pages holds two: only those are listed and copied.
TEST(PDFGetPagesTest, PageCountBeyondThePagesPresent) {
    TempFolder dir;
    PdfOptions options;
    // Only the claimed /Count is changed, not the pages written. Code that sized a list or ran a
    // loop by that number would exhaust memory or time on this small file.
    options.count = 1000000000;
    WriteBytes(dir / "liar.pdf", MakePdf(2, options));
    // The two zeros ask for the whole document, the case in which the false count could most
    // easily be taken as the last page.
    ASSERT_TRUE(Call("QM_PDFGetPages", {Text(dir / "liar.pdf"), Text(dir / "out.pdf"), Number(0), Number(0)}).ok()) << LastError();
    EXPECT_EQ(PdfPageTexts(dir / "out.pdf"), Labelled("Page", 1, 2));
}

// A page reaching a chain of 100,000 objects, each referring to the next: walked without recursion.
TEST(PDFGetPagesTest, DeepReferenceChains) {
    TempFolder dir;
    qmtest::PdfBuilder pdf;
    // Objects 5 to 100004 each point to the next number, and object 100005 ends the chain. A copy
    // that called itself once per reference would need 100,000 nested calls and could overflow the
    // stack.
    const int chain = 100000;
    pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>";
    // /Chain hangs directly on the page, so copying the page has to follow it like any other
    // reference.
    pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Chain 5 0 R >>";
    pdf.objects[4] = qmtest::PdfBuilder::Stream("");
    for (int i = 0; i < chain; ++i) pdf.objects[5 + i] = "<< /Next " + std::to_string(6 + i) + " 0 R >>";
    pdf.objects[5 + chain] = "<< /End true >>";
    pdf.root = 1;
    WriteBytes(dir / "deep.pdf", pdf.Bytes());
    ASSERT_TRUE(Call("QM_PDFGetPages", {Text(dir / "deep.pdf"), Text(dir / "out.pdf"), Number(1)}).ok()) << LastError();
    EXPECT_TRUE(PdfChecksClean(dir / "out.pdf"));
    EXPECT_EQ(qmtest::PdfPageCount(dir / "out.pdf"), 1);
}

TEST(PDFGetPagesTest, DanglingReferenceWritesNothing) {
    TempFolder dir;
    qmtest::PdfBuilder pdf;
    pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>";
    // The page's /Contents names object 9, which the file does not define. The tree itself is
    // sound, so the page can be listed and the failure comes from what the page refers to.
    pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>";
    pdf.root = 1;
    WriteBytes(dir / "dangling.pdf", pdf.Bytes());
    // The old content acts as a witness: if it is unchanged after the failed call, the target was
    // neither emptied nor partly written. The listing then shows that no unfinished file was left
    // beside it.
    WriteBytes(dir / "out.pdf", "old");
    ExpectFailedWithoutResult(Call("QM_PDFGetPages", {Text(dir / "dangling.pdf"), Text(dir / "out.pdf"), Number(1)}), -1);
    EXPECT_EQ(ReadBytes(dir / "out.pdf"), "old");
    EXPECT_EQ(Listing(dir.path()), "dangling.pdf\nout.pdf\n");
}

TEST(PDFGetPagesTest, FailuresLeaveTheTargetAlone) {
    TempFolder dir;
    WriteBytes(dir / "in.pdf", MakePdf(2));
    WriteBytes(dir / "out.pdf", "old");
    // A source path with no file fails with 3 and an empty source with 2, the same codes as
    // QM_PDFPageCount gives. All three calls run against the same out.pdf or its folder, so one
    // check at the end covers them.
    ExpectFailedWithoutResult(Call("QM_PDFGetPages", {Text(dir / "missing.pdf"), Text(dir / "out.pdf"), Number(1)}), 3);
    ExpectFailedWithoutResult(Call("QM_PDFGetPages", {Text(""), Text(dir / "out.pdf"), Number(1)}), 2);
    // The destination's folder does not exist.
    ExpectFailedWithoutResult(Call("QM_PDFGetPages", {Text(dir / "in.pdf"), Text(dir / "no/out.pdf"), Number(1)}), ENOENT);
    EXPECT_EQ(ReadBytes(dir / "out.pdf"), "old");
    EXPECT_EQ(Listing(dir.path()), "in.pdf\nout.pdf\n");
}

// ---- QM_PDFAppend ------------------------------------------------------------------------

TEST(PDFAppendTest, AppendsInListOrder) {
    TempFolder dir;
    WriteBytes(dir / "a.pdf", MakePdf(2, Label("A")));
    WriteBytes(dir / "b.pdf", MakePdf(3, Label("B")));
    WriteBytes(dir / "c.pdf", MakePdf(1, Label("C")));
    WriteBytes(dir / "out.pdf", "old");
    // The second argument is a list with one path per line, separated by carriage returns. The
    // doubled return in the middle and the one at the end make empty entries, which must be
    // skipped rather than reported as missing files. The division operator binds tighter than the
    // plus, so each path is complete before the two are joined.
    ASSERT_TRUE(Call("QM_PDFAppend", {Text(dir / "a.pdf"), Text(dir / "b.pdf\r\r" + dir / "c.pdf\r"), Text(dir / "out.pdf")}).ok()) << LastError();
    EXPECT_TRUE(PdfChecksClean(dir / "out.pdf"));
    EXPECT_EQ(PdfPageTexts(dir / "out.pdf"), Labelled("A", 1, 2) + Labelled("B", 1, 3) + Labelled("C", 1, 1));
    // The former "old" content of out.pdf has been replaced, and nothing besides the sources and
    // the target is left in the folder.
    EXPECT_EQ(Listing(dir.path()), "a.pdf\nb.pdf\nc.pdf\nout.pdf\n");
}

TEST(PDFAppendTest, ContainersInAndOut) {
    TempFolder dir;
    WriteBytes(dir / "a.pdf", MakePdf(1, Label("A")));
    WriteBytes(dir / "b.pdf", MakePdf(2, Label("B")));
    // The result takes its name from the first document whether that comes as a container or as a
    // path; the second document's name never appears.
    const struct {
        Value first, second;
        std::string name;
    } cases[] = {
        {Value::ContainerFromFile("first.pdf", MakePdf(1, Label("A"))), Value::ContainerFromFile("second.pdf", MakePdf(2, Label("B"))), "first.pdf"},
        {Text(dir / "a.pdf"), Text(dir / "b.pdf"), "a.pdf"},  // paths in, a container out
    };
    for (const auto& c : cases) {
        // Leaving out the third argument altogether asks for a container.
        const qmhost::CallResult r = Call("QM_PDFAppend", {c.first, c.second});
        ASSERT_TRUE(r.ok()) << LastError();
        EXPECT_EQ(r.text(), c.name);
        ASSERT_NE(PdfStream(r), nullptr);
        WriteBytes(dir / "out.pdf", PdfStream(r)->bytes);
        EXPECT_TRUE(PdfChecksClean(dir / "out.pdf"));
        EXPECT_EQ(PdfPageTexts(dir / "out.pdf"), Labelled("A", 1, 1) + Labelled("B", 1, 2));
    }
}

// The first document's object numbers run 1, 8, 15, ...: the appended objects still get numbers
// of their own.
TEST(PDFAppendTest, FirstDocumentWithGapsInItsNumbers) {
    TempFolder dir;
    PdfOptions gaps = Label("A");
    // The gaps put the highest number far above the number of objects. Numbering on from the count
    // could give an appended object a number already in use, such as 8 after seven objects, and
    // replace part of the first document.
    gaps.step = 7;
    WriteBytes(dir / "a.pdf", MakePdf(2, gaps));
    WriteBytes(dir / "b.pdf", MakePdf(2, Label("B")));
    ASSERT_TRUE(Call("QM_PDFAppend", {Text(dir / "a.pdf"), Text(dir / "b.pdf"), Text(dir / "out.pdf")}).ok());
    EXPECT_TRUE(PdfChecksClean(dir / "out.pdf"));
    EXPECT_EQ(PdfPageTexts(dir / "out.pdf"), Labelled("A", 1, 2) + Labelled("B", 1, 2));
}

TEST(PDFAppendTest, AFailingDocumentStopsBeforeAnythingIsWritten) {
    TempFolder dir;
    WriteBytes(dir / "a.pdf", MakePdf(1));
    WriteBytes(dir / "b.pdf", MakePdf(1));
    WriteBytes(dir / "out.pdf", "old");
    // A code of -2 is this table's own mark for "some nonzero error", used where the damaged
    // document's exact code is not fixed. The first case fails on the last document of the list,
    // after two good ones, so writing must not start before every source has been read.
    const struct {
        std::vector<Value> args;
        int code;
    } cases[] = {
        {{Text(dir / "a.pdf"), Text(dir / "b.pdf\r" + dir / "missing.pdf"), Text(dir / "out.pdf")}, 3},
        {{Text(dir / "missing.pdf"), Text(dir / "b.pdf"), Text(dir / "out.pdf")}, 3},
        {{Text(dir / "a.pdf"), Value::ContainerFromFile("bad.pdf", "%PDF-1.4 broken"), Text(dir / "out.pdf")}, -2},
    };
    for (const auto& c : cases) {
        const qmhost::CallResult r = Call("QM_PDFAppend", c.args);
        EXPECT_EQ(r.rc, -1);
        if (c.code != -2) {
            EXPECT_EQ(LastError(), c.code);
        }
        EXPECT_NE(LastError(), 0);
        EXPECT_EQ(ReadBytes(dir / "out.pdf"), "old");
    }
    EXPECT_EQ(Listing(dir.path()), "a.pdf\nb.pdf\nout.pdf\n");
}

// ---- many host threads at once ---------------------------------------------------------

TEST(MediaConcurrencyTest, ImageAndPDFCallsOnManyThreads) {
    TempFolder dir;
    WriteBytes(dir / "ten.pdf", MakePdf(10));
    // Both images are made before the threads start and are shared by all of them as input.
    const Value jpeg = Value::ContainerFromFile("photo.jpg", qmtest::Jpeg(dir, 120, 90));
    const Value png = Value::ContainerFromFile("photo.png", qmtest::Png(60, 40));
    // Threads only count their failures here, and the one expectation runs after the join on the
    // test's own thread.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread writes to a file of its own, while ten.pdf is shared and only read.
            const std::string out = dir / ("part" + std::to_string(t) + ".pdf");
            for (int i = 0; i < 5; ++i) {
                // The && chain stops at the first call that fails. Thread t copies pages t+1 and
                // t+2, at most 8 and 9, so both exist in the ten-page source. QM_PDFAppend gets no
                // destination and leaves the file alone, which is why the count afterwards must
                // still be 2.
                const bool ok = Call("QM_JPEGRecompress", {jpeg, Number(60), Number(0.5)}).ok() &&
                                Call("QM_ContainerConvertImage", {png, Text(i % 2 ? "gif" : "jpg")}).ok() &&
                                Call("QM_PDFGetPages", {Text(dir / "ten.pdf"), Text(out), Number(t + 1), Number(t + 2)}).ok() &&
                                Call("QM_PDFAppend", {Text(out), Text(dir / "ten.pdf")}).ok() &&
                                Call("QM_PDFPageCount", {Text(out)}).number() == 2;
                if (!ok) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Thread 3 copied pages 4 and 5. Reading their texts shows that no other thread's pages ended
    // up in its file, which a count alone would not reveal.
    EXPECT_EQ(PdfPageTexts(dir / "part3.pdf"), Labelled("Page", 4, 5));
}

}  // namespace
