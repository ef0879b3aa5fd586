// The HTTP, HTTPS and proxy peer of tests/support/http_peer.py, with the
// addresses tests ask it for and its log of the requests it received.
#ifndef QM_TESTS_HTTP_PEER_H
#define QM_TESTS_HTTP_PEER_H

#include "PeerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qmtest {

class HttpPeer {
   public:
    struct Options {
        bool tls = false;
        bool proxy = false;
        bool singleThread = false;  // one connection at a time (for measurements)
        std::string proxyUser;
        std::string proxyPassword;
    };

    HttpPeer() : HttpPeer(Options()) {}
    // `script`: the peer's path when it is not run from the tests.
    explicit HttpPeer(const Options& options, const std::string& script = "http_peer.py")
        : process_(script, Arguments(options)) {}

    // "http://127.0.0.1:PORT" followed by `path`.
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + process_.Value("http") + path; }
    std::string SecureUrl(const std::string& path) const {
        return "https://127.0.0.1:" + process_.Value("https") + path;
    }
    std::string HttpPort() const { return process_.Value("http"); }
    std::string ProxyPort() const { return process_.Value("proxy"); }
    // The PEM certificate the HTTPS server shows (self-signed, for 127.0.0.1).
    std::string CertificatePath() const { return process_.Value("cert"); }

    // The request lines received so far, one a line, asked for over a plain socket so that the
    // plug-in's own state stays as it is.
    std::string Log() const {
        const std::string answer = RawGet(process_.Port("http"), "/log");
        const std::string::size_type body = answer.find("\r\n\r\n");
        return body == std::string::npos ? std::string() : answer.substr(body + 4);
    }

    // An address on 127.0.0.1 where nothing listens.
    static std::string UnreachableUrl() { return "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/"; }

    // A port on 127.0.0.1 where nothing listens.
    static int UnusedPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            throw std::runtime_error("no free port");
        }
        ::close(fd);
        return ntohs(address.sin_port);
    }

   private:
    static std::vector<std::string> Arguments(const Options& options) {
        std::vector<std::string> arguments;
        if (options.tls) arguments.push_back("--tls");
        if (options.singleThread) arguments.push_back("--single-thread");
        if (options.proxy) {
            arguments.insert(arguments.end(), {"--proxy-user", options.proxyUser, "--proxy-password", options.proxyPassword});
        }
        return arguments;
    }

    static std::string RawGet(int port, const std::string& path) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
                char buffer[4096];
                ssize_t n;
                while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
            }
        }
        ::close(fd);
        return answer;
    }

    PeerProcess process_;
};

// The body of an /echo answer: what the peer received after the request's header block.
inline std::string EchoedBody(const std::string& echo) {
    const std::string::size_type end = echo.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : echo.substr(end + 4);
}

}  // namespace qmtest

#endif  // QM_TESTS_HTTP_PEER_H
