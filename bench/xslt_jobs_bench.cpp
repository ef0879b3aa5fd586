// 5,000 QM_XSLT_Apply calls that each start a script after their job, made as fast as the host
// can: the live threads and the resident memory while the jobs run (targets: at most 16 jobs'
// threads at once, memory flat), and the time until every script has started.
// Run by hand:
//   build/xslt_jobs_bench [calls]
#include "QMBenchMemory.h"
#include "QMBenchTiming.h"
#include "QMFileTestSupport.h"
#include "QMThreadTestSupport.h"

#include <qmhost/TestHost.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Joins the text of every `n` element: for the numbers 0 to 1999 built below, that is 6,890 digits
// of output per job.
const char kStylesheet[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'><xsl:output method='text'/>"
    "<xsl:template match='/'><xsl:for-each select='//n'><xsl:value-of select='.'/></xsl:for-each></xsl:template>"
    "</xsl:stylesheet>";

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
    int status = 0;
    try {
        const qmtest::TempFolder temporary;
        const std::string& dir = temporary.path();
        std::string doc = "<doc>";
        for (int i = 0; i < 2000; ++i) doc += "<n>" + std::to_string(i) + "</n>";
        qmtest::WriteBytes(dir + "/doc.xml", doc + "</doc>");
        qmhost::Plugin plugin;
        plugin.Init();
        // The wait below counts from here, so script starts already recorded are not taken for
        // those of the jobs.
        const std::size_t before = qmhost::ScriptStarts().size();
        // Counted before the sampler thread exists, so the idle figure leaves it out while the
        // later maximum includes it.
        const std::size_t idleThreads = qmtest::ThreadCount();
        const long idleKB = qmbench::StatusKilobytes("VmRSS");
        // Atomic because the main thread sets it while the sampler reads it. `mostThreads` needs
        // no such care: only the sampler touches it until the join.
        std::atomic<bool> done{false};
        std::size_t mostThreads = 0;
        std::thread sampler([&] {
            while (!done) {
                // Looks about every 5 ms, so a shorter peak between two looks can go unseen.
                mostThreads = std::max(mostThreads, qmtest::ThreadCount());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) {
            const auto r =
                plugin.Call("QM_XSLT_Apply", {qmhost::Value::Text(dir + "/doc.xml"), qmhost::Value::Text(kStylesheet),
                                              qmhost::Value::Text(dir + "/out-" + std::to_string(i % 100)),
                                              qmhost::Value::Text("Done"), qmhost::Value::Text("")});
            if (r.rc != 0) throw std::runtime_error("a call failed");
        }
        // Time for the calls alone; the jobs behind them may still be running.
        const double queued = SecondsSince(start);
        // Polls every 10 ms, so the total time can come out that much too long.
        while (qmhost::ScriptStarts().size() < before + std::size_t(calls)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const double all = SecondsSince(start);
        // The flag must be set before the join, or the sampler would never leave its loop; only
        // after the join may its maximum be read.
        done = true;
        sampler.join();
        std::printf("%d calls with a script: made in %.2f s, every script started after %.2f s\n", calls, queued, all);
        std::printf("  threads: %zu idle, at most %zu while the jobs ran (the sampler's own included)\n", idleThreads,
                    mostThreads);
        // VmHWM is the highest resident size since the process began, so the peak also covers the
        // start-up and the building of the document.
        std::printf("  resident: %.1f MB idle, peak %.1f MB\n", idleKB / 1024.0,
                    qmbench::StatusKilobytes("VmHWM") / 1024.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xslt_jobs_bench: %s\n", e.what());
        status = 1;
    }
    return status;
}
