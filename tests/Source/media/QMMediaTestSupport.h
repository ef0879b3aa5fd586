// What the image and PDF tests share: fixtures written by hand (PPM, PNG and PDF bytes that do
// not come from the libraries under test), the independent tools that make and check files
// (cjpeg, identify, qpdf, pdfinfo, pdftotext), and container values of them.
#ifndef QM_MEDIA_TEST_SUPPORT_H
#define QM_MEDIA_TEST_SUPPORT_H

#include "QMToolTestSupport.h"
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"

#include <qmhost/TestHost.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qmtest {

using CommandOutput = ToolRun;

// ---- images -------------------------------------------------------------------------------

// A binary PPM (colour) or PGM (grey) with a simple gradient, for cjpeg.
inline std::string Pnm(int width, int height, bool grey = false) {
    std::string bytes = std::string(grey ? "P5\n" : "P6\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bytes += char((x * 255) / (width > 1 ? width - 1 : 1));
            if (grey) continue;
            bytes += char((y * 255) / (height > 1 ? height - 1 : 1));
            bytes += char(((x + y) * 7) & 0xFF);
        }
    return bytes;
}

// A JPEG made by cjpeg from a gradient; `options` are cjpeg's.
inline std::string Jpeg(const TempFolder& folder, int width, int height, const std::string& options = "",
                        bool grey = false) {
    WriteBytes(folder / "source.pnm", Pnm(width, height, grey));
    const CommandOutput made = RunTool("/usr/bin/cjpeg " + options + " " + ShellQuote(folder / "source.pnm"));
    if (made.status != 0) throw std::runtime_error("cjpeg failed");
    return made.output;
}

inline uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= uint8_t(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `data` as a zlib stream of stored (uncompressed) deflate blocks.
inline std::string StoredZlib(const std::string& data) {
    std::string out("\x78\x01", 2);
    uint32_t a = 1, b = 0;
    for (const char c : data) {
        a = (a + uint8_t(c)) % 65521;
        b = (b + a) % 65521;
    }
    std::size_t at = 0;
    do {
        const std::size_t length = std::min<std::size_t>(65535, data.size() - at);
        const bool last = at + length == data.size();
        out += {char(last ? 1 : 0), char(length & 0xFF), char(length >> 8), char(~length & 0xFF), char((~length >> 8) & 0xFF)};
        out.append(data, at, length);
        at += length;
    } while (at < data.size());
    const uint32_t adler = (b << 16) | a;
    out += {char(adler >> 24), char(adler >> 16), char(adler >> 8), char(adler)};
    return out;
}

// A PNG written by hand: 8-bit RGB, each row unfiltered, stored without compression.  The
// header may claim another size than the pixels hold.
inline std::string Png(int width, int height, int claimedWidth = 0, int claimedHeight = 0) {
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(uint32_t(data.size())) + type + data + be32(Crc32(type + data));
    };
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw += '\0';
        for (int x = 0; x < width; ++x) raw += {char(x * 5), char(y * 5), char(128)};
    }
    const std::string header = be32(uint32_t(claimedWidth ? claimedWidth : width)) +
                               be32(uint32_t(claimedHeight ? claimedHeight : height)) + std::string("\x08\x02\0\0\0", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("IDAT", StoredZlib(raw)) + chunk("IEND", "");
}

// What /usr/bin/identify says of an image file, in its -format language ("%m %w %h").
inline std::string Identify(const std::string& path, const std::string& format = "%m %w %h") {
    return RunTool("/usr/bin/identify -format " + ShellQuote(format) + " " + ShellQuote(path) + "[0] 2>/dev/null").output;
}

// The image bytes of a container result written to a file, for the tools.
inline std::string Saved(const TempFolder& folder, const std::string& name, const std::string& bytes) {
    WriteBytes(folder / name, bytes);
    return folder / name;
}

// ---- PDF ----------------------------------------------------------------------------------

// A PDF written by hand, objects under the numbers given, with a classic cross-reference table
// that lists only the numbers present.
struct PdfBuilder {
    std::map<int, std::string> objects;
    int root = 0;

    static std::string Ref(int number) { return std::to_string(number) + " 0 R"; }
    static std::string Stream(const std::string& data, const std::string& dictionary = "") {
        return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    }
    std::string Bytes() const {
        std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        std::map<int, long> offsets;
        for (const auto& [number, body] : objects) {
            offsets[number] = long(out.size());
            out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        }
        const long xref = long(out.size());
        out += "xref\n0 1\n0000000000 65535 f\r\n";
        char line[32];
        for (auto it = offsets.begin(); it != offsets.end();) {
            auto end = it;
            int next = it->first;
            while (end != offsets.end() && end->first == next) ++end, ++next;
            out += std::to_string(it->first) + " " + std::to_string(next - it->first) + "\n";
            for (; it != end; ++it) {
                std::snprintf(line, sizeof line, "%010ld 00000 n\r\n", it->second);
                out += line;
            }
        }
        const int size = objects.empty() ? 1 : objects.rbegin()->first + 1;
        out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + Ref(root) + " >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        return out;
    }
};

struct PdfOptions {
    std::string label = "Page";  // each page shows "<label> <n>"
    int first = 1;               // the first object number
    int step = 1;                // between object numbers: above 1 leaves gaps
    long count = -1;             // the page tree's /Count, -1 for the true one
    bool inherit = true;         // resources and media box on the page tree, not on the pages
    bool nested = false;         // the pages under an intermediate node that holds the attributes
};

// `pages` pages sharing one font, each drawing its label and number.
inline std::string MakePdf(int pages, const PdfOptions& options = PdfOptions()) {
    PdfBuilder pdf;
    int next = options.first;
    auto take = [&] {
        const int n = next;
        next += options.step;
        return n;
    };
    const int catalog = take(), tree = take(), font = take();
    const int middle = options.nested ? take() : tree;
    const std::string attributes =
        " /MediaBox [0 0 300 400] /Rotate 90 /Resources << /Font << /F1 " + PdfBuilder::Ref(font) + " >> >>";
    std::string kids;
    for (int i = 1; i <= pages; ++i) {
        const int page = take(), content = take();
        pdf.objects[content] = PdfBuilder::Stream("BT /F1 20 Tf 40 200 Td (" + options.label + " " + std::to_string(i) + ") Tj ET");
        pdf.objects[page] = "<< /Type /Page /Parent " + PdfBuilder::Ref(middle) + " /Contents " + PdfBuilder::Ref(content) +
                            (options.inherit ? "" : attributes) + " >>";
        kids += PdfBuilder::Ref(page) + " ";
    }
    const std::string count = std::to_string(options.count < 0 ? pages : options.count);
    const std::string treeAttributes = options.inherit ? attributes : "";
    pdf.objects[font] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    if (options.nested) {
        pdf.objects[middle] = "<< /Type /Pages /Parent " + PdfBuilder::Ref(tree) + " /Kids [" + kids + "] /Count " + count +
                              treeAttributes + " >>";
        pdf.objects[tree] = "<< /Type /Pages /Kids [" + PdfBuilder::Ref(middle) + "] /Count " + count + " >>";
    } else {
        pdf.objects[tree] = "<< /Type /Pages /Kids [" + kids + "] /Count " + count + treeAttributes + " >>";
    }
    pdf.objects[catalog] = "<< /Type /Catalog /Pages " + PdfBuilder::Ref(tree) + " >>";
    pdf.root = catalog;
    return pdf.Bytes();
}

// The text of each page as pdftotext reads it, without blanks (its spacing depends on the fonts).
inline std::vector<std::string> PdfPageTexts(const std::string& path) {
    const std::string text = RunTool("/usr/bin/pdftotext -q " + ShellQuote(path) + " - 2>/dev/null").output;
    std::vector<std::string> pages;
    std::string page;
    for (const char c : text) {
        if (c == '\f') {
            pages.push_back(page);
            page.clear();
        } else if (c != '\n' && c != '\r' && c != ' ') {
            page += c;
        }
    }
    return pages;
}

inline int PdfPageCount(const std::string& path) {
    const CommandOutput shown = RunTool("/usr/bin/qpdf --show-npages " + ShellQuote(path) + " 2>/dev/null");
    return shown.status == 0 ? std::atoi(shown.output.c_str()) : -1;
}

// qpdf --check finds no error and no warning.
inline bool PdfChecksClean(const std::string& path) {
    return RunTool("/usr/bin/qpdf --check " + ShellQuote(path) + " >/dev/null 2>&1").status == 0;
}

// A field of pdfinfo's report about page `page`, its label with single blanks: "Pages",
// "Page 1 size", "Page 1 rot".
inline std::string PdfInfo(const std::string& path, const std::string& label, int page = 1) {
    const std::string report = RunTool("/usr/bin/pdfinfo -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                                   ShellQuote(path) + " 2>/dev/null").output;
    std::string::size_type begin = 0;
    while (begin < report.size()) {
        std::string::size_type end = report.find('\n', begin);
        if (end == std::string::npos) end = report.size();
        const std::string line = report.substr(begin, end - begin);
        begin = end + 1;
        const std::string::size_type colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key;
        for (const char c : line.substr(0, colon))
            if (!(c == ' ' && (key.empty() || key.back() == ' '))) key += c;
        if (key != label) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        return value;
    }
    return std::string();
}

inline qmhost::Value PdfContainer(const std::string& name, const std::string& bytes) {
    return qmhost::Value::ContainerFromFile(name, bytes);
}

}  // namespace qmtest

#endif  // QM_MEDIA_TEST_SUPPORT_H
