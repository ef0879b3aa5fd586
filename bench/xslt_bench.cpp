// QM_XSLT_ApplyInMemory on a generated 50 MB document beside xsltproc on the same files, and
// 10,000 QM_XPath queries on a 1 MB document beside the same queries in one xmllint --shell
// session.  Targets: within 1.2 times the tools.  The plug-in's times include the host's
// conversion of the texts to and from UTF-16 on every call.
// Run by hand:
//   build/xslt_bench [megabytes] [queries]
#include "QMBenchCalls.h"
#include "QMBenchTiming.h"
#include "QMFileTestSupport.h"
#include "QMXPath.h"

#include <qmhost/TestHost.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qmtest::ShellQuote;

// Records of about 100 bytes, some text outside ASCII.
std::string Document(std::size_t bytes) {
    // Grows by whole records until the size is reached, so the result ends a little over `bytes`:
    // by the rest of the last record and the closing tag. For 0 bytes the loop never runs and the
    // document has no orders.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orders>\n";
    for (std::size_t i = 0; xml.size() < bytes; ++i) {
        // The id counts from 0 while the other fields cycle at different lengths: record 1000 gets
        // region r6, customer number 0 and total 3.50.
        xml += "  <order id=\"" + std::to_string(i) + "\" region=\"r" + std::to_string(i % 7) +
               "\"><customer>Müller &amp; Söhne " + std::to_string(i % 1000) + "</customer><total>" +
               std::to_string(i % 997) + ".50</total></order>\n";
    }
    return xml + "</orders>\n";
}

// Keeps one record in seven (ids 3, 10, 17 and so on). Record 3, with a total of 3.50, becomes an
// `o` element with n="3" and the text 7. Selecting the orders by name also leaves the white space
// between records out of the result.
const char kStylesheet[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "  <xsl:output method=\"xml\" indent=\"no\"/>\n"
    "  <xsl:template match=\"/orders\">\n"
    "    <summary><xsl:apply-templates select=\"order[@region='r3']\"/></summary>\n"
    "  </xsl:template>\n"
    "  <xsl:template match=\"order\">\n"
    "    <o n=\"{@id}\" c=\"{customer}\"><xsl:value-of select=\"total * 2\"/></o>\n"
    "  </xsl:template>\n"
    "</xsl:stylesheet>\n";

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::size_t(std::atol(argv[1])) : 50;
    const int queries = argc > 2 ? std::atoi(argv[2]) : 10000;
    ::setenv("LC_ALL", "C.UTF-8", 1);
    try {
        const qmtest::TempFolder temporary;
        const std::string& dir = temporary.path();
        qmhost::Plugin plugin;
        plugin.Init();

        // The shift turns megabytes into bytes: 50 gives 52,428,800.
        const std::string big = Document(megabytes << 20);
        qmtest::WriteBytes(dir + "/big.xml", big);
        qmtest::WriteBytes(dir + "/style.xsl", kStylesheet);
        const std::string transform = "xsltproc " + ShellQuote(dir + "/style.xsl") + " " +
                                      ShellQuote(dir + "/big.xml") + " > " + ShellQuote(dir + "/out.xml");
        // The command's time takes in starting the process, reading both files and writing the
        // result, while the plug-in below gets its texts from memory.
        const double xsltproc = Best([&] { Shell(transform); });
        // Built before the timed call, so making these two values is no part of the measured time.
        const qmhost::Value xml = qmhost::Value::Text(big), style = qmhost::Value::Text(kStylesheet);
        std::size_t outputSize = 0;
        const double inMemory = Best([&] {
            const qmhost::CallResult r = plugin.Call("QM_XSLT_ApplyInMemory", {xml, style});
            Checked(r, "QM_XSLT_ApplyInMemory");
            // Kept outside the lambda for the report; the result itself is dropped after each run.
            outputSize = r.text().size();
        });

        const std::string small = Document(1 << 20);
        qmtest::WriteBytes(dir + "/small.xml", small);
        std::vector<std::string> expressions;
        for (int i = 0; i < queries; ++i) {
            // XPath counts positions from 1, hence the 1 added: i = 0 asks for order 1, i = 1 for
            // order 38, i = 217 for order 30 (8029 % 8000 + 1). As 37 and 8000 share no factor,
            // the first 8,000 queries all differ. The 1 MB document holds about 9,900 records of
            // some 106 bytes, so every position exists; shorter documents would need a smaller
            // modulus.
            expressions.push_back("string(/orders/order[" + std::to_string(1 + (i * 37) % 8000) + "]/customer)");
        }
        std::string commands;
        // The shell reads one command a line, so a single process loads the document once and
        // answers all the queries, whereas each QM_XPath call is handed the whole text again.
        for (const std::string& e : expressions) commands += "xpath " + e + "\n";
        qmtest::WriteBytes(dir + "/commands.txt", commands);
        const std::string session = "xmllint --shell " + ShellQuote(dir + "/small.xml") + " < " +
                                    ShellQuote(dir + "/commands.txt") + " > /dev/null";
        const double shell = Best([&] { Shell(session); });
        const qmhost::Value smallValue = qmhost::Value::Text(small);
        const double xpath = Best([&] {
            for (const std::string& e : expressions) {
                Checked(plugin.Call("QM_XPath", {smallValue, qmhost::Value::Text(e)}), "QM_XPath");
            }
        });

        // The plug-in's own part of a query, without the host's conversion of 1 MB to and from UTF-16.
        const double own = Best([&] {
            for (const std::string& e : expressions) {
                // Every position asked for exists and every customer has text, so an empty answer
                // can only mean that the query failed; a failed run must not be reported as a fast
                // one.
                if (XPathQuery(small, e, std::string(), QMXPathMode::kAsText).empty()) {
                    throw std::runtime_error("no answer");
                }
            }
        });

        std::printf("document: %zu MB, result %zu bytes; %d queries on 1 MB\n\n", big.size() >> 20, outputSize,
                    queries);
        std::printf("%-36s %8.3f s\n", "xsltproc", xsltproc);
        // The last column is the plug-in's time over the tool's: 1.20 means a fifth slower, below
        // 1 means faster.
        std::printf("%-36s %8.3f s  %5.2f x xsltproc\n", "QM_XSLT_ApplyInMemory", inMemory, inMemory / xsltproc);
        std::printf("%-36s %8.3f s\n", "xmllint --shell, one session", shell);
        std::printf("%-36s %8.3f s  %5.2f x xmllint --shell\n", "QM_XPath", xpath, xpath / shell);
        // The gap between this row and the QM_XPath row above is the cost of going through the
        // host.
        std::printf("%-36s %8.3f s  %5.2f x xmllint --shell\n", "  plug-in's part: the queries", own, own / shell);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xslt_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
