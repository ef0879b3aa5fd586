"""The certificate the test peers serve TLS with: made for 127.0.0.1 in the peer's own folder."""
import os
import subprocess


def make_certificate(folder):
    key = os.path.join(folder, "peer-key.pem")
    cert = os.path.join(folder, "peer-cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key
