// The FTP and FTPS peer of tests/support/ftp_peer.py and the SFTP peer of
// tests/support/sftp_peer.py, with the addresses tests ask them for.  Both
// know one user, "quill" with the password "pa55".
#ifndef QM_TESTS_FILE_TRANSFER_PEERS_H
#define QM_TESTS_FILE_TRANSFER_PEERS_H

#include "PeerProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qmtest {

inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fixture whose peer is started once for all the tests of its suite (a peer takes a moment to
// start), and stops when the suite ends.
template <class Peer>
class SuitePeerFixture : public ::testing::Test {
   protected:
    static void SetUpTestSuite() { peer_ = new Peer(); }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    static const Peer& peer() { return *peer_; }

   private:
    static inline Peer* peer_ = nullptr;
};

class FtpPeer {
   public:
    // `root`: the user's home folder, when not one the peer makes (and removes) itself.
    explicit FtpPeer(const std::string& root = std::string(), const std::string& script = "ftp_peer.py")
        : process_(script, root.empty() ? std::vector<std::string>() : std::vector<std::string>{"--root", root}) {}

    // "ftp://127.0.0.1:PORT" followed by `path` (plain, or explicit TLS on the FTPS port).
    std::string Url(const std::string& path) const { return "ftp://127.0.0.1:" + process_.Value("ftp") + path; }
    std::string SecureUrl(const std::string& path) const {
        return "ftp://127.0.0.1:" + process_.Value("ftps") + path;
    }
    std::string CertificatePath() const { return process_.Value("cert"); }
    // The user's home folder, as the peer's own file system has it; it holds a folder "in".
    std::string Root() const { return process_.Value("root"); }
    // Every command received so far, "PORT COMMAND ARGUMENT" a line.
    std::string Commands() const { return FileText(process_.Value("log")); }

   private:
    PeerProcess process_;
};

class SftpPeer {
   public:
    SftpPeer() : process_("sftp_peer.py", {}) {}

    std::string Url(const std::string& path) const { return "sftp://127.0.0.1:" + process_.Value("sftp") + path; }
    // The server's "/"; the user's home is "/home/quill" in it.
    std::string Root() const { return process_.Value("root"); }
    // known_hosts files that hold the server's key, and another key for the same address.
    std::string KnownHosts() const { return process_.Value("known"); }
    std::string OtherKnownHosts() const { return process_.Value("other"); }
    // "password USER" for every password tried, "remove PATH" for every file removed.
    std::string Events() const { return FileText(process_.Value("log")); }

   private:
    PeerProcess process_;
};

}  // namespace qmtest

#endif  // QM_TESTS_FILE_TRANSFER_PEERS_H
