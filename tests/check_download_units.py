"""The modules of scripts/checkdownload, each on small fixtures made here:
zips built in memory, a PE header packed with struct, DER values, the
options, the checksum file, the work folder and the escaping.  The whole
check, on real downloads, is check_download.py's."""

import contextlib
import datetime
import errno
import io
import os
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
from unittest import mock
import zipfile

sys.dont_write_bytecode = True
SCRIPTS = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "scripts")
sys.path.insert(0, SCRIPTS)

from asn1crypto import pem as asn1_pem, x509  # noqa: E402

from checkdownload import authenticode, check, cli, rebuild, sums, tools, trust  # noqa: E402
from checkdownload.verdict import Check, Verdict, shown  # noqa: E402
from checkdownload.zipreader import Zip, explain, screened  # noqa: E402

NAME = "errtext-1.0.0-win64.zip"
DIGEST = "ab" * 32


def failed(test: unittest.TestCase, call, status: int = 1) -> str:
    """The first line of the verdict that CALL ends with, once its status
    is STATUS."""
    with test.assertRaises(Verdict) as raised:
        with contextlib.redirect_stderr(io.StringIO()):
            call()
    test.assertEqual(raised.exception.status, status, raised.exception.lines)
    return raised.exception.lines[0]


def zipped(members: list[tuple[str, bytes]], method=zipfile.ZIP_DEFLATED) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6))
            info.compress_type, info.create_system = method, 3
            info.external_attr = 0o100644 << 16
            archive.writestr(info, data)
    return out.getvalue()


BUILD = [("errtext.exe", b"MZ" + bytes(300)), ("LICENSE", b"the terms\n" * 20)]


def checking() -> Check:
    found = Check()
    found.name = NAME
    return found


class Shown(unittest.TestCase):
    def test_table(self):
        for given, most, wanted in [
                ("plain text", 120, "plain text"),
                ("\x1b[2J\r\n\x00end", 120, "?[2J???end"),
                ("caf\u00e9 \u202e", 120, "caf? ?"),
                (b"\xff\x7fok", 120, "??ok"),
                ("x" * 121, 120, "x" * 120 + "..."),
                ("abcdef", 3, "abc..."),
                ("abc", 3, "abc")]:
            self.assertEqual(shown(given, most), wanted, given)

    def test_fail_names_the_download_and_commit(self):
        found = checking()
        found.commit_name = "commit 0123456789ab"
        self.assertEqual(found.fail("why").lines, [
            "FAIL  why", f"FAIL  {NAME} is not what commit 0123456789ab makes"])


class Options(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        # A certificate and its key in one file, as a signer may keep them.
        self.key = self.file("key.pem", b"-----BEGIN CERTIFICATE-----\nAA==\n"
                             b"-----END CERTIFICATE-----\n-----BEGIN PRIVATE KEY-----\n")
        self.certificate = self.file("c.pem", b"-----BEGIN CERTIFICATE-----\nAA==\n")

    def tearDown(self):
        self.folder.cleanup()

    def file(self, name: str, data: bytes) -> str:
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_refused(self):
        for argv, wanted in [
                (["--verbose", "z"], "unknown option --verbose"),
                (["--comm", "x", "z"], "unknown option --comm"),
                (["--\x1b[1m", "z"], "unknown option --?[1m"),
                (["--commit", "a", "--commit", "b", "z"], "--commit is given twice"),
                (["--require-signature", "--require-signature", "z"],
                 "--require-signature is given twice"),
                (["z", "--work"], "--work needs a value"),
                (["--signer", "abc", "z"], "--signer takes a SHA-256 thumbprint: "
                 "64 hexadecimal digits"),
                ([], "name one zip, and at most one checksum file"),
                (["a", "b", "c"], "name one zip, and at most one checksum file"),
                (["--ca", "/nonexistent/roots.pem", "z"],
                 "--ca /nonexistent/roots.pem: no such file"),
                (["--ca", self.key, "z"], f"--ca {self.key} holds no certificate, "
                 "or holds a private key"),
                (["--crl", self.certificate, "z"], f"--crl {self.certificate} "
                 "holds no CRL, or holds a private key")]:
            self.assertEqual(failed(self, lambda: cli.options(argv), 2),
                             f"ERROR cannot check: {wanted}", argv)

    def test_usage_on_standard_error(self):
        err = io.StringIO()
        with contextlib.redirect_stderr(err), self.assertRaises(Verdict):
            cli.options(["--help"])
        self.assertEqual(err.getvalue(), cli.USAGE + "\n")

    def test_taken(self):
        signer = ":".join(["AB"] * 32)
        self.assertEqual(cli.options(["--signer", signer, "--commit", "v1", "--ca",
                                      self.certificate, "z.zip", "z.sha256"]),
                         cli.Options("z.zip", "z.sha256", commit="v1",
                                     require_signature=True, signer="ab" * 32,
                                     ca=os.path.realpath(self.certificate)))
        self.assertEqual(cli.options(["--", "--z.zip"]), cli.Options("--z.zip"))
        self.assertEqual(cli.options(["--require-signature", "--work", "w", "z"]),
                         cli.Options("z", require_signature=True, work="w"))


class Sums(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def sums(self, text: bytes) -> str:
        path = os.path.join(self.folder.name, "x.sha256")
        with open(path, "wb") as f:
            f.write(text)
        return path

    def test_read(self):
        path = self.sums(f"{DIGEST} *dist/{NAME}\r\n".encode())
        with contextlib.redirect_stdout(io.StringIO()) as out:
            self.assertEqual(sums.checksum_file(path, "saved (1).zip", Check()),
                             (DIGEST, NAME))
        self.assertEqual(out.getvalue(), f"note  saved (1).zip is checked as the "
                         f"{NAME} that x.sha256 names\n")

    def test_refused(self):
        other = NAME.replace("win64", "win32")
        for text, given, status, wanted in [
                (b"", NAME, 2, "ERROR cannot check: x.sha256 is empty"),
                (b"\x1b]0;hi\n", NAME, 2, "ERROR cannot check: x.sha256 is not a "
                 "SHA-256 checksum file (it begins: ?]0;hi)"),
                (f"{DIGEST}  evil.zip\n".encode(), NAME, 2, "ERROR cannot check: "
                 "x.sha256 names 'evil.zip', which is not the name of an errtext download"),
                (f"{DIGEST}  {NAME}\n".encode(), other, 1, f"FAIL  {other} is named "
                 f"as one download and x.sha256 says it is {NAME}")]:
            line = failed(self, lambda: sums.checksum_file(self.sums(text), given,
                                                           Check()), status)
            self.assertTrue(line.startswith(wanted), line)

    def test_architecture(self):
        self.assertEqual(sums.architecture("errtext-2.1-conformance-win32.zip"),
                         ("i686", 0x014C, "32-bit x86"))
        self.assertEqual(sums.architecture(NAME), ("x86_64", 0x8664, "64-bit x64"))


class Zips(unittest.TestCase):
    def test_directory(self):
        data = zipped(BUILD)
        archive = Zip(b"junk" + data)
        self.assertEqual([m.name for m in archive.members], ["errtext.exe", "LICENSE"])
        member = archive.members[0]
        self.assertEqual((member.method_name(), member.size, member.time()),
                         ("defN", 302, "2024-01-02 03:04:06"))
        self.assertEqual(archive.body(member, member.size, checking()), BUILD[0][1])
        # An end record whose one entry is not where it says.
        lost = bytes(100) + b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, 46, 0, 0)
        self.assertIsNone(Zip(lost).members)
        self.assertEqual(Zip(lost).count, 1)

    def test_body_refused(self):
        data = bytearray(zipped(BUILD))
        member = Zip(bytes(data)).members[0]
        crc_at = data.index(b"PK\x01\x02") + 16
        bad_crc = bytearray(data)
        bad_crc[crc_at] ^= 1
        local = Zip(bytes(data))
        local.members[0].local += 1
        for archive, limit, wanted in [
                (Zip(bytes(data)), 100, "errtext.exe inflates to more than the 100 bytes"),
                (Zip(bytes(bad_crc)), 302, f"{NAME} cannot be read as a zip: "
                 "errtext.exe's bytes do not match its CRC or size"),
                (local, 302, f"{NAME} cannot be read as a zip: errtext.exe's "
                 "local header is not where its directory says")]:
            line = failed(self, lambda: archive.body(archive.members[0], limit, checking()))
            self.assertTrue(line.startswith("FAIL  " + wanted), line)
        self.assertEqual(member.size, 302)

    def test_screened(self):
        built = Zip(zipped(BUILD))
        encrypted = bytearray(zipped(BUILD))
        encrypted[encrypted.index(b"PK\x01\x02") + 8] |= 1
        big = [("errtext.exe", b"MZ" + bytes(300 + 65537)), BUILD[1]]
        for data, wanted in [
                (b"not a zip", "cannot be read as a zip: it has no end record"),
                (zipped(BUILD + [("/etc/x", b"")]), "holds a member with an absolute name: /etc/x"),
                (zipped(BUILD + [("a/../../x", b"")]), "holds a member whose name climbs "
                 "out of its folder: a/../../x"),
                (zipped(BUILD + [("extra\x1b", b"")]), "holds a member the build does not: extra?"),
                (zipped(BUILD[:1]), "lacks LICENSE, which the build has"),
                (bytes(encrypted), "holds an encrypted member"),
                (zipped(big), "'s errtext.exe declares 65839 bytes, the build's 302")]:
            line = failed(self, lambda: screened(Zip(data), built, NAME, checking()))
            self.assertTrue(line.startswith(f"FAIL  {NAME}" + wanted) or
                            line.startswith(f"FAIL  {NAME} " + wanted), line)
        with self.assertWarns(UserWarning):
            twice = zipped(BUILD + [BUILD[1]])
        self.assertEqual(failed(self, lambda: screened(Zip(twice), built, NAME, checking())),
                         f"FAIL  {NAME} holds LICENSE more than once")
        wanted, theirs, limit = screened(Zip(zipped(BUILD)), built, NAME, checking())
        self.assertEqual((wanted, sorted(theirs), limit), (
            ["LICENSE", "errtext.exe"], ["LICENSE", "errtext.exe"],
            {"LICENSE": 200, "errtext.exe": 302 + 65536}))

    def test_explain(self):
        data = zipped(BUILD)
        stored = zipped(BUILD, zipfile.ZIP_STORED)
        commented = data[:-2] + b"\x03\x00abc"
        for ours, wanted in [
                (data + b"xyz", "3 bytes follow the end of the build's zip"),
                (b"PK" + data, "2 bytes, perhaps another zip, come before the build's zip"),
                (commented, "it has a zip comment of 3 bytes, which the build's zip does not"),
                (zipped(BUILD[::-1]), "it holds its members in another order "
                 "(LICENSE errtext.exe), in the build's zip errtext.exe LICENSE"),
                (stored, "errtext.exe is packed as stor, in the build's zip as defN")]:
            self.assertEqual(explain(ours, data, "the build's zip"), wanted)


def program(machine: int = 0x8664, entries: int = 16, table: bytes = b"") -> bytes:
    """A PE32+ header with no sections, its certificate table (the fifth
    data directory entry) holding TABLE at the end of the file."""
    optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 0, 0, 0, 0, 0, 0, 0,
                           0x140000000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0,
                           0x1000, 0x200, 0, 3, 0, 0x100000, 0x1000, 0x100000,
                           0x1000, 0, entries)
    size = 0x200
    directories = [(0, 0)] * entries
    if table and entries > 4:
        directories[4] = (size, len(table))
    optional += b"".join(struct.pack("<II", *d) for d in directories)
    header = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40) + b"PE\0\0" + \
        struct.pack("<HHIIIHH", machine, 0, 0, 0, 0, len(optional), 0x22) + optional
    return header.ljust(size, b"\0") + table


def der(tag: int, contents: bytes) -> bytes:
    if len(contents) < 0x80:
        return bytes([tag, len(contents)]) + contents
    count = (len(contents).bit_length() + 7) // 8
    return bytes([tag, 0x80 | count]) + len(contents).to_bytes(count, "big") + contents


class Authenticode(unittest.TestCase):
    def test_unsigned_program(self):
        self.assertIsNone(authenticode.signature_of(program(), "errtext.exe", checking()))
        self.assertEqual(authenticode.machine(program(0x014C)), 0x014C)
        self.assertIsNone(authenticode.machine(b"MZ"))

    def test_refused(self):
        stuffed = struct.pack("<IHH", 16, 0x0200, 2) + der(0x30, der(0x06, b"\x2a")) + bytes(4)
        for data, wanted in [
                (b"MZ" + bytes(100), "errtext.exe is not a Windows program"),
                (program(entries=4), "errtext.exe's PE header names 4 data directory "
                 "entries, too few to hold the certificate table's"),
                (program(table=b"\0" * 8), "errtext.exe has a certificate table that "
                 "holds no signature that can be read"),
                (program(table=stuffed), "errtext.exe has a certificate table that "
                 "holds no signature that can be read")]:
            line = failed(self, lambda: authenticode.signature_of(data, "errtext.exe",
                                                                  checking()))
            self.assertTrue(line.startswith("FAIL  " + wanted), line)

    def test_other_architecture(self):
        self.assertIsNone(authenticode.another_download(program(), "errtext.exe",
                                                        NAME, checking()))
        self.assertEqual(failed(self, lambda: authenticode.another_download(
            program(0x014C), "errtext.exe", NAME, checking())),
            f"FAIL  {NAME}'s errtext.exe is a 32-bit x86 program, as in a -win32 "
            f"download, not {NAME}'s: the name says one download and the bytes are another")

    def test_der(self):
        deep = b"\x04\x00"
        for _ in range(1000):
            deep = der(0x30, deep)
        self.assertEqual(authenticode.nesting(deep, 64), 65)
        self.assertEqual(authenticode.nesting(der(0x30, der(0x31, b"")), 64), 2)
        with self.assertRaises(ValueError):
            authenticode.nesting(b"\x30\x85\x01\x02\x03\x04\x05", 64)
        value = der(0x30, b"x" * 0x80)
        self.assertEqual(authenticode.whole(value + b"after"), value)
        self.assertEqual(authenticode.inner(value), b"x" * 0x80)
        with self.assertRaises(ValueError):
            authenticode.whole(value[:-1])

    def test_name_escaped(self):
        name = x509.Name.build({"common_name": "Evil\x1b[2J\u00e9",
                                "organization_name": "O"})
        self.assertEqual(authenticode.name_of(name), "/O=O/CN=Evil?[2J?")

    def test_held_keeps_the_bytes(self):
        for size in (0, 0x7F, 0x80, 0xFF, 0x100, 0x10000):
            value = der(0x30, b"\x05\x00" * (size // 2) + b"\x00" * (size % 2))
            sequence = authenticode.core.Sequence.load(value)
            self.assertEqual(authenticode.held(sequence), value, size)


def system_certificate() -> x509.Certificate:
    with open(trust.SYSTEM_ROOTS, "rb") as f:
        for _, _, body in asn1_pem.unarmor(f.read(), multiple=True):
            return x509.Certificate.load(body)


class Trust(unittest.TestCase):
    def test_pem_and_chain(self):
        root = system_certificate()
        _, _, body = asn1_pem.unarmor(trust.pem(root))
        self.assertEqual(body, root.dump())
        with tempfile.TemporaryDirectory() as scratch:
            # Trusted among the system's roots while it is valid, and not
            # before: the time given is the time checked.
            begins = root["tbs_certificate"]["validity"]["not_before"].native
            for when, trusted in [(begins + datetime.timedelta(days=1), True),
                                  (begins - datetime.timedelta(days=1), False)]:
                self.assertEqual(trust.chain_trusted("openssl", [root], root,
                                                     trust.SYSTEM_ROOTS, None, "any",
                                                     scratch, when), trusted, when)

    def test_aware(self):
        utc = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)
        self.assertEqual(trust.aware(utc), utc)
        self.assertIsNone(trust.aware(utc.replace(tzinfo=None)))
        self.assertIsNone(trust.aware("2024-01-01"))


class Rebuild(unittest.TestCase):
    def test_no_room(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "build.log")
            with open(log, "wb") as f:
                f.write(b"ninja: error: No space left on device\n")
            quiet = os.path.join(folder, "quiet.log")
            open(quiet, "w").close()
            for verdict, wanted in [
                    (rebuild.no_room(folder, log=log),
                     f"the disk of {folder} is full: make room, or name another --work"),
                    (rebuild.no_room(folder, "", log=log), f"the disk of {folder} is "
                     "full: make room"),
                    (rebuild.no_room(None, error=OSError(errno.ENOSPC, "full")),
                     "the disk is full: make room, or name another --work"),
                    (rebuild.no_room(folder, log=quiet), None),
                    (rebuild.no_room(folder), None),
                    (rebuild.no_room(folder, error=OSError(errno.EACCES, "no")), None)]:
                self.assertEqual(verdict and verdict.lines,
                                 wanted and [f"ERROR cannot check: {wanted}"])

    def test_work_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertTrue(failed(self, lambda: rebuild.work_folder(
                os.path.join(folder, "a b"), folder), 2).endswith(
                "has characters that the build cannot take (only letters, digits "
                "and ._/+@=,~- may be in its path): name another --work"))
            work = os.path.join(folder, "work")
            dead = os.path.join(work, ".building.dead")
            os.makedirs(dead)
            self.assertEqual(rebuild.work_folder(work, "unused"), os.path.realpath(work))
            self.assertFalse(os.path.exists(dead))
            os.chmod(work, 0o777)
            self.assertEqual(failed(self, lambda: rebuild.work_folder(work, "unused"), 2),
                             f"ERROR cannot check: the work folder {os.path.realpath(work)} "
                             "belongs to another user or others may write to it: name a "
                             "folder of your own with --work")
            os.chmod(work, stat.S_IRWXU)

    def test_packaging_env(self):
        with mock.patch.dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="3", CXX="evil",
                             PYTHONPATH="x"):
            env = rebuild.packaging_env("/bin/osslsigncode", ERRTEXT_SIGNATURES="s")
        self.assertEqual(sorted(env), ["CMAKE_BUILD_PARALLEL_LEVEL", "ERRTEXT_OSSLSIGNCODE",
                                       "ERRTEXT_SIGNATURES", "HOME", "LANG", "PATH"])
        with mock.patch.dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="3; rm -rf"):
            self.assertNotIn("CMAKE_BUILD_PARALLEL_LEVEL", rebuild.packaging_env("o"))


class Tools(unittest.TestCase):
    def test_git_has_none_of_the_callers(self):
        with mock.patch.dict(os.environ, GIT_DIR="/elsewhere",
                             GIT_CONFIG_PARAMETERS="'a.b=c'"):
            git = tools.Git("git", "/nonexistent")
        self.assertFalse({"GIT_DIR", "GIT_CONFIG_PARAMETERS"} & set(git.env))
        self.assertEqual((git.env["GIT_CONFIG_GLOBAL"], git.env["GIT_NO_REPLACE_OBJECTS"]),
                         (os.devnull, "1"))
        self.assertEqual(git.settings[0], "--no-replace-objects")

    def test_missing_tool(self):
        self.assertEqual(failed(self, lambda: tools.tool("no-such-tool-here", "pkg"), 2),
                         "ERROR cannot check: no-such-tool-here not found: install "
                         "Debian's pkg")


class Main(unittest.TestCase):
    def run_main(self, *argv: str) -> tuple[int, str]:
        sys.argv = ["check", *argv]
        with contextlib.redirect_stdout(io.StringIO()) as out, \
                contextlib.redirect_stderr(io.StringIO()):
            status = check.main()
        return status, out.getvalue()

    def test_verdicts(self):
        self.assertEqual(self.run_main("--verbose", "z"),
                         (2, "ERROR cannot check: unknown option --verbose\n"))

    def test_last_resort(self):
        real = check.options

        def fault(argv):
            raise LookupError("put in\x1b")
        check.options = fault
        try:
            status, out = self.run_main("z")
        finally:
            check.options = real
        self.assertEqual(status, 1)
        self.assertRegex(out, r"^FAIL  the download cannot be read: the check met "
                         r"LookupError \(put in\?\) in check_download_units.py line "
                         r"[0-9]+\nFAIL  the download is not what the commit makes\n$")

    def test_entry_point_isolated(self):
        # A package of the caller's own, on PYTHONPATH and in the folder
        # the check starts in, is not the one that runs.
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "checkdownload"))
            for name in ("checkdownload/__init__.py", "checksum.py"):
                with open(os.path.join(folder, name), "w") as f:
                    f.write("raise SystemExit('the caller\\'s module ran')\n")
            ran = subprocess.run(
                ["bash", os.path.join(SCRIPTS, "check-download"), "--verbose"],
                cwd=folder, env=dict(os.environ, PYTHONPATH=folder, PYTHONHOME=folder),
                capture_output=True, text=True, timeout=60, check=False)
        self.assertEqual((ran.returncode, ran.stdout),
                         (2, "ERROR cannot check: unknown option --verbose\n"))


if __name__ == "__main__":
    unittest.main()
