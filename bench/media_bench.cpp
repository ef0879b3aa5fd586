// JPEG recompression, image conversion and PDF page extraction through the plug-in, beside the
// tools that do the same: djpeg -scale 1/2 | cjpeg on a 24-megapixel JPEG, ImageMagick's own
// convert on a 4,000 x 3,000 PNG, and qpdf --pages taking 10 pages of a 500-page PDF: target
// within 1.5 times each tool, in time and in peak memory.  Then copying every page of PDFs of
// 1,000 and 4,000 pages and appending 400 one-page files, beside qpdf doing the same: target
// within 2 times qpdf, and the time per page the same at 1,000 pages as at 4,000.  Each run happens in a child process
// of its own, the plug-in loaded afresh there, so that both sides' peaks are measured alike
// (the child's maximum resident set, the loaded plug-in included).
// Run by hand:
//   build/media_bench
#include <qmhost/TestHost.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

// The starting values are chosen so that the first run replaces them: 1e30 loses to a real time in
// std::min, and 0 loses to a real peak in std::max.
struct Figures {
    double seconds = 1e30;
    long peakKilobytes = 0;
};

// Runs `work` in a child process; its wall time (reported by the child) and its peak memory.
Figures InChild(const std::function<double()>& work) {
    // The pipe carries one double, the child's own timing, because memory written after fork is
    // not shared with the parent.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        // A negative time means failure: it stays -1 when work() throws, is still sent to the
        // parent, and also turns into exit status 1.
        double seconds = -1;
        try {
            seconds = work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "media_bench: %s\n", e.what());
        }
        // _exit skips the flushing of stdio buffers. The child inherits a copy of whatever the
        // parent had printed but not yet flushed, and a plain exit would print that text a second
        // time.
        if (::write(pipeEnds[1], &seconds, sizeof seconds) != sizeof seconds) ::_exit(2);
        ::_exit(seconds < 0 ? 1 : 0);
    }
    ::close(pipeEnds[1]);
    Figures figures;
    // The parent has closed its own write end by now, so a child that dies before writing gives
    // end of file here instead of a read that blocks for good. The short read is then marked as
    // -1.
    if (::read(pipeEnds[0], &figures.seconds, sizeof figures.seconds) != sizeof figures.seconds) figures.seconds = -1;
    ::close(pipeEnds[0]);
    int status = 0;
    // wait4 gives the usage of this one child, where getrusage would mix in earlier runs. Its
    // maximum resident set also covers descendants the child has waited for, as the largest single
    // process and not as a sum; that is how the tools started through a shell are measured.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // Checked after the wait, so that a failed child has been reaped before the exception leaves.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || figures.seconds < 0) throw std::runtime_error("a run failed");
    figures.peakKilobytes = usage.ru_maxrss;
    return figures;
}

// An exception from work passes straight through, so a failed run yields no time at all.
double Timed(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best time and the largest peak of three runs.
Figures Best(const std::function<double()>& work) {
    Figures best;
    for (int i = 0; i < 3; ++i) {
        // Time and peak are picked independently and may come from different runs: 0.42 s with
        // 90,000 kB, 0.40 s with 89,000 kB and 0.45 s with 91,000 kB give 0.40 s and 91,000 kB.
        // One failed run throws and abandons the whole measurement.
        const Figures run = InChild(work);
        best.seconds = std::min(best.seconds, run.seconds);
        best.peakKilobytes = std::max(best.peakKilobytes, run.peakKilobytes);
    }
    return best;
}

// For preparation and clean-up, run directly from the parent and never timed.
void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The command runs under a shell inside the measured child, so the shell's start is part of the
// time. A nonzero status throws there, and InChild turns that into a failure in the parent.
Figures Tool(const std::string& command) {
    return Best([command] {
        return Timed([&] {
            if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
        });
    });
}

// Stream-buffer iterators copy the bytes unchanged, white space included. A file that can't be
// opened gives an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A plug-in call, timed alone, after the plug-in was loaded in this child.
Figures PluginCall(const std::string& name, const std::function<std::vector<qmhost::Value>()>& arguments) {
    return Best([&] {
        // Loading, Init and building the arguments come before the clock starts, so they don't
        // count as time. They do count towards the peak, including a container's bytes read by
        // arguments().
        qmhost::Plugin plugin;
        plugin.Init();
        const std::vector<qmhost::Value> args = arguments();
        return Timed([&] {
            const qmhost::CallResult r = plugin.Call(name, args);
            if (r.rc != 0) throw std::runtime_error(name + " failed");
        });
    });
}

// A colour gradient with some texture, as binary PPM.
void WritePpm(const std::string& path, int width, int height) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    std::string row(std::size_t(width) * 3, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red follows x and green follows y; at width 6000 the last column gives 5999 * 255 /
            // 6000 = 254. Blue is the texture: x = 100, y = 10 gives 700 + 130 + 31 = 861, of
            // which the low byte is 93.
            row[3 * x] = char((x * 255) / width);
            row[3 * x + 1] = char((y * 255) / height);
            row[3 * x + 2] = char((x * 7 + y * 13 + ((x * y) >> 5)) & 0xFF);
        }
        out << row;
    }
}

// Ratios are ours over theirs, so 1.50 x time means that the plug-in took half as long again as
// the tool.
void Report(const char* what, const Figures& ours, const char* tool, const Figures& theirs) {
    std::printf("%-40s %7.3f s %8ld kB\n", tool, theirs.seconds, theirs.peakKilobytes);
    std::printf("%-40s %7.3f s %8ld kB   %5.2f x time, %5.2f x memory\n\n", what, ours.seconds, ours.peakKilobytes,
                ours.seconds / theirs.seconds, double(ours.peakKilobytes) / double(theirs.peakKilobytes));
}

}  // namespace

int main() {
    // An array and not a pointer to a literal, since mkdtemp writes the final name over the X
    // characters.
    char pattern[] = "/tmp/qm-media-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    const std::string ppm = dir + "/photo.ppm", jpeg = dir + "/photo.jpg", png = dir + "/big.png",
                      onePage = dir + "/one.pdf", pdf = dir + "/500.pdf";
    try {
        WritePpm(ppm, 6000, 4000);
        Shell("/usr/bin/cjpeg -quality 90 '" + ppm + "' > '" + jpeg + "'");
        Shell("/usr/bin/convert -size 4000x3000 'plasma:fractal' -seed 7 '" + png + "'");
        // One page with text, repeated 500 times by qpdf.
        {
            std::ofstream out(onePage, std::ios::binary);
            const std::string content = "BT /F1 24 Tf 72 700 Td (A page of the benchmark) Tj ET";
            const std::string objects[] = {
                "<< /Type /Catalog /Pages 2 0 R >>",
                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
                "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            };
            std::string bytes = "%PDF-1.4\n";
            // Size 6 is the five objects plus the free entry 0. Entries must be exactly 20 bytes
            // each, hence the two-byte line ends.
            std::string xref = "xref\n0 6\n0000000000 65535 f\r\n";
            for (int i = 0; i < 5; ++i) {
                char line[32];
                // The offset is taken before the object is appended, so it points at its first
                // byte: object 1 starts at 9, the length of the header line.
                std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", bytes.size());
                xref += line;
                bytes += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
            }
            // The table is written right after the objects, so their total length is its offset
            // for startxref.
            const std::size_t at = bytes.size();
            out << bytes << xref << "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" << at << "\n%%EOF\n";
        }
        std::string pages;
        for (int i = 0; i < 500; ++i) pages += " '" + onePage + "'";
        Shell("/usr/bin/qpdf --empty --pages" + pages + " -- '" + pdf + "'");

        std::printf("JPEG 6000 x 4000 (%zu bytes), PNG 4000 x 3000 (%zu bytes), PDF of 500 pages (%zu bytes)\n\n",
                    ReadBytes(jpeg).size(), ReadBytes(png).size(), ReadBytes(pdf).size());

        // The floor under the plug-in's memory figures below: what a child needs with the plug-in
        // loaded and next to no work done.
        const Figures idle = PluginCall("QM_Version", [] { return std::vector<qmhost::Value>{}; });
        std::printf("%-40s %7s   %8ld kB\n\n", "plug-in loaded, one QM_Version", "", idle.peakKilobytes);

        // Quality 75 and half scale match the plug-in's arguments below. Of the two piped
        // processes, the larger peak is reported.
        const Figures djpeg = Tool("/usr/bin/djpeg -scale 1/2 '" + jpeg + "' | /usr/bin/cjpeg -quality 75 > '" + dir + "/half.jpg'");
        const Figures recompress = PluginCall("QM_JPEGRecompress", [&] {
            return std::vector<qmhost::Value>{qmhost::Value::ContainerFromFile("photo.jpg", ReadBytes(jpeg)),
                                              qmhost::Value::Number(75), qmhost::Value::Number(0.5)};
        });
        Report("QM_JPEGRecompress (scale 0.5)", recompress, "djpeg -scale 1/2 | cjpeg", djpeg);

        const Figures convert = Tool("/usr/bin/convert '" + png + "' '" + dir + "/big.jpg'");
        const Figures converted = PluginCall("QM_ContainerConvertImage", [&] {
            return std::vector<qmhost::Value>{qmhost::Value::ContainerFromFile("big.png", ReadBytes(png)), qmhost::Value::Text("jpg")};
        });
        Report("QM_ContainerConvertImage (PNG to JPEG)", converted, "convert big.png big.jpg", convert);

        // Both ends of the range count: 200 to 209 is ten pages.
        const Figures qpdf = Tool("/usr/bin/qpdf --empty --pages '" + pdf + "' 200-209 -- '" + dir + "/ten.pdf'");
        const Figures extracted = PluginCall("QM_PDFGetPages", [&] {
            return std::vector<qmhost::Value>{qmhost::Value::Text(pdf), qmhost::Value::Text(dir + "/ours.pdf"),
                                              qmhost::Value::Number(200), qmhost::Value::Number(209)};
        });
        Report("QM_PDFGetPages (10 of 500 pages)", extracted, "qpdf --pages 200-209", qpdf);

        for (const int size : {1000, 4000}) {
            const std::string big = dir + "/" + std::to_string(size) + ".pdf";
            std::string parts;
            // The 500-page file is taken twice for 1,000 pages and eight times for 4,000; 1-z is
            // qpdf's range from the first page to the last.
            for (int i = 0; i < size / 500; ++i) parts += " '" + pdf + "' 1-z";
            Shell("/usr/bin/qpdf --empty --pages" + parts + " -- '" + big + "'");
            const Figures theirs = Tool("/usr/bin/qpdf --empty --pages '" + big + "' 1-z -- '" + dir + "/all.pdf'");
            const Figures ours = PluginCall("QM_PDFGetPages", [&] {
                return std::vector<qmhost::Value>{qmhost::Value::Text(big), qmhost::Value::Text(dir + "/ours.pdf"),
                                                  qmhost::Value::Number(0), qmhost::Value::Number(0)};
            });
            const std::string what = "QM_PDFGetPages (all " + std::to_string(size) + " pages)";
            Report(what.c_str(), ours, "qpdf --pages 1-z", theirs);
            // Seconds to microseconds per page: 0.2 s for 1,000 pages and 0.8 s for 4,000 both
            // print 200.0, which is what linear growth looks like.
            std::printf("%-40s %7.1f us a page (qpdf %.1f us)\n\n", "", 1e6 * ours.seconds / size, 1e6 * theirs.seconds / size);
        }

        std::string list, files;
        for (int i = 0; i < 400; ++i) {
            const std::string copy = dir + "/part" + std::to_string(i) + ".pdf";
            Shell("cp '" + onePage + "' '" + copy + "'");
            files += " '" + copy + "'";
            // part0.pdf is passed as the first argument, so the list holds the other 399 paths,
            // with a carriage return between them and none at the ends. qpdf gets the 400 in one
            // command.
            if (i > 0) list += (list.empty() ? "" : "\r") + copy;
        }
        const Figures qpdfAppend = Tool("/usr/bin/qpdf --empty --pages" + files + " -- '" + dir + "/joined.pdf'");
        const Figures appended = PluginCall("QM_PDFAppend", [&] {
            return std::vector<qmhost::Value>{qmhost::Value::Text(dir + "/part0.pdf"), qmhost::Value::Text(list),
                                              qmhost::Value::Text(dir + "/ours.pdf")};
        });
        Report("QM_PDFAppend (400 one-page files)", appended, "qpdf --pages (400 files)", qpdfAppend);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "media_bench: %s\n", e.what());
        Shell("rm -rf '" + dir + "'");
        return 1;
    }
    Shell("rm -rf '" + dir + "'");
    return 0;
}
