"""What the signing and download tests share: throwaway keys, an RFC 3161
timestamp server on the loopback, and cpack runs with the maintainer's
signing settings.  No real key is used and nothing goes to the network.
"""

import contextlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import zipfile
from collections.abc import Iterator, Mapping

from support import checked, run

EXTENSIONS = """\
[codesign]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

# openssl ts's settings for the stand-in authority.
TSA_CONFIG = """\
[tsa]
default_tsa = errtext_test_tsa
[errtext_test_tsa]
serial = {keys}/tsa.serial
crypto_device = builtin
signer_cert = {keys}/tsa.pem
certs = {keys}/root.pem
signer_key = {keys}/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""

# openssl ca's settings for the throwaway root, in a folder of its own.
CA_CONFIG = """\
[ca]
default_ca = errtext_test_ca
[errtext_test_ca]
database = {ca}/index.txt
new_certs_dir = {ca}
serial = {ca}/serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
"""



class Keys:
    """A throwaway root, and certificates it issues: code signing (also as
    a PKCS#12 file with a password file) and timestamping; a second code
    signing certificate from a root of its own, for a signer that is not
    the one a user expects."""

    def __init__(self, openssl: str, directory: str):
        self.openssl = openssl
        self.directory = directory
        os.makedirs(directory)
        with open(self.path("extensions.cnf"), "w", encoding="ascii") as f:
            f.write(EXTENSIONS)
        for root in ("root", "other-root"):
            checked([openssl, "req", "-x509", "-newkey", "rsa:2048",
                     "-nodes", "-keyout", self.path(root + ".key"),
                     "-out", self.path(root + ".pem"), "-days", "30",
                     "-subj", f"/CN=errtext test {root}",
                     "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        for name, root, extensions in (("codesign", "root", "codesign"),
                                       ("tsa", "root", "tsa"),
                                       ("other", "other-root", "codesign")):
            checked([openssl, "req", "-newkey", "rsa:2048", "-nodes",
                     "-keyout", self.path(name + ".key"),
                     "-out", self.path(name + ".csr"),
                     "-subj", f"/CN=errtext test {name}"])
            checked([openssl, "x509", "-req", "-in", self.path(name + ".csr"),
                     "-CA", self.path(root + ".pem"),
                     "-CAkey", self.path(root + ".key"), "-CAcreateserial",
                     "-days", "30", "-out", self.path(name + ".pem"),
                     "-extfile", self.path("extensions.cnf"),
                     "-extensions", extensions])
        with open(self.path("password"), "w", encoding="ascii") as f:
            f.write("throwaway password\n")
        checked([openssl, "pkcs12", "-export",
                 "-inkey", self.path("codesign.key"),
                 "-in", self.path("codesign.pem"),
                 "-certfile", self.path("root.pem"),
                 "-out", self.path("codesign.p12"),
                 "-passout", "file:" + self.path("password")])
        with open(self.path("roots.pem"), "w", encoding="ascii") as f:
            for root in ("root", "other-root"):
                with open(self.path(root + ".pem"), encoding="ascii") as r:
                    f.write(r.read())

    def path(self, name: str) -> str:
        return os.path.join(self.directory, name)

    def with_crl(self, url: str) -> dict[str, str]:
        """A code signing certificate from the root that names a CRL at
        the URL, as public ones name their issuer's: the signing settings
        for it."""
        extensions = self.path("crl.cnf")
        with open(extensions, "w", encoding="ascii") as f:
            f.write(EXTENSIONS.replace(
                "[tsa]", f"crlDistributionPoints = URI:{url}\n[tsa]", 1))
        checked([self.openssl, "x509", "-req", "-in", self.path("codesign.csr"),
                 "-CA", self.path("root.pem"), "-CAkey", self.path("root.key"),
                 "-CAcreateserial", "-days", "30",
                 "-out", self.path("crl-codesign.pem"), "-extfile", extensions,
                 "-extensions", "codesign"])
        return {"ERRTEXT_SIGN_CERT": self.path("crl-codesign.pem"),
                "ERRTEXT_SIGN_KEY": self.path("codesign.key")}

    def by_ca(self, *args: str) -> None:
        """openssl ca with the root, for what openssl x509 cannot make: a
        certificate of the dates given, a CRL."""
        ca = self.path("ca")
        if not os.path.isdir(ca):
            os.makedirs(ca)
            open(os.path.join(ca, "index.txt"), "w").close()
            with open(os.path.join(ca, "serial"), "w", encoding="ascii") as f:
                f.write("1000\n")
            with open(os.path.join(ca, "ca.cnf"), "w", encoding="ascii") as f:
                f.write(CA_CONFIG.format(ca=ca))
        checked([self.openssl, "ca", "-batch", "-config", os.path.join(ca, "ca.cnf"),
                 "-cert", self.path("root.pem"), "-keyfile", self.path("root.key"),
                 *args])

    def expired(self) -> dict[str, str]:
        """The code signing key, certified for January 2020 alone: the
        signing settings for it."""
        self.by_ca("-in", self.path("codesign.csr"), "-notext",
                   "-startdate", "20200101000000Z", "-enddate", "20200201000000Z",
                   "-extfile", self.path("extensions.cnf"), "-extensions", "codesign",
                   "-out", self.path("expired.pem"))
        return {"ERRTEXT_SIGN_CERT": self.path("expired.pem"),
                "ERRTEXT_SIGN_KEY": self.path("codesign.key")}

    def crl(self) -> str:
        """A CRL of the root's, which revokes nothing."""
        self.by_ca("-gencrl", "-crldays", "30", "-out", self.path("root.crl"))
        return self.path("root.crl")

    def self_signed(self, name: str, subject: str) -> str:
        """A certificate of a key of its own, which it signs itself."""
        checked([self.openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                 "-keyout", self.path(name + ".key"), "-out", self.path(name + ".pem"),
                 "-days", "30", "-subj", subject])
        return self.path(name + ".pem")

    def thumbprint(self, name: str) -> str:
        """The certificate's SHA-256 thumbprint, as hex digits."""
        out = checked([self.openssl, "x509", "-noout", "-fingerprint",
                       "-sha256", "-in", self.path(name + ".pem")]).stdout
        return out.split("=", 1)[1].strip().replace(":", "").lower()

    def pkcs12(self) -> dict[str, str]:
        return {"ERRTEXT_SIGN_PKCS12": self.path("codesign.p12"),
                "ERRTEXT_SIGN_PASSWORD_FILE": self.path("password"),
                "ERRTEXT_SIGN_URL": "https://errtext.invalid/"}

    def pem(self, name: str = "codesign") -> dict[str, str]:
        return {"ERRTEXT_SIGN_CERT": self.path(name + ".pem"),
                "ERRTEXT_SIGN_KEY": self.path(name + ".key")}


@contextlib.contextmanager
def timestamp_server(keys: Keys) -> Iterator[str]:
    """An RFC 3161 server on 127.0.0.1, on a port the system picks: each
    request is answered by openssl ts with the throwaway timestamping
    certificate.  Yields its URL; stopped when the block ends, however it
    ends."""
    with open(keys.path("tsa.serial"), "w", encoding="ascii") as f:
        f.write("01\n")
    config = keys.path("tsa.cnf")
    with open(config, "w", encoding="ascii") as f:
        f.write(TSA_CONFIG.format(keys=keys.directory))
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self) -> None:  # noqa: N802 (the library's name)
            query = self.rfile.read(int(self.headers["Content-Length"]))
            with lock, tempfile.TemporaryDirectory() as tmp:
                request = os.path.join(tmp, "request.tsq")
                reply = os.path.join(tmp, "reply.tsr")
                with open(request, "wb") as f:
                    f.write(query)
                result = run([keys.openssl, "ts", "-reply", "-config", config,
                              "-queryfile", request, "-out", reply])
                if result.returncode != 0:
                    self.send_error(500, result.stderr.strip()[-200:])
                    return
                with open(reply, "rb") as f:
                    body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format: str, *args) -> None:  # noqa: A002
            print("timestamp server: " + format % args)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/"
    finally:
        server.shutdown()
        server.server_close()
        thread.join()


class Packager:
    """cpack runs of one build tree, each into a directory of its own
    below WORK, with the signing settings given and no others from the
    caller's environment."""

    def __init__(self, cpack: str, cpack_config: str, work: str):
        self.cpack = cpack
        self.cpack_config = cpack_config
        self.work = work

    def run(self, directory: str, env: Mapping[str, str],
            umask: int = 0o022) -> subprocess.CompletedProcess:
        out = os.path.join(self.work, directory)
        shutil.rmtree(out, ignore_errors=True)
        clean = {k: v for k, v in os.environ.items()
                 if not k.startswith("ERRTEXT_SIGN") and
                 not k.startswith("ERRTEXT_TIMESTAMP")}
        result = run([self.cpack, "--config", self.cpack_config, "-B", out],
                     cwd=os.path.dirname(self.cpack_config),
                     env=dict(clean, **env), umask=umask)
        # cpack's own leftovers: its staging and its description of the
        # package, beside the zip.
        shutil.rmtree(os.path.join(out, "_CPack_Packages"),
                      ignore_errors=True)
        for name in os.listdir(out) if os.path.isdir(out) else ():
            if name.endswith(".json"):
                os.remove(os.path.join(out, name))
        return result

    def zipped(self, directory: str, env: Mapping[str, str],
               umask: int = 0o022) -> str:
        """The zip that cpack makes with the signing settings given."""
        result = self.run(directory, env, umask)
        if result.returncode != 0:
            sys.exit(f"cpack failed: {result.stdout}{result.stderr}")
        out = os.path.join(self.work, directory)
        return next(os.path.join(out, name) for name in sorted(os.listdir(out))
                    if name.endswith(".zip"))


def member(archive: str, name: str) -> bytes:
    with zipfile.ZipFile(archive) as z:
        return z.read(name)
