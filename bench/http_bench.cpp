// HTTP transfers of the plug-in on a local peer, each beside an anchor measured
// in the same run.  A 200 MB download with QM_HTTP_GETFile against the curl
// command (target: within 1.2 times curl, peak memory growth under 64 MB), and
// 2,000 small GETs with QM_HTTP_GET against libcurl itself doing what each
// request must do: a new handle, no connection reuse, the verbose debug callback
// kept, HTTP/1.1, the body into memory (target: within 1.2 times); one curl
// process fetching as many URLs over one connection is shown too.  Run by hand,
// several times on a shared machine:
//   build/http_bench [megabytes] [requests]
#include "QMBenchMemory.h"
#include "QMBenchTiming.h"
#include "QMFileTestSupport.h"
#include "HttpPeer.h"

#include <qmhost/TestHost.h>

#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using qmbench::PeakGrowthKilobytes;
using qmtest::ShellQuote;

size_t KeepBody(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

int KeepTrace(CURL*, curl_infotype, char* data, size_t size, void* trace) {
    static_cast<std::string*>(trace)->append(data, size);
    return 0;
}

// One GET as libcurl does it at the least for a request of the plug-in's kind.
bool LibcurlGet(const std::string& url) {
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return false;
    std::string body, trace;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &KeepTrace);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &trace);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &KeepBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    return code == CURLE_OK;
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
    // The benchmark's own folder: nothing it writes lands anywhere else.
    const qmtest::TempFolder temporary;
    const std::string target = temporary / "download.bin";
    double pluginBest = 1e9, curlBest = 1e9;
    long pluginPeakGrowth = 0, curlPeak = 0;
    for (int round = 0; round < 3; ++round) {
        int rc = 0;
        double seconds = 0;
        const long growth = PeakGrowthKilobytes([&] {
            seconds = Seconds([&] {
                rc = plugin.Call("QM_HTTP_GETFile", {qmhost::Value::Text(big), qmhost::Value::Text(target)}).rc;
            });
        });
        pluginBest = std::min(pluginBest, seconds);
        if (rc != 0) std::cerr << "QM_HTTP_GETFile failed\n";
        pluginPeakGrowth = std::max(pluginPeakGrowth, growth);
        long peak = 0;
        curlBest = std::min(curlBest, TimedCommand("curl -s -o " + ShellQuote(target) + " " + ShellQuote(big), peak));
        curlPeak = std::max(curlPeak, peak);
    }
    std::remove(target.c_str());
    std::printf("download %ld MB: QM_HTTP_GETFile %.3f s, curl %.3f s, ratio %.2f (target <= 1.20)\n", megabytes,
                pluginBest, curlBest, pluginBest / curlBest);
    std::printf("  peak memory: plug-in growth %.1f MB (target < 64), curl process %.1f MB\n", pluginPeakGrowth / 1024.0,
                curlPeak / 1024.0);

    const std::string small = peer.Url("/status?code=200");
    const std::string config = temporary / "requests.curl";
    {
        std::ofstream urls(config);
        for (int i = 0; i < requests; ++i) urls << "url = \"" << small << "\"\noutput = \"/dev/null\"\n";
    }
    // Rounds of each contestant by turns, so that a busy moment of the machine hits both alike.
    double pluginSmall = 1e9, libcurlSmall = 1e9, curlSmall = 1e9;
    int failures = 0;
    for (int round = 0; round < 3; ++round) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < requests; ++i) {
            if (plugin.Call("QM_HTTP_GET", {qmhost::Value::Text(small)}).rc != 0) ++failures;
        }
        pluginSmall = std::min(pluginSmall, SecondsSince(start));
        start = Clock::now();
        for (int i = 0; i < requests; ++i) {
            if (!LibcurlGet(small)) ++failures;
        }
        libcurlSmall = std::min(libcurlSmall, SecondsSince(start));
        long peak = 0;
        curlSmall = std::min(curlSmall, TimedCommand("curl -s -K " + ShellQuote(config), peak));
    }
    std::remove(config.c_str());
    std::printf("%d small GETs, best of 3: QM_HTTP_GET %.3f s, libcurl with a new handle each %.3f s, ratio %.2f "
                "(target <= 1.20); %d failed\n",
                requests, pluginSmall, libcurlSmall, pluginSmall / libcurlSmall, failures);
    std::printf("  curl -K reusing one connection %.3f s, ratio %.2f\n", curlSmall, pluginSmall / curlSmall);
    return 0;
}
