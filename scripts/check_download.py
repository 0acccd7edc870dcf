"""Checks a downloaded errtext zip against a commit of this checkout; run
as scripts/check-download, which says how.

Everything a download holds is untrusted: the zip's directory and local
headers are read with struct from its bytes, the programs' PE fields with
pefile, their signatures' structure (how many, nested or not, the
signer's certificate, the timestamp) from the PKCS#7 itself with
asn1crypto.  osslsigncode is asked only what it alone answers, whether
the chain and the digest verify, and is judged by its exit status; openssl
verify's exit status says why a chain does not, and which certificates
issued which, and openssl ts's whether the timestamp verifies.  No text of
the download's or a signer's reaches the terminal but through shown(), and
what none of the checks foresaw ends in a FAIL line, not a traceback.
"""

import base64
import datetime
import errno
import fcntl
import hashlib
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import traceback
import zlib

from checksum import NotAChecksum, read_checksum

try:
    import pefile
    from asn1crypto import cms, core, crl as revocation, tsp, x509
except ImportError as missing:
    print(f"ERROR cannot check: {missing.name} not found: install Debian's "
          "python3-pefile and python3-asn1crypto", flush=True)
    sys.exit(2)

USAGE = ("usage: scripts/check-download [--commit REV] [--require-signature] "
         "[--signer SHA256] [--ca FILE] [--crl FILE] [--work DIR] ZIP "
         "[SHA256-FILE]")
DOWNLOAD_NAME = re.compile(r"errtext-[0-9]+(\.[0-9]+)*-(conformance-)?win(32|64)\.zip")
# The packaging's architecture of each kind of download, and the machine
# its programs are built for, as their PE headers name it.
ARCHITECTURES = {"32": ("i686", 0x014C, "32-bit x86"),
                 "64": ("x86_64", 0x8664, "64-bit x64")}
# No download of errtext's is near this; a larger file is not read.
MOST_BYTES = 16 << 20
# A signature adds a few KiB to a program, and nothing to another file.
SIGNATURE_MARGIN = 65536
# The build's zips have a few members; a directory of more is not read.
MOST_ENTRIES = 64
# A signature's values nest some 30 deep, a nested signature's with its
# timestamp included; one deeper is not read.
MOST_NESTING = 64
# The signer's chain and the timestamp authority's hold a few
# certificates each; a signature that carries more is not read further.
MOST_CERTIFICATES = 16
# Debian's roots, which osslsigncode trusts when it is given no -CAfile.
SYSTEM_ROOTS = "/etc/ssl/certs/ca-certificates.crt"
# What a path may hold where the build runs: Ninja gives paths to a shell.
SAFE_PATH = re.compile(r"[A-Za-z0-9._/+@=,~-]+")
# Signed packagings of one commit kept for the next check of the same
# signatures; the oldest go first.
KEPT_SIGNED = 8
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1"
COUNTERSIGNATURE = "1.2.840.113549.1.9.6"
SHORT_NAMES = {"common_name": "CN", "organization_name": "O",
               "organizational_unit_name": "OU", "country_name": "C",
               "locality_name": "L", "state_or_province_name": "ST",
               "email_address": "emailAddress", "serial_number": "serialNumber"}
DEADLINE = 1800
# The Python that the build finds on the packaging's PATH, and whose zlib
# packs its zips.
PYTHON = "/usr/bin/python3"


class Verdict(Exception):
    """The check's end: its status and the lines that say why."""

    def __init__(self, status: int, lines: list[str]):
        super().__init__(lines)
        self.status = status
        self.lines = lines


def say(kind: str, text: str) -> None:
    print(f"{kind:<5} {text}", flush=True)


def cannot(text: str) -> Verdict:
    return Verdict(2, [f"ERROR cannot check: {text}"])


def shown(text: "str | bytes", most: int = 120) -> str:
    """Text from a download, a signature or a certificate, fit for a
    terminal: at most MOST characters, each control character or one
    outside ASCII shown as '?'."""
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    cut = "".join(c if " " <= c <= "~" else "?" for c in text[:most])
    return cut + ("..." if len(text) > most else "")


class Check:
    """One check of one download; fail() ends it with the verdict FAIL."""

    def __init__(self):
        self.name = ""
        self.commit_name = "the commit"

    def fail(self, text: str) -> Verdict:
        return Verdict(1, [f"FAIL  {text}",
                           f"FAIL  {self.name} is not what {self.commit_name} makes"])


# Options.

def options(argv: list[str]) -> dict:
    found = {"commit": None, "require_signature": False, "signer": None,
             "ca": None, "crl": None, "work": None}
    given = set()
    rest = list(argv)
    while rest and rest[0].startswith("--"):
        option = rest.pop(0)
        if option == "--":
            break
        if option in given:
            raise usage(f"{option} is given twice")
        given.add(option)
        if option == "--require-signature":
            found["require_signature"] = True
            continue
        if option not in ("--commit", "--signer", "--ca", "--crl", "--work"):
            raise usage(f"unknown option {shown(option)}")
        if not rest:
            raise usage(f"{option} needs a value")
        value = rest.pop(0)
        if option == "--signer":
            value = value.lower().replace(":", "").replace(" ", "")
            if not re.fullmatch(r"[0-9a-f]{64}", value):
                raise usage("--signer takes a SHA-256 thumbprint: 64 "
                            "hexadecimal digits")
            found["require_signature"] = True
        elif option in ("--ca", "--crl"):
            if not os.path.isfile(value) or not os.access(value, os.R_OK):
                raise usage(f"{option} {shown(value)}: no such file")
            value = os.path.realpath(value)
            kind = "CRL" if option == "--crl" else "certificate"
            if not readable_pem_or_der(value, option == "--crl"):
                raise usage(f"{option} {shown(value)} holds no {kind}, or "
                            "holds a private key")
        found[option[2:]] = value
    if len(rest) not in (1, 2):
        raise usage("name one zip, and at most one checksum file")
    found["zip"] = rest[0]
    found["sums"] = rest[1] if len(rest) == 2 else None
    return found


def usage(text: str) -> Verdict:
    print(USAGE, file=sys.stderr)
    return cannot(text)


def readable_pem_or_der(path: str, crl: bool) -> bool:
    """Whether the file holds at least one certificate (or CRL), and no
    private key."""
    with open(path, "rb") as f:
        data = f.read(1 << 20)
    if b"PRIVATE KEY" in data:
        return False
    tag = b"X509 CRL" if crl else b"CERTIFICATE"
    if b"-----BEGIN " + tag + b"-----" in data:
        return True
    try:
        (revocation.CertificateList if crl else x509.Certificate).load(data).native
        return True
    except (ValueError, TypeError, KeyError):
        return False


# Tools and git.

def tool(name: str, package: str) -> str:
    found = shutil.which(name)
    if found is None:
        raise cannot(f"{name} not found: install Debian's {package}")
    return found


class Git:
    """git on the checkout with none of the caller's git settings or
    variables and no replacement objects; the caller's safe.directory
    entries alone are kept, since they are the caller's word that a
    checkout another user owns may be read."""

    def __init__(self, program: str, checkout: str):
        self.program = program
        self.checkout = checkout
        safe = subprocess.run([program, "config", "--global", "--get-all",
                               "safe.directory"], capture_output=True,
                              text=True, check=False, stdin=subprocess.DEVNULL)
        self.settings = ["--no-replace-objects", "-c", "core.autocrlf=false",
                         "-c", "core.fsmonitor=false", "-c", "core.eol=lf"]
        for directory in safe.stdout.splitlines() if safe.returncode == 0 else []:
            self.settings += ["-c", f"safe.directory={directory}"]
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("GIT_")}
        self.env.update(GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull,
                        GIT_NO_REPLACE_OBJECTS="1", LC_ALL="C")

    def run(self, *args: str, **kwargs) -> subprocess.CompletedProcess:
        return subprocess.run([self.program, *self.settings, "-C",
                               self.checkout, *args], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              check=False, timeout=600, **kwargs)


# The checksum file.

def checksum_file(path: str, name: str, check: Check) -> tuple[str, str]:
    """The digest and the name a checksum file gives, read as sha256sum
    -c reads it: 'DIGEST  NAME', 'DIGEST *NAME' or the BSD form, perhaps
    with Windows' line end or a folder before the name; its first 4 KiB
    alone."""
    sums_name = shown(os.path.basename(path))
    try:
        digest, listed = read_checksum(path)
    except NotAChecksum as e:
        if not e.line and os.stat(path).st_size == 0:
            raise cannot(f"{sums_name} is empty: download it again")
        raise cannot(f"{sums_name} is not a SHA-256 checksum file (it "
                     f"begins: {shown(e.line)}): download it again")
    if not DOWNLOAD_NAME.fullmatch(listed):
        raise cannot(f"{sums_name} names '{shown(listed)}', which is not the "
                     "name of an errtext download")
    if listed != name:
        if DOWNLOAD_NAME.fullmatch(name):
            # Saved under another download's name: the name says one
            # download, the checksum file another.
            check.name = name
            raise check.fail(f"{shown(name)} is named as one download and "
                             f"{sums_name} says it is {listed}")
        say("note", f"{shown(name)} is checked as the {listed} that "
            f"{sums_name} names")
    return digest, listed


# The zip, from its bytes.

class Member:
    def __init__(self, name: str, raw_name: bytes, flags: int, method: int,
                 when: tuple, crc: int, packed: int, size: int, system: int,
                 attributes: int, local: int):
        self.name, self.raw_name, self.flags, self.method = name, raw_name, flags, method
        self.when, self.crc, self.packed, self.size = when, crc, packed, size
        self.system, self.attributes, self.local = system, attributes, local

    def method_name(self) -> str:
        if self.method == 8:
            return "def" + "NXFS"[(self.flags >> 1) & 3]
        return {0: "stor"}.get(self.method, f"method {self.method}")

    def mode(self) -> str:
        if self.system == 3:
            return stat.filemode(self.attributes >> 16)
        return f"DOS attributes {self.attributes & 0xFF:#04x}"

    def plain_file(self) -> bool:
        return self.system != 3 or stat.S_ISREG(self.attributes >> 16) or \
            (self.attributes >> 16) == 0

    def time(self) -> str:
        return "{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}".format(*self.when)


class Zip:
    """A zip's end record, directory and local headers, as its bytes give
    them; None in place of the directory where it is not where its end
    says."""

    END = b"PK\x05\x06"
    END64 = b"PK\x06\x06"
    CENTRAL = b"PK\x01\x02"
    LOCAL = b"PK\x03\x04"

    def __init__(self, data: bytes):
        self.data = data
        self.end = data.rfind(self.END, max(0, len(data) - 22 - 65535))
        self.members: list[Member] | None = None
        self.count = 0
        self.comment = 0
        if self.end < 0 or self.end + 22 > len(data):
            return
        (self.count, cd_size, cd_offset,
         self.comment) = struct.unpack_from("<HIIH", data, self.end + 10)
        if self.count > MOST_ENTRIES:
            return
        start = self.end - cd_size
        if self.end >= 76 and data[self.end - 20:self.end - 16] == b"PK\x06\x07":
            record, = struct.unpack_from("<Q", data, self.end - 12)
            if data[record:record + 4] == self.END64:
                start = record - cd_size
        # Bytes before the zip move everything by as much, as unzip takes
        # it: the directory is where its end says, less the offset given.
        shift = start - cd_offset
        members, at = [], start
        for _ in range(self.count):
            if at < 0 or data[at:at + 4] != self.CENTRAL or at + 46 > len(data):
                return
            (system_version, _, flags, method, clock, day, crc, packed, size,
             names, extras, comments, _, _, attributes,
             local) = struct.unpack_from("<HHHHHHIIIHHHHHII", data, at + 4)
            raw_name = data[at + 46:at + 46 + names]
            extra = data[at + 46 + names:at + 46 + names + extras]
            size, packed, local = self.zip64(extra, size, packed, local)
            name = self.unicode_path(extra, raw_name) or raw_name.decode(
                "utf-8" if flags & 0x800 else "cp437", errors="replace")
            when = (1980 + (day >> 9), (day >> 5) & 15, day & 31,
                    clock >> 11, (clock >> 5) & 63, (clock & 31) * 2)
            members.append(Member(name, raw_name, flags, method, when, crc,
                                  packed, size, system_version >> 8,
                                  attributes, local + shift))
            at += 46 + names + extras + comments
        self.members = members

    @staticmethod
    def fields(extra: bytes):
        at = 0
        while at + 4 <= len(extra):
            kind, length = struct.unpack_from("<HH", extra, at)
            yield kind, extra[at + 4:at + 4 + length]
            at += 4 + length

    def zip64(self, extra: bytes, size: int, packed: int,
              local: int) -> tuple[int, int, int]:
        for kind, body in self.fields(extra):
            if kind != 1:
                continue
            values = [v for v in struct.unpack_from(f"<{len(body) // 8}Q", body)]
            if size == 0xFFFFFFFF and values:
                size = values.pop(0)
            if packed == 0xFFFFFFFF and values:
                packed = values.pop(0)
            if local == 0xFFFFFFFF and values:
                local = values.pop(0)
        return size, packed, local

    def unicode_path(self, extra: bytes, raw_name: bytes) -> str | None:
        """The name an Info-ZIP Unicode Path field gives, which Info-ZIP
        and 7-Zip honour over the entry's own."""
        for kind, body in self.fields(extra):
            if kind == 0x7075 and len(body) >= 5 and body[0] == 1 and \
                    struct.unpack_from("<I", body, 1)[0] == zlib.crc32(raw_name):
                return body[5:].decode("utf-8", errors="replace")
        return None

    def locals(self) -> int:
        return self.data.count(self.LOCAL)

    def body(self, member: Member, limit: int, check: Check) -> bytes:
        """The member's bytes, never more than LIMIT + 1 of them."""
        at = member.local
        if at < 0 or self.data[at:at + 4] != self.LOCAL:
            raise check.fail(f"{check.name} cannot be read as a zip: "
                             f"{shown(member.name)}'s local header is not "
                             "where its directory says")
        if at + 30 > len(self.data):
            raise check.fail(f"{check.name} cannot be read as a zip: "
                             f"{shown(member.name)}'s local header is cut "
                             f"short: the file ends {len(self.data) - at} "
                             "bytes into its 30")
        names, extras = struct.unpack_from("<HH", self.data, at + 26)
        start = at + 30 + names + extras
        if start + member.packed > len(self.data):
            raise check.fail(f"{check.name} cannot be read as a zip: "
                             f"{shown(member.name)}'s {member.packed} packed "
                             "bytes run past the end of the file")
        packed = self.data[start:start + member.packed]
        if member.method == 0:
            out = packed[:limit + 1]
        elif member.method == 8:
            inflater = zlib.decompressobj(-15)
            try:
                out = inflater.decompress(packed, limit + 1)
            except zlib.error:
                raise check.fail(f"{check.name} cannot be read as a zip: "
                                 f"{shown(member.name)} does not inflate")
        else:
            raise check.fail(f"{check.name}'s {shown(member.name)} is packed "
                             f"with method {member.method}, which no errtext "
                             "zip uses")
        if len(out) > limit:
            raise check.fail(f"{shown(member.name)} inflates to more than the "
                             f"{limit} bytes it declares")
        if zlib.crc32(out) != member.crc or len(out) != member.size:
            raise check.fail(f"{check.name} cannot be read as a zip: "
                             f"{shown(member.name)}'s bytes do not match its "
                             "CRC or size")
        return out


def build_member_bytes(path: str, member: str) -> bytes:
    archive = Zip(read(path))
    found = next(m for m in archive.members if m.name == member)
    return archive.body(found, found.size, Check())


def read(path: str, most: int | None = None) -> bytes:
    """The file's bytes, or, with MOST given, at most MOST + 1 of them,
    however far the file has grown since its size was taken."""
    with open(path, "rb") as f:
        return f.read() if most is None else f.read(most + 1)


def explain(ours: bytes, theirs: bytes, what: str) -> str:
    """Why two zips differ, in one line: the first of the differences that
    a user or another unpacker would meet."""
    if len(ours) > len(theirs) and ours.startswith(theirs):
        return f"{len(ours) - len(theirs)} bytes follow the end of {what}"
    if len(ours) > len(theirs) and ours.endswith(theirs):
        return f"{len(ours) - len(theirs)} bytes, perhaps another zip, come before {what}"
    a, b = Zip(ours), Zip(theirs)
    if a.end >= 0 and a.comment:
        return f"it has a zip comment of {a.comment} bytes, which {what} does not"
    if a.members is not None and b.members is not None:
        if a.locals() != len(a.members):
            return (f"it holds {a.locals()} local entries, of which its "
                    f"directory names {len(a.members)}")
        if Zip.END64 in ours and Zip.END64 not in theirs:
            return f"it has zip64 records, which {what} does not"
        names = [m.name for m in a.members]
        build_names = [m.name for m in b.members]
        if names != build_names and sorted(names) == sorted(build_names):
            return (f"it holds its members in another order "
                    f"({shown(' '.join(names))}), in {what} {' '.join(build_names)}")
        mine = {m.name: m for m in a.members}
        for other in b.members:
            member = mine.get(other.name)
            if member is None:
                continue
            if member.method_name() != other.method_name():
                return (f"{other.name} is packed as {member.method_name()}, "
                        f"in {what} as {other.method_name()}")
            if member.size != other.size:
                return f"{other.name} declares {member.size} bytes, in {what} {other.size}"
            try:
                same = a.body(member, other.size, Check()) == b.body(other, other.size, Check())
            except Verdict:
                same = False
            if not same:
                return f"{other.name} differs from {what}'s"
            if member.mode() != other.mode():
                return f"{other.name}'s mode is {member.mode()}, in {what} {other.mode()}"
            if member.time() != other.time():
                return f"{other.name}'s time is {member.time()}, in {what} {other.time()}"
    for at, (x, y) in enumerate(zip(ours, theirs)):
        if x != y:
            return f"it differs from {what} at byte {at + 1}"
    return f"it differs from {what} in its length"


# Programs and their signatures.

class FewEntries(Exception):
    """A PE header whose data directory ends before the certificate
    table's entry."""


def pe_fields(data: bytes) -> tuple[int, int, int, int]:
    """Where a program keeps its PE checksum field and its certificate
    table's entry in the data directory, and the table's offset and size
    (0, 0: none)."""
    pe = pefile.PE(data=data, fast_load=True)
    checksum = pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")
    # NumberOfRvaAndSizes says how many entries there are, and a program
    # may name fewer than the certificate table's, the fifth.
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    security = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]
    if len(directories) <= security:
        raise FewEntries(len(directories))
    entry = directories[security]
    return (checksum, entry.get_file_offset(), entry.VirtualAddress, entry.Size)


def explain_program(ours: bytes, theirs: bytes) -> str:
    """Where two programs differ: the PE checksum field, the certificate
    table that holds the signature, or elsewhere."""
    checksum, entry, table, _ = pe_fields(theirs)
    at = next((i for i, (x, y) in enumerate(zip(ours, theirs))
               if x != y and not checksum <= i < checksum + 4), None)
    if at is None:
        if len(ours) != len(theirs):
            return f"it is {len(ours)} bytes long, the build's {len(theirs)}"
        return "its PE checksum field differs"
    if entry <= at < entry + 8:
        return "its certificate table is not where or as large as the packaging puts it"
    if table and at >= table:
        return f"its certificate table, which holds the signature, differs at byte {at}"
    return f"it differs at byte {at}, before its signature"


class Signature:
    """What a program's signature holds, from its PKCS#7: its signer's
    certificate, the certificates and CRLs it carries, its unsigned
    attributes and the RFC 3161 timestamps among them."""

    def __init__(self, der: bytes, program: bytes, fields: tuple):
        self.der = der
        info = cms.ContentInfo.load(der)
        self.signed = info["content"]
        self.signer_info = self.signed["signer_infos"][0]
        self.certificates = certificates_of(self.signed)
        self.certificate = issued_to(self.signer_info["sid"], self.certificates)
        self.count = self.signatures(info)
        self.unsigned = present(self.signer_info["unsigned_attrs"])
        self.tokens = [value for attribute in self.unsigned
                       if attribute["type"].dotted == RFC3161_TIMESTAMP
                       for value in attribute["values"]]
        # The timestamp's SignedData, its TSTInfo and its authority's
        # certificate, where there is one timestamp.
        self.token = self.tst = self.authority = None
        if len(self.tokens) == 1:
            self.token = cms.ContentInfo.load(held(self.tokens[0]))["content"]
            tst_info = bytes(self.token["encap_content_info"]["content"])
            if nesting(tst_info, MOST_NESTING) > MOST_NESTING:
                raise ValueError("a TSTInfo nested too deeply")
            self.tst = tsp.TSTInfo.load(tst_info)
            token_signers = self.token["signer_infos"]
            if len(token_signers):
                self.authority = issued_to(token_signers[0]["sid"],
                                           certificates_of(self.token))
        self.digest_matches = self.matches(program, fields)

    @classmethod
    def signatures(cls, info: cms.ContentInfo) -> int:
        """This signature and those nested in it."""
        count = 0
        for signer_info in info["content"]["signer_infos"]:
            count += 1
            for attribute in signer_info["unsigned_attrs"] or []:
                if attribute["type"].dotted == NESTED_SIGNATURE:
                    for value in attribute["values"]:
                        count += cls.signatures(cms.ContentInfo.load(held(value)))
        return count

    def pool(self) -> list:
        """Every certificate the signature and its timestamp carry."""
        return self.certificates + (certificates_of(self.token) if self.token else [])

    def matches(self, program: bytes, fields: tuple) -> bool:
        """Whether the digest the signature signs is the program's,
        computed as Authenticode does: all but the checksum field, the
        certificate table's entry and the table itself."""
        checksum, entry, table, size = fields
        # SpcIndirectDataContent, which PKCS#7 carries as [0] EXPLICIT ANY.
        wrapped = self.signed["encap_content_info"]["content"].dump()
        indirect = core.Sequence.load(inner(wrapped))
        digest_info = indirect[1]
        algorithm = digest_info[0][0].dotted
        names = {"2.16.840.1.101.3.4.2.1": "sha256", "1.3.14.3.2.26": "sha1",
                 "2.16.840.1.101.3.4.2.2": "sha384", "2.16.840.1.101.3.4.2.3": "sha512"}
        if algorithm not in names:
            return False
        hashed = hashlib.new(names[algorithm])
        hashed.update(program[:checksum])
        hashed.update(program[checksum + 4:entry])
        hashed.update(program[entry + 8:table])
        hashed.update(program[table + size:])
        return hashed.digest() == digest_info[1].native

    def thumbprint(self) -> str:
        return hashlib.sha256(held(self.certificate)).hexdigest() if self.certificate else ""

    def subject(self) -> str:
        if self.certificate is None:
            return "a certificate the signature does not hold"
        return name_of(self.certificate.subject)


def held(value) -> bytes:
    """The bytes of a SEQUENCE of the signature's as the signature holds
    them: asn1crypto's dump() encodes anew a value whose length ends in
    the byte 0x80, as if it were of indefinite length, which could change
    a certificate's bytes, its thumbprint with them."""
    size = len(value.contents)
    if size < 0x80:
        return bytes([0x30, size]) + value.contents
    count = (size.bit_length() + 7) // 8
    return bytes([0x30, 0x80 | count]) + size.to_bytes(count, "big") + value.contents


def present(value) -> list:
    """The items of an optional SET or SEQUENCE OF: none where it is
    absent."""
    return [] if isinstance(value, core.Void) else list(value)


def certificates_of(signed) -> list:
    """The X.509 certificates of a SignedData's bag."""
    return [c.chosen for c in present(signed["certificates"]) if c.name == "certificate"]


def issued_to(sid, certificates: list):
    """The certificate a SignerInfo's sid names, by issuer and serial
    number or by subject key identifier, or None."""
    for certificate in certificates:
        if sid.name == "issuer_and_serial_number":
            if certificate.issuer == sid.chosen["issuer"] and \
                    certificate.serial_number == sid.chosen["serial_number"].native:
                return certificate
        elif certificate.key_identifier == sid.chosen.native:
            return certificate
    return None


def name_of(name) -> str:
    """A certificate's name as /CN=.../O=..., escaped."""
    parts = []
    for rdn in name.chosen:
        for pair in rdn:
            key = SHORT_NAMES.get(pair["type"].native, pair["type"].dotted)
            try:
                value = pair["value"].native
            except (ValueError, TypeError, KeyError):
                value = "?"
            parts.append(f"/{key}={value}")
    return shown("".join(parts))


def nesting(der: bytes, most: int) -> int:
    """How deeply the constructed values of DER nest, counted in a loop:
    asn1crypto reads them by recursion, which a value nested a thousand
    deep ends in.  At most MOST + 1 is counted; ValueError where the bytes
    are not DER."""
    ends: list[int] = []
    at = deepest = 0
    while at < len(der):
        while ends and at >= ends[-1]:
            ends.pop()
        tag = der[at]
        at += 1
        if tag & 0x1F == 0x1F:
            while at < len(der) and der[at] & 0x80:
                at += 1
            at += 1
        if at >= len(der):
            raise ValueError("a value cut short")
        length = der[at]
        at += 1
        if length & 0x80:
            count = length & 0x7F
            if not 1 <= count <= 4:
                raise ValueError("a length that DER does not write")
            length = int.from_bytes(der[at:at + count], "big")
            at += count
        if tag & 0x20:
            ends.append(at + length)
            deepest = max(deepest, len(ends))
            if deepest > most:
                break
        else:
            at += length
    return deepest


def extent(der: bytes) -> tuple[int, int]:
    """The sizes of the header and of the contents of a DER value whose
    header is its first bytes."""
    if len(der) < 2:
        raise ValueError("too short")
    length = der[1]
    if length < 0x80:
        return 2, length
    count = length & 0x7F
    if not 1 <= count <= 4 or len(der) < 2 + count:
        raise ValueError("a length that DER does not write")
    return 2 + count, int.from_bytes(der[2:2 + count], "big")


def inner(der: bytes) -> bytes:
    """The contents of a DER value whose header is its first bytes."""
    head, size = extent(der)
    return der[head:head + size]


def whole(der: bytes) -> bytes:
    """The DER value that the bytes begin with, without what follows it."""
    head, size = extent(der)
    if head + size > len(der):
        raise ValueError("cut short")
    return der[:head + size]


def signature_of(program: bytes, member: str, check: Check) -> tuple[bytes, tuple] | None:
    """The PKCS#7 that the program's certificate table holds, or None
    where it has no table."""
    try:
        fields = pe_fields(program)
    except pefile.PEFormatError:
        raise check.fail(f"{shown(member)} is not a Windows program")
    except FewEntries as few:
        raise check.fail(f"{shown(member)}'s PE header names {few.args[0]} data "
                         "directory entries, too few to hold the certificate "
                         "table's, the fifth (the build's programs name 16)")
    _, _, table, size = fields
    if table == 0 and size == 0:
        return None
    blob = program[table:table + size]
    if table + size != len(program) or len(blob) < 8:
        raise check.fail(f"{shown(member)} has a certificate table that "
                         "holds no signature that can be read")
    length, revision, kind = struct.unpack_from("<IHH", blob)
    if revision != 0x0200 or kind != 2 or length > size or length < 8:
        raise check.fail(f"{shown(member)} has a certificate table that "
                         "holds no signature that can be read")
    der = blob[8:length]
    try:
        der = whole(der)
        deep = nesting(der, MOST_NESTING)
        info = cms.ContentInfo.load(der)
        if info["content_type"].native != "signed_data":
            raise ValueError("not signed data")
    except (ValueError, TypeError, KeyError):
        raise check.fail(f"{shown(member)} has a certificate table that "
                         "holds no signature that can be read")
    if length + ((8 - length % 8) % 8) != size:
        raise check.fail(f"{shown(member)} has more in its certificate table "
                         "than one signature")
    if deep > MOST_NESTING:
        raise check.fail(f"{shown(member)} carries a signature whose values "
                         f"nest more than {MOST_NESTING} deep, which no "
                         "signature's do (a certificate's name nested so, "
                         "perhaps)")
    return der, fields


def architecture(name: str) -> tuple[str, int, str]:
    """The packaging's architecture of the download named, the machine of
    its programs, and that machine in words."""
    found = DOWNLOAD_NAME.fullmatch(name)
    assert found is not None
    return ARCHITECTURES[found.group(3)]


def machine(program: bytes) -> int | None:
    """The machine a program's PE header names, or None."""
    try:
        return pefile.PE(data=program, fast_load=True).FILE_HEADER.Machine
    except pefile.PEFormatError:
        return None


def another_download(program: bytes, member: str, name: str,
                     check: Check) -> None:
    """Fails a program that is built for another machine than the
    download named is: the other architecture's download under this
    one's name.  Only this architecture is built, so its bytes cannot be
    compared with the other's build."""
    _, wanted, _ = architecture(name)
    found = machine(program)
    for kind, (_, other, words) in ARCHITECTURES.items():
        if found == other != wanted:
            raise check.fail(f"{name}'s {member} is a {words} program, as in "
                             f"a -win{kind} download, not {name}'s: the name "
                             "says one download and the bytes are another")


def chain_trusted(openssl: str, certificates: list, leaf, ca: str | None,
                  crl: str | None, purpose: str, scratch: str,
                  when: "datetime.datetime | None" = None) -> bool:
    """Whether openssl verify takes the leaf's chain to a trusted root, by
    its exit status alone; at the time given, or now."""
    chain = os.path.join(scratch, "chain.pem")
    target = os.path.join(scratch, "leaf.pem")
    with open(chain, "wb") as f:
        for certificate in certificates:
            f.write(pem(certificate))
    with open(target, "wb") as f:
        f.write(pem(leaf))
    command = [openssl, "verify", "-purpose", purpose, "-untrusted", chain]
    if ca:
        command += ["-CAfile", ca]
    if crl:
        command += ["-crl_check", "-CRLfile", crl]
    if when:
        command += ["-attime", str(int(when.timestamp()))]
    command.append(target)
    return subprocess.run(command, stdin=subprocess.DEVNULL,
                          capture_output=True, check=False,
                          timeout=60).returncode == 0


def pem(certificate) -> bytes:
    body = base64.encodebytes(held(certificate)).replace(b"\n", b"")
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    return b"-----BEGIN CERTIFICATE-----\n" + b"\n".join(lines) + \
        b"\n-----END CERTIFICATE-----\n"


# The build.

def locked_folder(parent: str, prefix: str) -> tuple[str, int]:
    """A new folder below PARENT, locked while this check runs, so that a
    later check can tell it from one a dead check left."""
    folder = tempfile.mkdtemp(prefix=prefix, dir=parent)
    handle = os.open(os.path.join(folder, ".lock"), os.O_CREAT | os.O_WRONLY, 0o600)
    fcntl.flock(handle, fcntl.LOCK_EX)
    return folder, handle


def clear_dead(parent: str, prefix: str) -> None:
    """Folders that checks which were ended left half-made."""
    if not os.path.isdir(parent):
        return
    for name in os.listdir(parent):
        if not name.startswith(prefix):
            continue
        folder = os.path.join(parent, name)
        try:
            handle = os.open(os.path.join(folder, ".lock"), os.O_RDONLY)
        except OSError:
            shutil.rmtree(folder, ignore_errors=True)
            continue
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            continue
        finally:
            os.close(handle)
        shutil.rmtree(folder, ignore_errors=True)


def move_into_place(staging: str, lock: int, target: str) -> None:
    """Marks a folder whole and moves it where the next check finds it;
    where another check got there first, that one's stays."""
    open(os.path.join(staging, "complete"), "w").close()
    os.close(lock)
    try:
        os.rename(staging, target)
    except OSError:
        pass


def own_folder(path: str, what: str) -> None:
    """A folder of the caller's own, which nobody else may write to."""
    info = os.stat(path)
    if info.st_uid != os.geteuid() or info.st_mode & 0o022:
        raise cannot(f"{what} {shown(path)} belongs to another user or "
                     "others may write to it: name a folder of your own "
                     "with --work")


def packaging_env(osslsigncode: str, **more: str) -> dict[str, str]:
    """The commit's packaging runs with the system's own tools and nothing
    of the caller's environment, but how many jobs it may run at once,
    which changes nothing of its bytes; the osslsigncode that verifies is
    the one that attaches."""
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
           "HOME": os.environ.get("HOME", "/root"), "LANG": "C.UTF-8",
           "ERRTEXT_OSSLSIGNCODE": osslsigncode}
    if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "").isdigit():
        env["CMAKE_BUILD_PARALLEL_LEVEL"] = os.environ["CMAKE_BUILD_PARALLEL_LEVEL"]
    env.update(more)
    return env


def package(source: str, out: str, arch: str, log: str, env: dict[str, str]) -> bool:
    with open(log, "wb") as f:
        return subprocess.run(["bash", os.path.join(source, "scripts", "package"), out, arch],
                              stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                              env=env, check=False, timeout=DEADLINE).returncode == 0


def full_disk(path: str, log: str | None = None) -> bool:
    if log and os.path.exists(log):
        with open(log, "rb") as f:
            if b"No space left on device" in f.read():
                return True
    try:
        return os.statvfs(path).f_bavail * os.statvfs(path).f_frsize < (8 << 20)
    except OSError:
        return False


def build(git: Git, full: str, arch: str, work: str, osslsigncode: str) -> str:
    """The commit's source and its packaging of one architecture, in
    WORK/FULL-ARCH, made in a folder of its own and moved into place when
    whole."""
    tree = os.path.join(work, f"{full}-{arch}")
    if os.path.isfile(os.path.join(tree, "complete")):
        own_folder(tree, "the build")
        return tree
    say("note", f"building it in {tree} ...")
    staging, lock = locked_folder(work, ".building.")
    try:
        source = os.path.join(staging, "source")
        os.mkdir(source)
        archive = os.path.join(staging, "source.tar")
        with open(archive, "wb") as f:
            made = subprocess.run([git.program, *git.settings, "-C", git.checkout,
                                   "archive", "--format=tar", full], env=git.env,
                                  stdin=subprocess.DEVNULL, stdout=f,
                                  stderr=subprocess.PIPE, check=False, timeout=600)
        if made.returncode != 0:
            raise cannot(f"git archive of {full} failed: "
                         f"{shown(made.stderr.decode(errors='replace').strip())}")
        if subprocess.run(["tar", "-x", "-C", source, "-f", archive],
                          stdin=subprocess.DEVNULL, capture_output=True,
                          check=False).returncode != 0:
            if full_disk(work):
                raise cannot(f"the disk of {work} is full: make room, or "
                             "name another --work")
            raise cannot(f"the source of {full} cannot be unpacked")
        os.unlink(archive)
        log = os.path.join(staging, "build.log")
        if not package(source, os.path.join(staging, "package"), arch, log,
                       packaging_env(osslsigncode)):
            kept = os.path.join(work, f"{full}-{arch}.build.log")
            shutil.copyfile(log, kept)
            if full_disk(work, log):
                raise cannot(f"the disk of {work} is full: make room, or "
                             "name another --work")
            raise cannot(f"the build failed (its log: {kept}); it needs "
                         "Debian's cmake, ninja-build, python3, "
                         "g++-mingw-w64-i686 and g++-mingw-w64-x86-64")
        move_into_place(staging, lock, tree)
        lock = -1
    except OSError as e:
        if e.errno == errno.ENOSPC:
            raise cannot(f"the disk of {work} is full: make room, or name "
                         "another --work")
        raise cannot(f"{work} cannot be written ({e.strerror}); name another --work")
    finally:
        if lock >= 0:
            os.close(lock)
        shutil.rmtree(staging, ignore_errors=True)
    if not os.path.isfile(os.path.join(tree, "complete")):
        raise cannot(f"{tree} is not a build of {full} for {arch}: remove it")
    return tree


def signed_packaging(tree: str, name: str, signatures: str, key: str,
                     osslsigncode: str) -> str:
    """The build's zip NAME made again with the download's signatures put
    on its programs, by the commit's own recipe for a download's zip
    (stage, sign, zip), from the build's files in the zip's order; kept by
    the signatures' digest for the next check of the same ones, at most
    KEPT_SIGNED of them.  The programs are the build's: nothing is
    compiled again."""
    parent = os.path.join(tree, "signed")
    os.makedirs(parent, exist_ok=True)
    clear_dead(parent, ".packaging.")
    signed = os.path.join(parent, key)
    if os.path.isfile(os.path.join(signed, "complete")):
        os.utime(signed)
        return signed
    say("note", "packaging the build with the download's signatures ...")
    source = os.path.join(tree, "source")
    env = packaging_env(osslsigncode, ERRTEXT_SIGNATURES=signatures)
    staging, lock = locked_folder(parent, ".packaging.")
    try:
        members = os.path.join(staging, "members")
        os.mkdir(members)
        os.mkdir(os.path.join(staging, "package"))
        files = []
        built = Zip(read(os.path.join(tree, "package", name)))
        for member in built.members:
            path = os.path.join(members, os.path.basename(member.name))
            with open(path, "wb") as f:
                f.write(built.body(member, member.size, Check()))
            files.append(path)
        log = os.path.join(staging, "package.log")
        with open(log, "wb") as f:
            epoch = subprocess.run(
                [PYTHON, os.path.join(source, "cmake", "source-date.py"), source],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=f, env=env,
                check=False, timeout=DEADLINE)
            made = epoch.returncode == 0 and subprocess.run(
                ["cmake", "-D", f"PYTHON={PYTHON}",
                 "-D", f"STAGE={os.path.join(staging, 'stage')}",
                 "-D", f"ZIP={os.path.join(staging, 'package', name)}",
                 "-D", f"EPOCH={epoch.stdout.decode().strip()}",
                 "-D", "FILES=" + ";".join(files),
                 "-P", os.path.join(source, "cmake", "download-zip.cmake")],
                stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                env=env, check=False, timeout=DEADLINE).returncode == 0
        if not made:
            kept = os.path.join(parent, f"{key}.package.log")
            shutil.copyfile(log, kept)
            if full_disk(parent, log):
                raise cannot(f"the disk of {parent} is full: make room")
            raise cannot("the packaging with the download's signatures failed "
                         f"(its log: {kept})")
        move_into_place(staging, lock, signed)
        lock = -1
    except OSError as e:
        if e.errno == errno.ENOSPC:
            raise cannot(f"the disk of {parent} is full: make room")
        raise
    finally:
        if lock >= 0:
            os.close(lock)
        shutil.rmtree(staging, ignore_errors=True)
    kept = sorted((os.path.getmtime(os.path.join(parent, n)), n)
                  for n in os.listdir(parent)
                  if not n.startswith(".") and os.path.isdir(os.path.join(parent, n)))
    for _, old in kept[:-KEPT_SIGNED]:
        if old != key:
            shutil.rmtree(os.path.join(parent, old), ignore_errors=True)
    return signed


# The check.

def check_download(argv: list[str], check: Check) -> None:
    given = options(argv)
    git_program = tool("git", "git")
    osslsigncode = tool("osslsigncode", "osslsigncode")
    openssl = tool("openssl", "openssl")
    tool("cmake", "cmake")

    path = given["zip"]
    if not os.path.isfile(path) or not os.access(path, os.R_OK):
        raise cannot(f"{shown(path)}: no such file; name the downloaded zip")
    # The name as the user gave it, not as a link's target has it.
    name = os.path.basename(path)
    check.name = shown(name)
    sums = given["sums"]
    if sums is not None and (not os.path.isfile(sums) or not os.access(sums, os.R_OK)):
        raise cannot(f"{shown(sums)}: no such file; name the downloaded .sha256 file")
    sums = sums or path + ".sha256"
    digest = None
    sums_name = shown(os.path.basename(sums))
    if os.path.isfile(sums):
        digest, name = checksum_file(sums, name, check)
        check.name = name
    elif not DOWNLOAD_NAME.fullmatch(name):
        raise cannot(f"{shown(name)} is not the name of an errtext download: "
                     "name its .sha256 file, or give it the name it was "
                     "published under (errtext-<version>-win32.zip, "
                     "-win64.zip, -conformance-win32.zip or -conformance-win64.zip)")

    checkout = os.path.dirname(os.path.dirname(os.path.realpath(sys.argv[0])))
    git = Git(git_program, checkout)
    probe = git.run("rev-parse", "--git-dir", text=True)
    if probe.returncode != 0:
        first = (probe.stderr.strip().splitlines() or [""])[0]
        raise cannot(f"this is not a git checkout (or git refuses it: "
                     f"{shown(first)}); run it in a clone of errtext")
    rev = given["commit"] or "HEAD"
    resolved = git.run("rev-parse", "--verify", "--quiet", "--end-of-options",
                       f"{rev}^{{commit}}", text=True)
    full = resolved.stdout.strip()
    if resolved.returncode != 0 or not re.fullmatch(r"[0-9a-f]{40}", full):
        raise cannot(f"{shown(rev)} is not a commit here: name a commit or "
                     "tag, or fetch it")
    # The name before a suffix (~0, ^0, ^{commit}, @{...}, :path) is what
    # git resolves first, so the rule holds for it.
    stem = re.split(r"[~^:]|@\{", rev, maxsplit=1)[0]
    if re.fullmatch(r"[0-9A-Fa-f]{4,40}", stem):
        named = git.run("rev-parse", "--verify", "--quiet", "--end-of-options",
                        stem, text=True).stdout.strip()
        if not named.startswith(stem.lower()):
            raise cannot(f"{shown(stem)} names {named[:12] or 'more than one object'}, "
                         "which does not begin with it: a tag or branch is named "
                         "like a commit; name the commit in full, or the tag as "
                         f"refs/tags/{shown(stem)}")
    check.commit_name = f"commit {full[:12]}"
    described = git.run("describe", "--tags", "--always", full, text=True)
    describe = described.stdout.strip() if described.returncode == 0 else full[:12]
    say("note", f"checking {name} against commit {full} ({shown(describe)})")
    status = git.run("status", "--porcelain", "--untracked-files=no", text=True)
    if status.stdout.strip():
        say("note", "this checkout has uncommitted changes: they are not part of the check")

    work = os.path.realpath(given["work"] or os.path.join(checkout, "build", "check-download"))
    if not SAFE_PATH.fullmatch(work):
        raise cannot(f"the work folder {shown(work)} has characters that the "
                     "build cannot take (only letters, digits and ._/+@=,~- "
                     "may be in its path): name another --work")
    try:
        os.makedirs(work, mode=0o755, exist_ok=True)
    except OSError as e:
        raise cannot(f"{shown(work)} cannot be made ({e.strerror}); name another --work")
    own_folder(work, "the work folder")
    clear_dead(work, ".building.")
    # The download's own architecture alone, as its name says.
    tree = build(git, full, architecture(name)[0], work, osslsigncode)
    made = os.path.join(tree, "package", name)
    if not os.path.isfile(made):
        raise check.fail(f"{check.commit_name} makes no download named {name}")

    # Much larger than the build's zip and its programs' signatures, it is
    # not the build's, and is not read, nor hashed.
    size = os.stat(path).st_size
    built_size = os.stat(made).st_size
    most = min(MOST_BYTES, built_size + 4 * SIGNATURE_MARGIN)
    if size > most:
        raise check.fail(f"{name} is {size} bytes, the build's zip {built_size}")
    data = read(path, most)
    if len(data) > most:
        raise check.fail(f"{name} holds more than {most} bytes, though its "
                         f"size said {size}, the build's zip {built_size}: "
                         "it grew while it was read")
    if digest is not None:
        if hashlib.sha256(data).hexdigest() != digest:
            raise check.fail(f"{sums_name}: the checksum does not match the download")
        say("ok", f"{sums_name}: the checksum matches")
    else:
        say("warn", f"no checksum file beside {name}: only the comparison with "
            "the build vouches for it")
    build_zip = read(made)
    if data == build_zip:
        first = next(m.name for m in Zip(build_zip).members if m.name.endswith(".exe"))
        if given["require_signature"]:
            raise check.fail(f"{first} is unsigned, and a signature is required")
        say("warn", f"{first}: unsigned, so nothing says who made it "
            "(--require-signature fails it)")
        say("ok", f"{name}: byte for byte the build's zip")
        raise Verdict(0, [f"PASS  {name} is what {check.commit_name} makes"])
    for other in sorted(os.listdir(os.path.join(tree, "package"))):
        if other != name and other.endswith(".zip") and \
                read(os.path.join(tree, "package", other)) == data:
            raise check.fail(f"{name} is the build's {other}, byte for byte, "
                             f"not its {name}")

    archive = Zip(data)
    built = Zip(build_zip)
    if archive.end < 0:
        raise check.fail(f"{name} cannot be read as a zip: it has no end record")
    if archive.count > MOST_ENTRIES:
        raise check.fail(f"{name}'s directory has {archive.count} entries, "
                         f"the build's zip {len(built.members)}")
    if archive.members is None:
        raise check.fail(f"{name} cannot be read as a zip: its central "
                         "directory is not where its end says")
    for member in archive.members:
        if not member.raw_name:
            raise check.fail(f"{name} holds a member with an empty name")
        if len(member.raw_name) > 255:
            raise check.fail(f"{name} holds a member with a name of "
                             f"{len(member.raw_name)} bytes, which the build does not")
        if member.flags & 1:
            raise check.fail(f"{name} holds an encrypted member, which the build never does")
    wanted = sorted(m.name for m in built.members)
    for member in archive.members:
        text = member.name
        if text.startswith(("/", "\\")) or re.match(r"[A-Za-z]:", text):
            raise check.fail(f"{name} holds a member with an absolute name: {shown(text)}")
        if ".." in re.split(r"[/\\]", text):
            raise check.fail(f"{name} holds a member whose name climbs out of "
                             f"its folder: {shown(text)}")
        if text not in wanted:
            raise check.fail(f"{name} holds a member the build does not: {shown(text)}")
    names = [m.name for m in archive.members]
    for text in sorted(names):
        if names.count(text) > 1:
            raise check.fail(f"{name} holds {text} more than once")
    theirs = {m.name: m for m in archive.members}
    ours = {m.name: m for m in built.members}
    limit = {}
    for member in wanted:
        if member not in theirs:
            raise check.fail(f"{name} lacks {member}, which the build has")
        if not theirs[member].plain_file():
            raise check.fail(f"{name} holds {member} as a link or other special "
                             "entry, not a plain file")
        margin = SIGNATURE_MARGIN if member.endswith(".exe") else 0
        if theirs[member].size > ours[member].size + margin:
            raise check.fail(f"{name}'s {member} declares {theirs[member].size} "
                             f"bytes, the build's {ours[member].size}")
        limit[member] = ours[member].size + margin
    say("ok", f"{name} holds exactly the build's files: {' '.join(wanted)}")

    scratch = tempfile.mkdtemp(prefix="check.", dir=work)
    try:
        signatures = os.path.join(scratch, "signatures", name[:-4])
        os.makedirs(signatures)
        programs = {}
        for member in (m for m in wanted if m.endswith(".exe")):
            program = archive.body(theirs[member], limit[member], check)
            programs[member] = program
            another_download(program, member, name, check)
            found = signature_of(program, member, check)
            if found is None:
                if given["require_signature"]:
                    raise check.fail(f"{member} is unsigned, and a signature is required")
                raise check.fail(f"{member} is unsigned, so {name} had to be the "
                                 "build's zip, byte for byte, and is not: "
                                 f"{explain(data, build_zip, 'the build' + chr(39) + 's zip')}")
            der, fields = found
            verify_signature(member, program, der, fields, given, osslsigncode,
                             openssl, scratch, check)
            # What the packaging attaches is what the same osslsigncode
            # extracts: versions differ in what they write and take.
            extracted = subprocess.run(
                [osslsigncode, "extract-signature", "-in",
                 os.path.join(scratch, "program.exe"), "-out",
                 os.path.join(signatures, member + ".sig")],
                stdin=subprocess.DEVNULL, capture_output=True, check=False,
                timeout=120)
            if extracted.returncode != 0:
                raise check.fail(f"{member} has a certificate table that holds no "
                                 "signature osslsigncode can read")
        key = hashlib.sha256(name.encode() + b"".join(
            hashlib.sha256(read(os.path.join(signatures, n))).digest()
            for n in sorted(os.listdir(signatures)))).hexdigest()
        signed = signed_packaging(tree, name, os.path.join(scratch, "signatures"),
                                  key, osslsigncode)
        remade = read(os.path.join(signed, "package", name))
        if data != remade:
            for member, program in programs.items():
                again = build_member_bytes(os.path.join(signed, "package", name), member)
                if program != again:
                    raise check.fail(f"{member} differs from the build's program with "
                                     "the download's signature put on it: "
                                     f"{explain_program(program, again)}")
            raise check.fail(f"{name} differs from the build's zip with the "
                             "download's signatures: "
                             f"{explain(data, remade, 'the build' + chr(39) + 's zip')}")
        say("ok", f"{name}: byte for byte the build's zip, with the download's "
            "signatures on its programs")
        raise Verdict(0, [f"PASS  {name} is what {check.commit_name} makes"])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def verify_signature(member: str, program: bytes, der: bytes, fields: tuple,
                     given: dict, osslsigncode: str, openssl: str,
                     scratch: str, check: Check) -> None:
    try:
        signature = Signature(der, program, fields)
    except (ValueError, TypeError, KeyError, IndexError, AttributeError):
        raise check.fail(f"{member} carries a signature whose structure is not "
                         "Authenticode's")
    if not signature.digest_matches:
        raise check.fail(f"{member}: the signature does not verify: the program "
                         "was changed after it was signed")
    if signature.count != 1:
        raise check.fail(f"{member} carries {signature.count} signatures, one "
                         "nested in another; the packaging puts one")
    if signature.certificate is None:
        raise check.fail(f"{member}: the signature does not hold its signer's certificate")
    subject = signature.subject()
    signer = given["signer"]
    if signer and signature.thumbprint() != signer:
        raise check.fail(f"{member}: signed by {subject}, thumbprint "
                         f"{signature.thumbprint()}, not by {signer} as required")
    foreign = foreign_part(signature, openssl, scratch)
    if foreign:
        raise check.fail(f"{member}: {foreign}")
    program_path = os.path.join(scratch, "program.exe")
    with open(program_path, "wb") as f:
        f.write(program)
    trust = []
    if given["ca"]:
        trust += ["-CAfile", given["ca"], "-TSA-CAfile", given["ca"]]
    help_text = subprocess.run([osslsigncode, "-h"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True,
                               errors="replace", check=False,
                               stdin=subprocess.DEVNULL, timeout=60).stdout
    # osslsigncode 2.6 and later fetch the CRLs a certificate names unless
    # told not to; revocation is checked only against a CRL the user names.
    if given["crl"]:
        trust += ["-CRLfile", given["crl"], "-TSA-CRLfile", given["crl"]]
        if "-ignore-cdp" in help_text:
            trust.append("-ignore-cdp")
    elif "-ignore-crl" in help_text:
        trust.append("-ignore-crl")
    stamp, stamp_problem = verified_time(signature, given["ca"], openssl, scratch)
    verified = subprocess.run([osslsigncode, "verify", *trust, "-in", program_path],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              check=False, timeout=120)
    if verified.returncode != 0:
        raise check.fail(f"{member}: " + why_unverified(
            signature, stamp, stamp_problem, given, openssl, scratch))
    if stamp_problem:
        raise check.fail(f"{member}: its timestamp does not verify: {stamp_problem}")
    when = f"timestamped {stamp:%Y-%m-%d %H:%M:%S} UTC" if stamp else "not timestamped"
    required = f", thumbprint {signer} as required" if signer else ""
    say("ok", f"{member}: signed by {subject}{required}, {when}; the signature verifies")
    if not given["crl"]:
        say("note", f"{member}: whether its certificate was revoked is not "
            "checked here (--crl FILE checks it against a CRL)")


def why_unverified(signature: Signature, stamp: "datetime.datetime | None",
                   stamp_problem: str | None, given: dict, openssl: str,
                   scratch: str) -> str:
    """Why osslsigncode found that the signature does not verify, from
    the signature and openssl verify's exit status: the certificate's
    time at the timestamp's time, or now where no timestamp verifies; the
    timestamp; the signer's root; the CRL."""
    validity = signature.certificate["tbs_certificate"]["validity"]
    begins = aware(validity["not_before"].native)
    ends = aware(validity["not_after"].native)
    if begins is None or ends is None:
        return ("the signature does not verify: its signer's certificate "
                "gives its validity with no time zone")
    when = stamp or datetime.datetime.now(datetime.timezone.utc)
    if stamp:
        at = f"at its timestamp's time, {stamp:%Y-%m-%d %H:%M:%S} UTC"
    elif signature.tokens:
        at = "now, as its timestamp does not verify"
    else:
        at = "now, as it has no timestamp"
    if when > ends:
        return (f"the signature does not verify: its signer's certificate "
                f"had expired {at} (it was valid until {ends:%Y-%m-%d %H:%M:%S} UTC)")
    if when < begins:
        return (f"the signature does not verify: its signer's certificate "
                f"was not yet valid {at} (it is valid from "
                f"{begins:%Y-%m-%d %H:%M:%S} UTC)")
    if stamp_problem:
        return f"its timestamp does not verify: {stamp_problem}"
    if not chain_trusted(openssl, signature.certificates, signature.certificate,
                         given["ca"], None, "any", scratch, when):
        return (f"the signature does not verify: {signature.subject()}'s root "
                "is not trusted here (--ca FILE names roots to trust)")
    if given["crl"] and not chain_trusted(openssl, signature.certificates,
                                          signature.certificate, given["ca"],
                                          given["crl"], "any", scratch, when):
        return ("the signature does not verify: the certificate is revoked, "
                "or the CRL is not its issuer's")
    return "the signature does not verify"


def aware(when) -> "datetime.datetime | None":
    """A time a certificate or a timestamp gives, or None where it names
    no time zone, as DER's times always do: a time without one cannot be
    compared."""
    if not isinstance(when, datetime.datetime) or when.tzinfo is None:
        return None
    return when


def foreign_part(signature: Signature, openssl: str, scratch: str) -> str | None:
    """What the signature carries that the packaging never puts in one,
    in words, or None.  osslsigncode signs with one RFC 3161 timestamp as
    the only unsigned attribute, no CRL, and the certificates of the
    signer's chain and the timestamp authority's alone.  None of that is
    signed, so anyone may add to a genuine signature without its key, and
    the build with the download's own signatures put on carries it too:
    the comparison says nothing of it."""
    for attribute in signature.unsigned:
        kind = attribute["type"].dotted
        if kind == COUNTERSIGNATURE:
            return ("its signature carries a countersignature (a timestamp "
                    "of the older kind), which the packaging does not write")
        if kind != RFC3161_TIMESTAMP:
            return (f"its signature carries an unsigned attribute {kind} of "
                    f"{len(attribute.contents)} bytes, which the packaging does "
                    "not write")
    if len(signature.tokens) > 1:
        return (f"its signature carries {len(signature.tokens)} timestamps; "
                "the packaging writes one")
    parts = [("its signature", signature.signed)]
    if signature.token is not None:
        parts.append(("its timestamp", signature.token))
    for what, signed in parts:
        crls = present(signed["crls"])
        if crls:
            return (f"{what} carries {len(crls)} CRL{'s' if len(crls) > 1 else ''}, "
                    "which the packaging does not write")
        others = [c for c in present(signed["certificates"]) if c.name != "certificate"]
        if others:
            return (f"{what} carries a certificate of another kind than "
                    f"X.509's ({others[0].name}), which the packaging does not write")
    if signature.token is not None:
        signers = signature.token["signer_infos"]
        if len(signers) != 1:
            return (f"its timestamp has {len(signers)} signers; a timestamp "
                    "authority's has one")
        for attribute in present(signers[0]["unsigned_attrs"]):
            return (f"its timestamp's signer carries an unsigned attribute "
                    f"{attribute['type'].dotted} of {len(attribute.contents)} "
                    "bytes, which a timestamp authority does not write")
    pool = signature.pool()
    if len(pool) > MOST_CERTIFICATES:
        return (f"its signature and its timestamp carry {len(pool)} "
                "certificates, more than a signer's and a timestamp "
                "authority's chains hold")
    chains = chain(signature.certificate, pool, openssl, scratch)
    if signature.authority is not None:
        chains += chain(signature.authority, pool, openssl, scratch)
    for certificate in pool:
        if not any(held(certificate) == held(c) for c in chains):
            return ("its signature carries a certificate outside its signer's "
                    "and its timestamp authority's chains: "
                    f"{name_of(certificate.subject)}")
    return None


def chain(leaf, pool: list, openssl: str, scratch: str) -> list:
    """The leaf and the certificates of POOL that issued it or its
    issuers, each one's key checked to have signed the one below it: a
    certificate that merely bears an issuer's name is not of the chain."""
    found = [leaf]
    for child in found:
        for parent in pool:
            if any(held(parent) == held(c) for c in found):
                continue
            if parent.subject == child.issuer and issued(openssl, parent, child, scratch):
                found.append(parent)
    return found


def issued(openssl: str, parent, child, scratch: str) -> bool:
    """Whether PARENT's key signed CHILD, by openssl verify's exit status,
    with PARENT the one certificate trusted and no time checked."""
    paths = [os.path.join(scratch, name) for name in ("parent.pem", "child.pem")]
    for path, certificate in zip(paths, (parent, child)):
        with open(path, "wb") as f:
            f.write(pem(certificate))
    return subprocess.run([openssl, "verify", "-partial_chain", "-no_check_time",
                           "-purpose", "any", "-trusted", paths[0], paths[1]],
                          stdin=subprocess.DEVNULL, capture_output=True,
                          check=False, timeout=60).returncode == 0


def verified_time(signature: Signature, ca: str | None, openssl: str,
                  scratch: str) -> "tuple[datetime.datetime | None, str | None]":
    """The time the signature's timestamp gives, once openssl ts says, by
    its exit status, that the token's signature and its authority's chain
    verify against the roots the signature's are checked against (the
    system's, or --ca's), and that it stamps this signature; or why not.
    (None, None) where there is no timestamp.  osslsigncode's verify
    passes a signature whose timestamp's signature fails, so its word is
    not taken for the timestamp."""
    if signature.token is None:
        return None, None
    gen_time = aware(signature.tst["gen_time"].native)
    if gen_time is None:
        return None, "its time names no time zone"
    if signature.authority is None:
        return None, "it does not hold its authority's certificate"
    token = os.path.join(scratch, "token.der")
    stamped = os.path.join(scratch, "stamped.bin")
    untrusted = os.path.join(scratch, "untrusted.pem")
    with open(token, "wb") as f:
        f.write(held(signature.tokens[0]))
    # What an Authenticode timestamp stamps: the signer's signature value.
    with open(stamped, "wb") as f:
        f.write(signature.signer_info["signature"].native)
    with open(untrusted, "wb") as f:
        for certificate in signature.pool():
            f.write(pem(certificate))
    # The authority's chain as it was at the time it gives, which its
    # signature vouches for: its certificate may have expired since.
    checked = subprocess.run(
        [openssl, "ts", "-verify", "-token_in", "-in", token, "-data", stamped,
         "-CAfile", ca or SYSTEM_ROOTS, "-untrusted", untrusted,
         "-attime", str(int(gen_time.timestamp()))],
        stdin=subprocess.DEVNULL, capture_output=True, check=False, timeout=60)
    if checked.returncode == 0:
        return gen_time, None
    if not chain_trusted(openssl, signature.pool(), signature.authority, ca, None,
                         "timestampsign", scratch, gen_time):
        return None, ("the timestamp authority's root is not trusted here "
                      "(--ca FILE names roots to trust), or its certificate "
                      "is not one for timestamps")
    return None, "its signature does not verify, or it stamps another signature"


def main() -> int:
    check = Check()
    try:
        check_download(sys.argv[1:], check)
    except Verdict as verdict:
        for line in verdict.lines:
            print(line, flush=True)
        return verdict.status
    except OSError as e:
        if e.errno == errno.ENOSPC:
            print("ERROR cannot check: the disk is full: make room, or name "
                  "another --work", flush=True)
        else:
            print(f"ERROR cannot check: {shown(str(e))}", flush=True)
        return 2
    except subprocess.TimeoutExpired as e:
        print(f"ERROR cannot check: {shown(str(e.cmd[0]))} did not end in time",
              flush=True)
        return 2
    except Exception as e:  # noqa: BLE001 (the last resort)
        # What a download holds that no check above foresaw ends in a
        # verdict, never a traceback: it is not what the build makes, since
        # the build's own downloads are read to the end.  Where it stopped
        # is said, for a report; the message is escaped, as it may quote
        # the download.
        where = traceback.extract_tb(e.__traceback__)[-1]
        name = check.name or "the download"
        print(f"FAIL  {name} cannot be read: the check met {type(e).__name__} "
              f"({shown(str(e), 80)}) in {os.path.basename(where.filename)} "
              f"line {where.lineno}", flush=True)
        print(f"FAIL  {name} is not what {check.commit_name} makes", flush=True)
        return 1
    return 2


if __name__ == "__main__":
    sys.exit(main())
