// The PDF functions on documents a hostile caller or an older writer makes: nesting far deeper
// than the host's stack allows, object numbers far beyond the objects present, page trees that
// loop, links into pages that are not copied, older encryptions, form fields.  Fixtures are
// written by the tests (and encrypted by qpdf); results checked by qpdf, pdfinfo and pdftotext.
#include "QMMediaTestSupport.h"
#include "QMStackTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

using qmhost::Value;
using qmtest::Call;
using qmtest::ExpectFailedWithoutResult;
using qmtest::LastError;
using qmtest::Number;
using qmtest::PdfBuilder;
using qmtest::PdfChecksClean;
using qmtest::PdfInfo;
using qmtest::PdfPageTexts;
using qmtest::ReadBytes;
using qmtest::ShellQuote;
using qmtest::TempFolder;
using qmtest::Text;
using qmtest::WriteBytes;

std::string Nested(int levels) {
    std::string nest;
    for (int i = 0; i < levels; ++i) nest += "<</A ";
    return nest + "1" + std::string(std::size_t(levels) * 2, '>');
}

// One page; `treeExtra` and `pageExtra` go into the page tree's root and the page.
std::string OnePage(const std::string& treeExtra, const std::string& pageExtra) {
    PdfBuilder pdf;
    pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] " + treeExtra + " >>";
    pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + pageExtra + " >>";
    pdf.objects[4] = PdfBuilder::Stream("BT /F1 12 Tf 10 10 Td (x) Tj ET");
    pdf.root = 1;
    return pdf.Bytes();
}

// Each of the three functions on `pdf`, given as a path and as a container.
std::vector<std::pair<std::string, std::vector<Value>>> EveryFunction(const TempFolder& dir, const std::string& pdf) {
    WriteBytes(dir / "in.pdf", pdf);
    std::vector<std::pair<std::string, std::vector<Value>>> calls;
    for (const Value& source : {Text(dir / "in.pdf"), Value::ContainerFromFile("in.pdf", pdf)}) {
        calls.push_back({"QM_PDFPageCount", {source}});
        calls.push_back({"QM_PDFGetPages", {source, Text(dir / "out.pdf"), Number(1)}});
        calls.push_back({"QM_PDFAppend", {source, Text(dir / "in.pdf"), Text(dir / "out.pdf")}});
    }
    return calls;
}

// Each function on `pdf` on a host thread with a 256 KB stack: failing with `code` and writing
// nothing, or (code 0) succeeding with a sound output.
void OnSmallStackEveryFunction(const TempFolder& dir, const std::string& pdf, int code) {
    for (const auto& [name, args] : EveryFunction(dir, pdf)) {
        ::unlink((dir / "out.pdf").c_str());
        qmtest::OnSmallStack(256 * 1024, [&, name = name, args = args] {
            const qmhost::CallResult r = Call(name, args);
            if (code == 0) {
                EXPECT_TRUE(r.ok()) << name << " " << LastError();
            } else {
                ExpectFailedWithoutResult(r, code);
            }
        });
        if (code != 0) {
            EXPECT_FALSE(qmtest::Exists(dir / "out.pdf")) << name;
        } else if (name != "QM_PDFPageCount") {
            EXPECT_TRUE(PdfChecksClean(dir / "out.pdf")) << name;
        }
    }
}

// Dictionaries nested 30,000 deep in the page tree or in a page, on a host thread with a
// 256 KB stack: refused with PoDoFo's code for structures nested beyond its bound, no output.
// Nesting a sound document uses passes.
TEST(PDFHostileTest, DeepNestingIsRefusedOnASmallStack) {
    TempFolder dir;
    const struct {
        std::string pdf;
        int code;
    } cases[] = {
        {OnePage("/Deep " + Nested(30000), ""), 21},
        {OnePage("", "/Deep " + Nested(30000)), 21},
        {OnePage("", "/Deep [" + Nested(30000) + "]"), 21},
        {OnePage("/Deep " + Nested(60), "/Deep " + Nested(60)), 0},
    };
    for (const auto& c : cases) OnSmallStackEveryFunction(dir, c.pdf, c.code);
}

// A PDF 1.5 whose page and `deep` lie in an object stream, found through a cross-reference
// stream; stored without compression (the parser decodes it all the same).
std::string InObjectStream(const std::string& deep) {
    const std::string page = "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Deep 4 0 R >>";
    const std::string header = "3 0 4 " + std::to_string(page.size() + 1) + " ";
    const std::string objects = qmtest::StoredZlib(header + page + "\n" + deep + "\n");
    std::string out = "%PDF-1.5\n%" + std::string(2000, 'x') + "\n";
    std::map<int, std::size_t> offsets;
    auto add = [&](int number, const std::string& body) {
        offsets[number] = out.size();
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    add(5, "<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) + " /Filter /FlateDecode /Length " +
               std::to_string(objects.size()) + " >>\nstream\n" + objects + "\nendstream");
    add(7, PdfBuilder::Stream(""));
    offsets[6] = out.size();
    auto row = [](int type, std::size_t a, int b) {
        return std::string{char(type), char(a >> 24), char(a >> 16), char(a >> 8), char(a), char(b >> 8), char(b)};
    };
    const std::string rows = row(0, 0, 65535) + row(1, offsets[1], 0) + row(1, offsets[2], 0) + row(2, 5, 0) + row(2, 5, 1) +
                             row(1, offsets[5], 0) + row(1, offsets[6], 0) + row(1, offsets[7], 0);
    out += "6 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) +
           " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(offsets[6]) + "\n%%EOF\n";
    return out;
}

// The same nesting inside an object stream, which the library parses from the stream's
// decoded bytes: refused alike, before the library's parse recurses (or copies each level
// again, which takes time in the square of the depth).
TEST(PDFHostileTest, DeepNestingInsideAnObjectStreamIsRefused) {
    TempFolder dir;
    const struct {
        std::string pdf;
        int code;
    } cases[] = {{InObjectStream(Nested(100000)), 21}, {InObjectStream(Nested(60)), 0}};
    for (const auto& c : cases) OnSmallStackEveryFunction(dir, c.pdf, c.code);
}

// Objects 1 to 4 and one numbered 8,000,000: more numbers than a file of 500 bytes can hold,
// refused before the library makes room for them.  Numbered 60,000 the object is accepted, and
// the output numbers only the objects present.
TEST(PDFHostileTest, ObjectNumbersFarBeyondTheObjectsPresent) {
    TempFolder dir;
    for (const int high : {8000000, 60000}) {
        PdfBuilder pdf;
        pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>";
        pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Extra " + PdfBuilder::Ref(high) + " >>";
        pdf.objects[4] = PdfBuilder::Stream("BT /F1 12 Tf 10 10 Td (x) Tj ET");
        pdf.objects[high] = "<< /Far true >>";
        pdf.root = 1;
        ASSERT_LT(pdf.Bytes().size(), 600u);
        for (const auto& [name, args] : EveryFunction(dir, pdf.Bytes())) {
            const qmhost::CallResult r = Call(name, args);
            if (high == 8000000) {
                ExpectFailedWithoutResult(r, 18);
                EXPECT_FALSE(qmtest::Exists(dir / "out.pdf"));
                continue;
            }
            ASSERT_TRUE(r.ok()) << name << " " << LastError();
            if (name == "QM_PDFPageCount") {
                EXPECT_EQ(r.number(), 1);
                continue;
            }
            EXPECT_TRUE(PdfChecksClean(dir / "out.pdf")) << name;
            EXPECT_LT(ReadBytes(dir / "out.pdf").size(), 4000u) << name;
        }
    }
}

// A page tree whose /Kids holds the node itself, and one that names a page twice.
TEST(PDFHostileTest, PageTreeCyclesAreErrors) {
    TempFolder dir;
    for (const std::string& kids : {std::string("3 0 R 2 0 R"), std::string("3 0 R 3 0 R")}) {
        PdfBuilder pdf;
        pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        pdf.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count 2 /MediaBox [0 0 200 200] >>";
        pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>";
        pdf.objects[4] = PdfBuilder::Stream("");
        pdf.root = 1;
        for (const auto& [name, args] : EveryFunction(dir, pdf.Bytes())) {
            ExpectFailedWithoutResult(Call(name, args), 10);
            EXPECT_FALSE(qmtest::Exists(dir / "out.pdf")) << name;
        }
    }
}

// MediaBox and Rotate set on the root and again on an intermediate node: the nearest wins, in
// the extracted page as in the appended one.
TEST(PDFDocumentsTest, TheNearestInheritedAttributeWins) {
    TempFolder dir;
    PdfBuilder pdf;
    pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 600 800] /Rotate 180 >>";
    pdf.objects[3] = "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 /MediaBox [0 0 300 400] /Rotate 90 >>";
    pdf.objects[4] = "<< /Type /Page /Parent 3 0 R /Contents 5 0 R >>";
    pdf.objects[5] = PdfBuilder::Stream("");
    pdf.root = 1;
    WriteBytes(dir / "in.pdf", pdf.Bytes());
    WriteBytes(dir / "plain.pdf", qmtest::MakePdf(1));  // its root rotates by 90 as well
    ASSERT_TRUE(Call("QM_PDFGetPages", {Text(dir / "in.pdf"), Text(dir / "one.pdf"), Number(1)}).ok()) << LastError();
    ASSERT_TRUE(Call("QM_PDFAppend", {Text(dir / "plain.pdf"), Text(dir / "in.pdf"), Text(dir / "two.pdf")}).ok()) << LastError();
    const struct {
        std::string file;
        int page;
    } cases[] = {{"one.pdf", 1}, {"two.pdf", 2}};
    for (const auto& c : cases) {
        EXPECT_TRUE(PdfChecksClean(dir / c.file));
        EXPECT_EQ(PdfInfo(dir / c.file, "Page " + std::to_string(c.page) + " size", c.page), "300 x 400 pts") << c.file;
        EXPECT_EQ(PdfInfo(dir / c.file, "Page " + std::to_string(c.page) + " rot", c.page), "90") << c.file;
    }
}

// Ten pages of 20 KB each, each linking to the next.  Page 1 alone is one small page whose link
// has lost its destination; appended whole, every link keeps its own.
TEST(PDFDocumentsTest, LinksToPagesNotCopiedAreDropped) {
    TempFolder dir;
    PdfBuilder pdf;
    pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    for (int i = 0; i < 10; ++i) {
        const int page = 10 + 3 * i, next = 10 + 3 * ((i + 1) % 10);
        pdf.objects[page] = "<< /Type /Page /Parent 2 0 R /Contents " + PdfBuilder::Ref(page + 1) + " /Annots [" +
                            PdfBuilder::Ref(page + 2) + "] >>";
        pdf.objects[page + 1] = PdfBuilder::Stream("BT /F1 12 Tf 10 10 Td (Page " + std::to_string(i + 1) + ") Tj ET\n% " +
                                                   std::string(20000, 'x'));
        pdf.objects[page + 2] = "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Dest [" + PdfBuilder::Ref(next) +
                                " /Fit] /A << /S /GoTo /D [" + PdfBuilder::Ref(next) + " /Fit] >> >>";
        kids += PdfBuilder::Ref(page) + " ";
    }
    pdf.objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count 10 /MediaBox [0 0 200 200] >>";
    pdf.root = 1;
    WriteBytes(dir / "ten.pdf", pdf.Bytes());

    ASSERT_TRUE(Call("QM_PDFGetPages", {Text(dir / "ten.pdf"), Text(dir / "one.pdf"), Number(1), Number(1)}).ok()) << LastError();
    EXPECT_TRUE(PdfChecksClean(dir / "one.pdf"));
    EXPECT_EQ(qmtest::PdfPageCount(dir / "one.pdf"), 1);
    EXPECT_LT(ReadBytes(dir / "one.pdf").size(), 25000u);
    const std::string expanded = qmtest::RunTool("/usr/bin/qpdf --qdf --object-streams=disable " + ShellQuote(dir / "one.pdf") + " -").output;
    EXPECT_NE(expanded.find("/Link"), std::string::npos);
    EXPECT_EQ(expanded.find("/Dest"), std::string::npos);
    EXPECT_EQ(expanded.find("/D "), std::string::npos);

    // Pages 3 to 4: the link of page 3 keeps its destination, that of page 4 loses it.
    ASSERT_TRUE(Call("QM_PDFGetPages", {Text(dir / "ten.pdf"), Text(dir / "two.pdf"), Number(3), Number(4)}).ok());
    const std::string two = qmtest::RunTool("/usr/bin/qpdf --qdf --object-streams=disable " + ShellQuote(dir / "two.pdf") + " -").output;
    std::size_t dests = 0;
    for (std::size_t at = two.find("/Dest"); at != std::string::npos; at = two.find("/Dest", at + 1)) ++dests;
    EXPECT_EQ(dests, 1u);

    ASSERT_TRUE(Call("QM_PDFAppend", {Text(dir / "ten.pdf"), Text(dir / "ten.pdf"), Text(dir / "twenty.pdf")}).ok());
    EXPECT_TRUE(PdfChecksClean(dir / "twenty.pdf"));
    const std::string twenty = qmtest::RunTool("/usr/bin/qpdf --qdf --object-streams=disable " + ShellQuote(dir / "twenty.pdf") + " -").output;
    dests = 0;
    for (std::size_t at = twenty.find("/Dest"); at != std::string::npos; at = twenty.find("/Dest", at + 1)) ++dests;
    EXPECT_EQ(dests, 20u);
}

// Encryptions older writers make by default, with an empty user password, open in all three
// functions; one that needs a password answers 50.
TEST(PDFDocumentsTest, OlderEncryptionsWithAnEmptyPasswordOpen) {
    TempFolder dir;
    WriteBytes(dir / "plain.pdf", qmtest::MakePdf(3));
    const struct {
        std::string name, options;
        int code;
    } cases[] = {
        {"rc4-40.pdf", "'' owner 40", 0},
        {"rc4-128.pdf", "'' owner 128 --use-aes=n", 0},
        {"aes-128.pdf", "'' owner 128 --use-aes=y", 0},
        {"aes-256.pdf", "'' owner 256", 0},
        {"aes-128-streams.pdf", "'' owner 128 --use-aes=y -- --object-streams=generate", 0},
        {"rc4-128-streams.pdf", "'' owner 128 --use-aes=n -- --object-streams=generate", 0},
        {"locked-rc4.pdf", "secret owner 128 --use-aes=n", 50},
        {"locked-aes.pdf", "secret owner 256", 50},
    };
    for (const auto& c : cases) {
        const std::string options = c.options.find(" -- ") == std::string::npos ? c.options + " --" : c.options;
        ASSERT_EQ(qmtest::RunTool("/usr/bin/qpdf --allow-weak-crypto --encrypt " + options + " " + ShellQuote(dir / "plain.pdf") +
                              " " + ShellQuote(dir / c.name)).status, 0) << c.name;
        const qmhost::CallResult count = Call("QM_PDFPageCount", {Text(dir / c.name)});
        const qmhost::CallResult pages = Call("QM_PDFGetPages", {Text(dir / c.name), Text(dir / "part.pdf"), Number(2)});
        const qmhost::CallResult both = Call("QM_PDFAppend", {Text(dir / c.name), Text(dir / c.name), Text(dir / "both.pdf")});
        if (c.code != 0) {
            for (const qmhost::CallResult* r : {&count, &pages, &both}) EXPECT_EQ(r->rc, -1) << c.name;
            ExpectFailedWithoutResult(Call("QM_PDFPageCount", {Text(dir / c.name)}), c.code);
            continue;
        }
        ASSERT_TRUE(count.ok()) << c.name << " " << LastError();
        EXPECT_EQ(count.number(), 3) << c.name;
        ASSERT_TRUE(pages.ok() && both.ok()) << c.name;
        EXPECT_EQ(PdfPageTexts(dir / "part.pdf"), (std::vector<std::string>{"Page2", "Page3"})) << c.name;
        EXPECT_EQ(qmtest::PdfPageCount(dir / "both.pdf"), 6) << c.name;
        EXPECT_TRUE(PdfChecksClean(dir / "both.pdf")) << c.name;
    }
}

// Two text fields: "name" with its widget on page 2, "address" with a widget on each page.
std::string FormPdf(const std::string& prefix) {
    PdfBuilder pdf;
    pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R 8 0 R] /DA (/Helv 0 Tf 0 g) >> >>";
    pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>";
    pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Annots [9 0 R] >>";
    pdf.objects[4] = "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Annots [7 0 R 10 0 R] >>";
    pdf.objects[5] = PdfBuilder::Stream("");
    pdf.objects[6] = PdfBuilder::Stream("");
    pdf.objects[7] = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (" + prefix + "name) /V (Alice) /Rect [10 10 100 30] /P 4 0 R >>";
    pdf.objects[8] = "<< /FT /Tx /T (" + prefix + "address) /Kids [9 0 R 10 0 R] >>";
    pdf.objects[9] = "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /Rect [10 40 100 60] /P 3 0 R >>";
    pdf.objects[10] = "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /Rect [10 40 100 60] /P 4 0 R >>";
    pdf.root = 1;
    return pdf.Bytes();
}

// The fully qualified names of the fields qpdf finds in the document's form, each with the
// count of its widgets.
std::vector<std::string> FormFields(const std::string& path) {
    const std::string json = qmtest::RunTool("/usr/bin/qpdf --json --json-key=acroform " + ShellQuote(path)).output;
    std::vector<std::string> names;
    const std::string key = "\"fullname\": \"";
    for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
        const std::size_t begin = at + key.size();
        names.push_back(json.substr(begin, json.find('"', begin) - begin));
    }
    return names;
}

TEST(PDFDocumentsTest, FormFieldsOfCopiedWidgetsAreKept) {
    TempFolder dir;
    WriteBytes(dir / "form.pdf", FormPdf(""));
    WriteBytes(dir / "other.pdf", FormPdf("other."));
    ASSERT_EQ(FormFields(dir / "form.pdf"), (std::vector<std::string>{"address", "name", "address"}));

    ASSERT_TRUE(Call("QM_PDFGetPages", {Text(dir / "form.pdf"), Text(dir / "first.pdf"), Number(1), Number(1)}).ok()) << LastError();
    EXPECT_TRUE(PdfChecksClean(dir / "first.pdf"));
    EXPECT_EQ(FormFields(dir / "first.pdf"), (std::vector<std::string>{"address"}));

    ASSERT_TRUE(Call("QM_PDFGetPages", {Text(dir / "form.pdf"), Text(dir / "second.pdf"), Number(2), Number(2)}).ok());
    EXPECT_TRUE(PdfChecksClean(dir / "second.pdf"));
    EXPECT_EQ(FormFields(dir / "second.pdf"), (std::vector<std::string>{"name", "address"}));

    ASSERT_TRUE(Call("QM_PDFAppend", {Text(dir / "form.pdf"), Text(dir / "other.pdf"), Text(dir / "both.pdf")}).ok());
    EXPECT_TRUE(PdfChecksClean(dir / "both.pdf"));
    EXPECT_EQ(FormFields(dir / "both.pdf"),
              (std::vector<std::string>{"address", "name", "address", "other.address", "other.name", "other.address"}));
}

// Outline items of every appended document follow those of the first, and the first
// document's catalog (here its page labels) and information come along.
TEST(PDFDocumentsTest, AppendKeepsOutlinesAndTheFirstDocumentsCatalog) {
    TempFolder dir;
    auto withOutline = [](const std::string& title, const std::string& catalogExtra) {
        PdfBuilder pdf;
        pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R " + catalogExtra + " >>";
        pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>";
        pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>";
        pdf.objects[4] = PdfBuilder::Stream("BT /F1 12 Tf 10 10 Td (" + title + ") Tj ET");
        pdf.objects[5] = "<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>";
        pdf.objects[6] = "<< /Title (" + title + ") /Parent 5 0 R /Dest [3 0 R /Fit] >>";
        pdf.objects[7] = "<< /Title (Info " + title + ") >>";
        pdf.root = 1;
        std::string bytes = pdf.Bytes();
        bytes.replace(bytes.find("/Root 1 0 R"), 11, "/Root 1 0 R /Info 7 0 R");
        return bytes;
    };
    WriteBytes(dir / "a.pdf", withOutline("First", "/PageLabels << /Nums [0 << /S /r >>] >>"));
    WriteBytes(dir / "b.pdf", withOutline("Second", ""));
    ASSERT_TRUE(Call("QM_PDFAppend", {Text(dir / "a.pdf"), Text(dir / "b.pdf"), Text(dir / "out.pdf")}).ok()) << LastError();
    EXPECT_TRUE(PdfChecksClean(dir / "out.pdf"));
    const std::string outline = qmtest::RunTool("/usr/bin/qpdf --json --json-key=outlines " + ShellQuote(dir / "out.pdf")).output;
    const std::size_t first = outline.find("\"title\": \"First\""), second = outline.find("\"title\": \"Second\"");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_EQ(PdfInfo(dir / "out.pdf", "Title"), "Info First");
    const std::string labels = qmtest::RunTool("/usr/bin/qpdf --json --json-key=pages " + ShellQuote(dir / "out.pdf")).output;
    EXPECT_NE(labels.find("\"/S\": \"/r\""), std::string::npos);
}

}  // namespace
