// FTP uploads and mail sends of the plug-in on local peers, each beside the
// curl command doing the same in the same run.  A 200 MB file with
// QM_FTP_UploadFile against `curl -T` to the same FTP server, and a mail with a
// 20 MB attachment with QM_SMTPSend against `curl --mail-rcpt … --upload-file`
// of the very message the plug-in sent (targets: within 1.2 times curl; the
// attachment streamed, so the plug-in's peak memory grows far less than the
// file).  Run by hand, several times on a shared machine:
//   build/mail_bench [ftp megabytes] [attachment megabytes]
#include "FileTransferPeers.h"
#include "QMBenchMemory.h"
#include "QMBenchTiming.h"
#include "QMFileTestSupport.h"
#include "SmtpPeer.h"

#include <qmhost/TestHost.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using qmbench::PeakGrowthKilobytes;
using qmhost::Value;
using qmtest::ShellQuote;

// A file of `megabytes` MB of a repeating pattern, written a megabyte at a time.
void WritePatternFile(const std::string& path, long megabytes) {
    std::ofstream out(path, std::ios::binary);
    std::string block(1000000, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 3);
    for (long i = 0; i < megabytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

struct Figures {
    double plugin = 1e9;
    double curl = 1e9;
    long pluginGrowth = 0;  // kB
    long curlPeak = 0;      // kB
};

void Print(const char* what, const Figures& f) {
    std::printf("%s: plug-in %.3f s, curl %.3f s, ratio %.2f (target <= 1.20)\n", what, f.plugin, f.curl,
                f.plugin / f.curl);
    std::printf("  peak memory: plug-in growth %.1f MB, curl process %.1f MB\n", f.pluginGrowth / 1024.0,
                f.curlPeak / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const long ftpMegabytes = argc > 1 ? std::stol(argv[1]) : 200;
    const long mailMegabytes = argc > 2 ? std::stol(argv[2]) : 20;
    const std::string source = __FILE__;
    const std::string support = source.substr(0, source.rfind("/bench/")) + "/tests/support/";
    const qmtest::TempFolder temporary;
    const std::string& folder = temporary.path();
    ::setenv("TMPDIR", folder.c_str(), 1);  // the attachment folders land here too

    qmhost::Plugin plugin;
    plugin.Init();

    {
        qmtest::FtpPeer ftp(std::string(), support + "ftp_peer.py");
        const std::string file = folder + "/upload.bin";
        WritePatternFile(file, ftpMegabytes);
        Figures f;
        for (int round = 0; round < 3; ++round) {
            double seconds = 0;
            const long growth = PeakGrowthKilobytes([&] {
                seconds = Seconds([&] {
                    const qmhost::CallResult r =
                        plugin.Call("QM_FTP_UploadFile", {Value::Text(ftp.Url("/in/plugin.bin")), Value::Text(file),
                                                          Value::Text("quill"), Value::Text("pa55")});
                    if (r.rc != 0) std::cerr << "QM_FTP_UploadFile failed\n";
                });
            });
            f.plugin = std::min(f.plugin, seconds);
            f.pluginGrowth = std::max(f.pluginGrowth, growth);
            long peak = 0;
            f.curl = std::min(f.curl, TimedCommand("curl -s -T " + ShellQuote(file) + " " +
                                                       ShellQuote(ftp.Url("/in/curl.bin")) + " -u quill:pa55",
                                                   peak));
            f.curlPeak = std::max(f.curlPeak, peak);
        }
        std::remove(file.c_str());
        Print(("FTP upload " + std::to_string(ftpMegabytes) + " MB").c_str(), f);
    }

    {
        qmtest::SmtpPeer smtp({"--raw-only"}, support + "smtp_peer.py");
        const std::string file = folder + "/attachment.bin";
        WritePatternFile(file, mailMegabytes);
        plugin.Call("QM_SMTPServer", {Value::Text("127.0.0.1"), Value::Text(smtp.PlainPort())});
        const std::vector<Value> mail{Value::Text("Bench <bench@quillmate.test>"), Value::Text("to@quillmate.test"),
                                      Value::Text("attachment"), Value::Text("see the file"), Value::Text(""),
                                      Value::Text(""), Value::Text(""), Value::Text(""), Value::Text(file)};
        Figures f;
        for (int round = 0; round < 3; ++round) {
            double seconds = 0;
            const long growth = PeakGrowthKilobytes([&] {
                seconds = Seconds([&] {
                    if (plugin.Call("QM_SMTPSend", mail).rc != 0) std::cerr << "QM_SMTPSend failed\n";
                });
            });
            f.plugin = std::min(f.plugin, seconds);
            f.pluginGrowth = std::max(f.pluginGrowth, growth);
            // curl sends the message the plug-in composed, byte for byte.
            const std::string message = folder + "/message.eml";
            qmtest::WriteBytes(message, smtp.LastRaw());
            long peak = 0;
            f.curl = std::min(f.curl, TimedCommand("curl -s smtp://127.0.0.1:" + smtp.PlainPort() +
                                                       " --mail-from bench@quillmate.test --mail-rcpt to@quillmate.test"
                                                       " --upload-file " +
                                                       ShellQuote(message),
                                                   peak));
            f.curlPeak = std::max(f.curlPeak, peak);
            std::remove(message.c_str());
        }
        std::remove(file.c_str());
        Print(("mail with a " + std::to_string(mailMegabytes) + " MB attachment").c_str(), f);
    }
    return 0;
}
