// The SMTP peer of tests/support/smtp_peer.py: its three servers (plain,
// STARTTLS required, implicit TLS), and every message it accepted, raw and as
// Python's email package reads it.  Its one login is "quill" with "pa55".
#ifndef QM_TESTS_SMTP_PEER_H
#define QM_TESTS_SMTP_PEER_H

#include "FileTransferPeers.h"

#include <string>
#include <vector>

namespace qmtest {

class SmtpPeer {
   public:
    explicit SmtpPeer(const std::vector<std::string>& arguments = {}, const std::string& script = "smtp_peer.py")
        : process_(script, arguments) {}

    std::string PlainPort() const { return process_.Value("plain"); }
    std::string StartTlsPort() const { return process_.Value("starttls"); }
    std::string SmtpsPort() const { return process_.Value("smtps"); }
    std::string CertificatePath() const { return process_.Value("cert"); }

    // The messages accepted so far.
    int Count() const {
        const std::string log = FileText(Folder() + "/messages.log");
        int lines = 0;
        for (const char c : log) lines += c == '\n';
        return lines;
    }
    // Message `n` (1-based) as received, and what the email package read from it (see the peer).
    std::string Raw(int n) const { return FileText(Folder() + "/" + std::to_string(n) + ".eml"); }
    std::string Summary(int n) const { return FileText(Folder() + "/" + std::to_string(n) + ".txt"); }
    std::string LastRaw() const { return Raw(Count()); }
    std::string LastSummary() const { return Summary(Count()); }
    // "auth MECHANISM LOGIN" for every login tried.
    std::string Events() const { return FileText(Folder() + "/events.log"); }

   private:
    std::string Folder() const { return process_.Value("folder"); }

    PeerProcess process_;
};

}  // namespace qmtest

#endif  // QM_TESTS_SMTP_PEER_H
