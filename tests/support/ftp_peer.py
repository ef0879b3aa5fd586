#!/usr/bin/env python3
"""FTP and FTPS (explicit TLS) peer for the transfer tests, on 127.0.0.1 only.

Prints one line "ftp=PORT ftps=PORT cert=PATH root=PATH log=PATH" when it is
ready and serves until its standard input closes (the test ends) or it gets
SIGTERM.  Both servers share one user, "quill" with the password "pa55", whose
home is the folder root (made by the peer, removed when it ends, with a
folder "in" in it).  The FTPS server requires TLS on the control and the data
connections (AUTH TLS, PROT P).  Every command received is appended to the
log, one a line, as "PORT COMMAND ARGUMENT" (a password shows as "***").
With --root the home is that folder instead, and it stays.
"""

import argparse
import logging
import os
import shutil
import signal
import sys
import tempfile
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer
from peer_tls import make_certificate  # noqa: E402

LOG_LOCK = threading.Lock()


class EagerTLSDataHandler(TLS_DTPHandler):
    """libcurl starts TLS on a data connection before it sends the transfer command: the
    handshake goes on instead of the idle connection being taken as closed."""

    def readable(self):
        return True if self._ssl_accepting else super().readable()


def logging_handler(base, log_path):
    class Handler(base):
        auth_failed_timeout = 0  # a refused login is answered at once
        def pre_process_command(self, line, cmd, arg):
            shown = "***" if cmd == "PASS" else (arg or "")
            with LOG_LOCK, open(log_path, "a", encoding="utf-8", errors="replace") as log:
                log.write("%d %s %s\n" % (self.server.address[1], cmd, shown))
            return super().pre_process_command(line, cmd, arg)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", help="the user's home (default: a new folder, removed at the end)")
    options = parser.parse_args()

    logging.basicConfig(level=logging.WARNING)
    folder = tempfile.mkdtemp(prefix="qm-ftp-peer-")
    root = options.root or os.path.join(folder, "root")
    os.makedirs(os.path.join(root, "in"), exist_ok=True)
    log_path = os.path.join(folder, "commands.log")
    open(log_path, "w").close()

    def finish(*_):
        shutil.rmtree(folder, ignore_errors=True)
        os._exit(0)

    authorizer = DummyAuthorizer()
    authorizer.add_user("quill", "pa55", root, perm="elradfmwMT")

    plain = logging_handler(FTPHandler, log_path)
    plain.authorizer = authorizer
    plain.banner = "quillmate test peer"

    cert, key = make_certificate(folder)
    secure = logging_handler(TLS_FTPHandler, log_path)
    secure.authorizer = authorizer
    secure.certfile = cert
    secure.keyfile = key
    secure.tls_control_required = True
    secure.tls_data_required = True
    secure.dtp_handler = EagerTLSDataHandler

    # Both servers run on the one I/O loop that serve_forever drives.
    plain_server = FTPServer(("127.0.0.1", 0), plain)
    secure_server = FTPServer(("127.0.0.1", 0), secure, ioloop=plain_server.ioloop)
    threading.Thread(target=plain_server.serve_forever, kwargs={"handle_exit": False}, daemon=True).start()

    signal.signal(signal.SIGTERM, finish)
    print("ftp=%d ftps=%d cert=%s root=%s log=%s" % (plain_server.address[1], secure_server.address[1], cert, root,
                                                     log_path), flush=True)
    sys.stdin.read()
    finish()


if __name__ == "__main__":
    main()
