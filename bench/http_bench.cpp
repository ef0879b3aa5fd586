// HTTP transfers of the plug-in against the curl command, on a local peer.
// A 200 MB download with QM_HTTP_GETFile (target: within 1.2 times curl, peak
// memory growth under 64 MB) and 2,000 small GETs with QM_HTTP_GET against one
// curl process fetching as many URLs (target: within 2 times).  Run by hand:
//   build/http_bench [megabytes] [requests]
#include "HttpPeer.h"

#include <qmhost/TestHost.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The process's resident-set figures in kB ("VmHWM" is the peak since the last reset).
long StatusKilobytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs a command line through the shell; answers its wall time and fills its peak memory (kB).
double TimedCommand(const std::string& command, long& peakKilobytes) {
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double seconds = Seconds(start);
    peakKilobytes = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::cerr << "command failed: " << command << "\n";
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::stol(argv[1]) : 200;
    const int requests = argc > 2 ? std::stoi(argv[2]) : 2000;
    const std::string source = __FILE__;
    const std::string scripts = source.substr(0, source.rfind("/bench/")) + "/tests/support/http_peer.py";
    // The peer serves one connection at a time, so that its cost per connection is as small as
    // it gets and the figures are the clients'.
    qmtest::HttpPeer::Options options;
    options.singleThread = true;
    qmtest::HttpPeer peer(options, scripts);
    qmhost::Plugin plugin;
    plugin.Init();

    const std::string big = peer.Url("/bytes?n=" + std::to_string(megabytes * 1000000));
    const std::string target = "/tmp/quillmate-http-bench.bin";
    double pluginBest = 1e9, curlBest = 1e9;
    long pluginPeakGrowth = 0, curlPeak = 0;
    for (int round = 0; round < 3; ++round) {
        const long before = StatusKilobytes("VmRSS");
        ResetPeak();
        const Clock::time_point start = Clock::now();
        const qmhost::CallResult got = plugin.Call("QM_HTTP_GETFile", {qmhost::Value::Text(big), qmhost::Value::Text(target)});
        pluginBest = std::min(pluginBest, Seconds(start));
        if (got.rc != 0) std::cerr << "QM_HTTP_GETFile failed\n";
        pluginPeakGrowth = std::max(pluginPeakGrowth, StatusKilobytes("VmHWM") - before);
        long peak = 0;
        curlBest = std::min(curlBest, TimedCommand("curl -s -o " + target + " '" + big + "'", peak));
        curlPeak = std::max(curlPeak, peak);
    }
    std::remove(target.c_str());
    std::printf("download %ld MB: QM_HTTP_GETFile %.3f s, curl %.3f s, ratio %.2f (target <= 1.20)\n", megabytes,
                pluginBest, curlBest, pluginBest / curlBest);
    std::printf("  peak memory: plug-in growth %.1f MB (target < 64), curl process %.1f MB\n", pluginPeakGrowth / 1024.0,
                curlPeak / 1024.0);

    const std::string small = peer.Url("/status?code=200");
    const std::string config = "/tmp/quillmate-http-bench.curl";
    {
        std::ofstream urls(config);
        for (int i = 0; i < requests; ++i) urls << "url = \"" << small << "\"\noutput = \"/dev/null\"\n";
    }
    const Clock::time_point start = Clock::now();
    int failures = 0;
    for (int i = 0; i < requests; ++i) {
        if (plugin.Call("QM_HTTP_GET", {qmhost::Value::Text(small)}).rc != 0) ++failures;
    }
    const double pluginSmall = Seconds(start);
    long peak = 0;
    const double curlSmall = TimedCommand("curl -s -K " + config, peak);
    std::remove(config.c_str());
    std::printf("%d small GETs: QM_HTTP_GET %.3f s (%d failed), curl %.3f s, ratio %.2f (target <= 2.00)\n", requests,
                pluginSmall, failures, curlSmall, pluginSmall / curlSmall);
    return 0;
}
