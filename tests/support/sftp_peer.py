#!/usr/bin/env python3
"""SFTP peer for the transfer tests, on 127.0.0.1 only.

Prints one line "sftp=PORT root=PATH known=PATH other=PATH log=PATH" when it
is ready and serves until its standard input closes (the test ends) or it gets
SIGTERM.  The one user is "quill" with the password "pa55".  The server's
file system is the folder root: an absolute path "/a/b" is root/a/b, and a
relative path is taken from the user's home, "/home/quill" (root/home/quill).
The host key is made anew at every start; "known" is a known_hosts file that
holds it for this address and port, "other" one that holds another key for
them.  The log gets a line for every password tried ("password USER") and for
every file removed ("remove PATH").
"""

import asyncio
import os
import shutil
import signal
import sys
import tempfile
import threading
import warnings

warnings.simplefilter("ignore")  # asyncssh warns about ciphers it will drop
import asyncssh  # noqa: E402

HOME = b"/home/quill"
LOG_LOCK = threading.Lock()


def main():
    folder = tempfile.mkdtemp(prefix="qm-sftp-peer-")
    root = os.path.join(folder, "root")
    os.makedirs(os.path.join(root, "home", "quill"))
    log_path = os.path.join(folder, "events.log")
    open(log_path, "w").close()

    def log(line):
        with LOG_LOCK, open(log_path, "a", encoding="utf-8", errors="replace") as out:
            out.write(line + "\n")

    def finish(*_):
        shutil.rmtree(folder, ignore_errors=True)
        os._exit(0)

    class Server(asyncssh.SSHServer):
        def begin_auth(self, username):
            return True

        def password_auth_supported(self):
            return True

        def validate_password(self, username, password):
            log("password " + username)
            return username == "quill" and password == "pa55"

    class FileSystem(asyncssh.SFTPServer):
        def map_path(self, path):
            if not path.startswith(b"/"):
                path = HOME + b"/" + path
            normal = os.path.normpath(path.decode("utf-8", "surrogateescape")).lstrip("/")
            return os.path.join(root, normal).encode("utf-8", "surrogateescape")

        def reverse_map_path(self, path):
            text = path.decode("utf-8", "surrogateescape")
            inner = os.path.relpath(text, root)
            return ("/" if inner == "." else "/" + inner).encode("utf-8", "surrogateescape")

        def remove(self, path):
            log("remove " + self.reverse_map_path(self.map_path(path)).decode("utf-8", "replace"))
            return super().remove(path)

    key = asyncssh.generate_private_key("ssh-ed25519")
    other = asyncssh.generate_private_key("ssh-ed25519")

    async def start():
        server = await asyncssh.listen("127.0.0.1", 0, server_host_keys=[key], server_factory=Server,
                                       sftp_factory=FileSystem, allow_scp=False)
        port = server.sockets[0].getsockname()[1]
        known = os.path.join(folder, "known_hosts")
        wrong = os.path.join(folder, "other_known_hosts")
        with open(known, "w") as out:
            out.write("[127.0.0.1]:%d %s\n" % (port, key.export_public_key().decode().strip()))
        with open(wrong, "w") as out:
            out.write("[127.0.0.1]:%d %s\n" % (port, other.export_public_key().decode().strip()))
        print("sftp=%d root=%s known=%s other=%s log=%s" % (port, root, known, wrong, log_path), flush=True)

    loop = asyncio.new_event_loop()
    loop.run_until_complete(start())
    threading.Thread(target=loop.run_forever, daemon=True).start()
    signal.signal(signal.SIGTERM, finish)
    sys.stdin.read()
    finish()


if __name__ == "__main__":
    main()
