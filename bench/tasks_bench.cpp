// Background tasks and the debug report on a local peer.  N tasks added at once, each a POST
// whose result an INSERT writes, from the first add until the last row is there, beside the same
// N requests and INSERTs made one after another on the calling thread (target: the tasks, which
// run 16 at a time, take no longer than the calls in a row); what an add costs the caller; the
// memory a waiting task holds and how long shutdown takes with them all waiting; and the cost
// of QM_DebugInformation after a request with a trace of 1 MB.  Run by hand:
//   build/tasks_bench [tasks]
#include "QMBenchMemory.h"
#include "QMBenchTiming.h"
#include "HttpPeer.h"

#include <qmhost/TestHost.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using qmhost::Value;

// The host's form of now plus `offset` seconds: local wall-clock seconds since 0001-01-01.
Value HostTime(double offset) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Value::TimestampSeconds(double(timegm(&local)) + 62135596800.0 + offset);
}

long Rows(const qmhost::Plugin& plugin) {
    return std::lround(plugin.Call("QM_FileMakerSQL", {Value::Text("SELECT count(*) FROM results")}).number());
}

qmhost::CallResult AddTask(const qmhost::Plugin& plugin, const Value& when, const std::string& url) {
    return plugin.Call("QM_BackgroundTaskAdd", {Value::Text("POST"), when, Value::Number(0),
                                                Value::Text("INSERT INTO results VALUES ('###RESULT###')"),
                                                Value::Text(""), Value::Text(url), Value::Text("a=1")});
}

}  // namespace

int main(int argc, char** argv) {
    const int tasks = argc > 1 ? std::stoi(argv[1]) : 1000;
    const std::string source = __FILE__;
    const std::string scripts = source.substr(0, source.rfind("/bench/")) + "/tests/support/http_peer.py";
    qmtest::HttpPeer peer(qmtest::HttpPeer::Options(), scripts);
    qmhost::Plugin plugin;
    plugin.Init();
    plugin.Call("QM_FileMakerSQL", {Value::Text("CREATE TABLE results (json TEXT)")});
    plugin.Idle(1);
    const std::string url = peer.Url("/slow?ms=5");

    // Waiting tasks: what each holds, and a shutdown that gives them all up.
    AddTask(plugin, HostTime(-1), url);  // libcurl's set-up is not the tasks'
    while (!plugin.Call("QM_BackgroundTaskList").text().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const long before = qmbench::StatusKilobytes("VmRSS");
    for (int i = 0; i < tasks; ++i) AddTask(plugin, HostTime(3600), url);
    const long after = qmbench::StatusKilobytes("VmRSS");
    Clock::time_point start = Clock::now();
    plugin.Shutdown();
    const double shutdown = SecondsSince(start);
    plugin.Init();
    plugin.Call("QM_FileMakerSQL", {Value::Text("DELETE FROM results")});
    std::printf("%d waiting tasks: %.1f kB each; shutdown gives them up in %.3f s; %s listed after init\n", tasks,
                double(after - before) / tasks, shutdown,
                plugin.Call("QM_BackgroundTaskList").text().empty() ? "none" : "some");

    // The same work on the calling thread, one request and one INSERT after another.
    start = Clock::now();
    for (int i = 0; i < tasks; ++i) {
        const qmhost::CallResult posted = plugin.Call("QM_HTTP_POST", {Value::Text(url), Value::Text("a=1")});
        plugin.Call("QM_FileMakerSQL", {Value::Text("INSERT INTO results VALUES ('" + posted.text() + "')")});
    }
    const double inRow = SecondsSince(start);
    plugin.Call("QM_FileMakerSQL", {Value::Text("DELETE FROM results")});

    start = Clock::now();
    for (int i = 0; i < tasks; ++i) AddTask(plugin, HostTime(-1), url);
    const double adds = SecondsSince(start);
    while (Rows(plugin) < tasks && SecondsSince(start) < 600) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double asTasks = SecondsSince(start);
    std::printf(
        "%d POSTs with an INSERT each: in a row on the caller %.3f s, as tasks %.3f s, ratio %.2f (target <= "
        "1.00)\n",
        tasks, inRow, asTasks, asTasks / inRow);
    std::printf("  an add costs the caller %.1f us\n", adds / tasks * 1e6);

    // The report after a request whose trace holds 1 MB of data, and on a thread without any.
    plugin.Call("QM_HTTP_GET", {Value::Text(peer.Url("/bytes?n=1000000"))});
    const int reports = 200;
    start = Clock::now();
    std::size_t size = 0;
    for (int i = 0; i < reports; ++i) size = plugin.Call("QM_DebugInformation").text().size();
    const double large = SecondsSince(start) / reports;
    double small = 0;
    std::thread fresh([&] {
        const Clock::time_point begin = Clock::now();
        for (int i = 0; i < reports; ++i) plugin.Call("QM_DebugInformation");
        small = SecondsSince(begin) / reports;
    });
    fresh.join();
    std::printf("QM_DebugInformation: %.1f us on a fresh thread, %.2f ms with a trace of 1 MB (%zu bytes of report)\n",
                small * 1e6, large * 1e3, size);
    return 0;
}
