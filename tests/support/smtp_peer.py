#!/usr/bin/env python3
"""SMTP peer for the mail tests, on 127.0.0.1 only.

Prints one line "plain=PORT starttls=PORT smtps=PORT cert=PATH folder=PATH"
when it is ready and serves until its standard input closes (the test ends)
or it gets SIGTERM.  Three servers:
  plain     no TLS; AUTH offered in the clear (so a client that sends its
            credentials unprotected can be caught doing it)
  starttls  STARTTLS required before anything else; AUTH after it
  smtps     TLS from the first byte; AUTH
The one login is "quill" with the password "pa55"; a login is never required.
The certificate (cert) is self-signed for 127.0.0.1.

Every message accepted is kept in folder as N.eml (the raw bytes as received)
and N.txt, what Python's email package reads from it:
  server KIND / tls 0|1 / login LOGIN (empty without AUTH)
  mail_from ADDRESS / rcpt ADDRESS (one a recipient)
  header NAME: VALUE (every header of the message, encoded words decoded)
  structure TYPE(CHILD,CHILD...) (the MIME tree)
  part TYPE DISPOSITION "FILENAME" SIZE MD5 (every leaf part, decoded)
  body JSON (the decoded text of every text part, as a JSON string)
and a line "N" is appended to folder/messages.log.  Every AUTH attempt adds
"auth MECHANISM LOGIN" to folder/events.log.  A message with a header
"X-Test-Replace-With-Folder: PATH" has the file at PATH replaced by a folder
that is not empty before its delivery is confirmed.  With --raw-only only
N.eml is written (for measurements).
"""

import argparse
import asyncio
import email
import email.policy
import hashlib
import json
import os
import shutil
import signal
import ssl
import sys
import tempfile
import threading
import warnings

warnings.simplefilter("ignore")
from aiosmtpd.smtp import SMTP, AuthResult  # noqa: E402
from peer_tls import make_certificate  # noqa: E402

LOCK = threading.Lock()


def structure(part):
    if part.is_multipart():
        return "%s(%s)" % (part.get_content_type(), ",".join(structure(p) for p in part.iter_parts()))
    return part.get_content_type()


def summary(raw):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    lines = []
    for name, value in message.items():
        lines.append("header %s: %s" % (name, str(value)))
    lines.append("structure " + structure(message))
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        lines.append('part %s %s "%s" %d %s' % (part.get_content_type(), part.get_content_disposition() or "",
                                                part.get_filename() or "", len(payload),
                                                hashlib.md5(payload).hexdigest()))
        if part.get_content_maintype() == "text":
            lines.append("body " + json.dumps(part.get_content(), ensure_ascii=False))
    return lines


class Handler:
    def __init__(self, folder, kind, raw_only):
        self.folder = folder
        self.kind = kind
        self.raw_only = raw_only

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content
        with LOCK:
            log = os.path.join(self.folder, "messages.log")
            with open(log) as existing:
                number = sum(1 for _ in existing) + 1
            with open(os.path.join(self.folder, "%d.eml" % number), "wb") as out:
                out.write(raw)
            if not self.raw_only:
                lines = ["server " + self.kind, "tls %d" % (1 if server.transport.get_extra_info("ssl_object") else 0),
                         "login " + (session.auth_data.login.decode() if session.authenticated else ""),
                         "mail_from " + envelope.mail_from]
                lines += ["rcpt " + r for r in envelope.rcpt_tos]
                try:
                    lines += summary(raw)
                except Exception as e:  # a message the parser refuses is still kept raw
                    lines.append("unreadable %r" % e)
                with open(os.path.join(self.folder, "%d.txt" % number), "w", encoding="utf-8") as out:
                    out.write("\n".join(lines) + "\n")
                message = email.message_from_bytes(raw)
                target = message.get("X-Test-Replace-With-Folder")
                if target:
                    os.unlink(target)
                    os.mkdir(target)
                    open(os.path.join(target, "keep"), "w").close()
            with open(log, "a") as out:
                out.write("%d\n" % number)
        return "250 OK"


def authenticator(folder):
    def check(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode("utf-8", "replace")
        with LOCK, open(os.path.join(folder, "events.log"), "a") as out:
            out.write("auth %s %s\n" % (mechanism, login))
        return AuthResult(success=login == "quill" and auth_data.password == b"pa55", handled=False,
                          auth_data=auth_data)

    return check


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--raw-only", action="store_true")
    options = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="qm-smtp-peer-")
    for name in ("messages.log", "events.log"):
        open(os.path.join(folder, name), "w").close()

    def finish(*_):
        shutil.rmtree(folder, ignore_errors=True)
        os._exit(0)

    cert, key = make_certificate(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    check = authenticator(folder)
    limit = 256 * 1024 * 1024

    def factory(kind, **settings):
        return lambda: SMTP(Handler(folder, kind, options.raw_only), hostname="peer.quillmate.test",
                            data_size_limit=limit, authenticator=check, **settings)

    loop = asyncio.new_event_loop()

    async def start():
        plain = await loop.create_server(factory("plain", auth_require_tls=False), "127.0.0.1", 0)
        starttls = await loop.create_server(factory("starttls", tls_context=context, require_starttls=True),
                                            "127.0.0.1", 0)
        smtps = await loop.create_server(factory("smtps", auth_require_tls=False), "127.0.0.1", 0, ssl=context)
        return [server.sockets[0].getsockname()[1] for server in (plain, starttls, smtps)]

    ports = loop.run_until_complete(start())
    threading.Thread(target=loop.run_forever, daemon=True).start()
    signal.signal(signal.SIGTERM, finish)
    print("plain=%d starttls=%d smtps=%d cert=%s folder=%s" % (*ports, cert, folder), flush=True)
    sys.stdin.read()
    finish()


if __name__ == "__main__":
    main()
