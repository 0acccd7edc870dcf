#!/usr/bin/env python3
"""scripts/check-download's verdicts on good, bad and hostile downloads,
and on what it cannot check.

  check_download.py --source SOURCE_DIR --work WORK_DIR \\
      --cpack cpack --cpack-config CPackConfig.cmake --openssl openssl \\
      --osslsigncode osslsigncode --git git --epoch SOURCE_DATE_EPOCH

The check runs in a checkout of its own: a git repository made in
WORK_DIR from the source's files, committed at the build's source date,
so that its commit builds the bytes that this build tree made, whether or
not the source is a clean checkout, or a checkout at all.
"""

import argparse
import concurrent.futures
import dataclasses
import datetime
import hashlib
import os
import select
import shlex
import shutil
import socket
import subprocess
import struct
import sys
import threading
import uuid
import zipfile
import zlib
from collections.abc import Callable

from asn1crypto import cms, core, pem as asn1_pem, tsp, x509

import signing
import support

RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1"


def write_checksum(archive: str, digest: str | None = None) -> str:
    if digest is None:
        with open(archive, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
    with open(archive + ".sha256", "w", encoding="ascii") as f:
        f.write(f"{digest}  {os.path.basename(archive)}\n")
    return archive


def hostile_zip(archive: str, out: str,
                edit: Callable[[list[tuple[zipfile.ZipInfo, bytes]]],
                               list[tuple[zipfile.ZipInfo, bytes]]]) -> str:
    """A copy of the zip whose entries the edit rewrites (names, modes,
    entries added or left out), with a checksum file that matches it, so
    that only the edit is wrong."""
    with zipfile.ZipFile(archive) as source:
        entries = [(info, source.read(info)) for info in source.infolist()]
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for info, data in edit(entries):
            target.writestr(info, data)
    return write_checksum(out)


def entry(name: str, data: bytes, mode: int = 0o100644) -> tuple[
        zipfile.ZipInfo, bytes]:
    info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
    info.create_system = 3  # Unix, so that the mode counts
    info.external_attr = mode << 16
    return info, data


def renamed(entries, old: str, new: str):
    return [(entry(new, data) if info.filename == old else (info, data))
            for info, data in entries]


def flip_code_byte(data: bytes) -> bytes:
    """One bit flipped in the program's code, past the headers."""
    changed = bytearray(data)
    changed[0x500] ^= 0x01
    return bytes(changed)


def raw_copy(archive: str, out: str, change: Callable[[bytes], bytes]) -> str:
    """A copy of the zip's bytes as the change makes them, with a
    checksum file that matches it."""
    with open(archive, "rb") as f:
        data = change(f.read())
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "wb") as f:
        f.write(data)
    return write_checksum(out)


END = b"PK\x05\x06"
CENTRAL = b"PK\x01\x02"


def central_entries(data: bytes) -> list[tuple[int, str, int]]:
    """Each central directory entry's offset, name and local header
    offset."""
    end = data.rindex(END)
    count, _, start = struct.unpack_from("<HII", data, end + 10)
    entries, at = [], start
    for _ in range(count):
        names, extras, comments = struct.unpack_from("<HHH", data, at + 28)
        local, = struct.unpack_from("<I", data, at + 42)
        entries.append((at, data[at + 46:at + 46 + names].decode(), local))
        at += 46 + names + extras + comments
    return entries


def with_comment(data: bytes) -> bytes:
    end = data.rindex(END)
    comment = b"a comment"
    return data[:end + 20] + struct.pack("<H", len(comment)) + comment


def hidden_local_entry(data: bytes) -> bytes:
    """A local entry between the members and the central directory, which
    the directory never names: 7-Zip unpacks it all the same."""
    end = data.rindex(END)
    start, = struct.unpack_from("<I", data, end + 16)
    body = b"@echo off\r\n"
    name = b"setup.bat"
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0,
                        zlib.crc32(body), len(body), len(body), len(name),
                        0) + name + body
    moved = data[:end + 16] + struct.pack("<I", start + len(local)) + \
        data[end + 20:]
    return moved[:start] + local + moved[start:]


def patched(data: bytes, member: str, field: int, fmt: str,
            value: Callable[[int], int]) -> bytes:
    """The member's central directory entry and local header with one
    field changed, given by its offset in the central entry; the local
    header has it 2 bytes earlier (the flags at 8 and 6, the size at 24
    and 22)."""
    changed = bytearray(data)
    for at, name, local in central_entries(data):
        if name == member:
            old, = struct.unpack_from(fmt, data, at + field)
            struct.pack_into(fmt, changed, at + field, value(old))
            old, = struct.unpack_from(fmt, data, local + field - 2)
            struct.pack_into(fmt, changed, local + field - 2, value(old))
    return bytes(changed)


def inflating(archive: str, out: str, member: str, size: int) -> str:
    """The zip with the member replaced by zeros that inflate to the size
    given, declared in its headers as the build's own size."""
    with zipfile.ZipFile(archive) as source:
        entries = [(info, source.read(info)) for info in source.infolist()]
    os.makedirs(os.path.dirname(out), exist_ok=True)
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = bytes(1 << 20)
    stream = b"".join(packer.compress(chunk) for _ in range(size >> 20))
    stream += packer.flush()
    crc = 0
    for _ in range(size >> 20):
        crc = zlib.crc32(chunk, crc)
    locals_, central = b"", b""
    for info, data in entries:
        name = info.filename.encode()
        if info.filename == member:
            body, method, true_crc, declared = stream, 8, crc, len(data)
        else:
            body, method = zlib.compress(data)[2:-4], 8
            true_crc, declared = zlib.crc32(data), len(data)
        header = struct.pack("<HHHHHIIIHH", 20, 0, method, 0, 0x21, true_crc,
                             len(body), declared, len(name), 0)
        central += struct.pack("<IH", 0x02014B50, 20) + header + \
            struct.pack("<HHHII", 0, 0, 0, 0, len(locals_)) + name
        locals_ += struct.pack("<I", 0x04034B50) + header + name + body
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries),
                      len(entries), len(central), len(locals_), 0)
    with open(out, "wb") as f:
        f.write(locals_ + central + end)
    return write_checksum(out)


def zip64_copy(archive: str, out: str) -> str:
    """The zip's members again, each with zip64 sizes, which the build
    never writes."""
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with zipfile.ZipFile(archive) as source, \
            zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            data = source.read(info)
            copy = zipfile.ZipInfo(info.filename, info.date_time)
            copy.create_system = info.create_system
            copy.external_attr = info.external_attr
            copy.compress_type = zipfile.ZIP_DEFLATED
            with target.open(copy, "w", force_zip64=True) as member:
                member.write(data)
    return write_checksum(out)


def pe_fields(data: bytes) -> tuple[int, int]:
    """The offsets of a program's PE checksum field and of its
    certificate table's entry in the data directory."""
    pe, = struct.unpack_from("<I", data, 0x3C)
    magic, = struct.unpack_from("<H", data, pe + 24)
    directory = pe + 24 + (112 if magic == 0x20B else 96)
    return pe + 88, directory + 32


def padded_certificate_table(data: bytes) -> bytes:
    """256 bytes more in the certificate table, which the signature's
    digest leaves out."""
    _, entry = pe_fields(data)
    offset, size = struct.unpack_from("<II", data, entry)
    changed = bytearray(data + bytes(256))
    struct.pack_into("<II", changed, entry, offset, size + 256)
    # The table's one WIN_CERTIFICATE, its length too.
    struct.pack_into("<I", changed, offset, size + 256)
    return bytes(changed)


def changed_checksum(data: bytes) -> bytes:
    field, _ = pe_fields(data)
    changed = bytearray(data)
    changed[field] ^= 0x01
    return bytes(changed)


def few_directory_entries(data: bytes) -> bytes:
    """NumberOfRvaAndSizes 4 in the program's PE header: its data
    directory ends before the certificate table's entry, the fifth."""
    _, entry = pe_fields(data)
    changed = bytearray(data)
    struct.pack_into("<I", changed, entry - 32 - 4, 4)
    return bytes(changed)


def cut_local_header(data: bytes) -> bytes:
    """errtext.exe's central entry pointed at a local header's signature
    that the zip's comment holds, 10 bytes before the end of the file: a
    local header cut short."""
    end = data.rindex(END)
    comment = b"PK\x03\x04" + bytes(6)
    changed = bytearray(data[:end + 20] + struct.pack("<H", len(comment)) + comment)
    for at, name, _ in central_entries(data):
        if name == "errtext.exe":
            struct.pack_into("<I", changed, at + 42, end + 22)
    return bytes(changed)


def signature_der(program: bytes) -> bytes:
    """The PKCS#7 that the program's certificate table holds."""
    _, entry = pe_fields(program)
    offset, _ = struct.unpack_from("<II", program, entry)
    length, = struct.unpack_from("<I", program, offset)
    der = program[offset + 8:offset + length]
    # Cut where its length says, not where asn1crypto's dump ends.
    head, size = 2, der[1]
    if size & 0x80:
        head = 2 + (size & 0x7F)
        size = int.from_bytes(der[2:head], "big")
    return der[:head + size]


def with_signature(program: bytes, der: bytes) -> bytes:
    """The program with DER in its certificate table, in place of the
    signature there, as osslsigncode lays one out."""
    _, entry = pe_fields(program)
    offset, _ = struct.unpack_from("<II", program, entry)
    padded = der + bytes(-len(der) % 8)
    table = struct.pack("<IHH", 8 + len(padded), 0x0200, 2) + padded
    changed = bytearray(program[:offset] + table)
    struct.pack_into("<II", changed, entry, offset, len(table))
    return bytes(changed)


def tlv(tag: int, body: bytes) -> bytes:
    """A DER value of the tag given and BODY."""
    size = len(body)
    if size < 128:
        return bytes([tag, size]) + body
    count = (size.bit_length() + 7) // 8
    return bytes([tag, 0x80 | count]) + size.to_bytes(count, "big") + body


def parts(der: bytes) -> list[bytes]:
    """The values that a constructed DER value holds, each with its
    header, as bytes."""
    def extent(at: int) -> tuple[int, int]:
        length = der[at + 1]
        if length < 0x80:
            return at + 2, length
        count = length & 0x7F
        return at + 2 + count, int.from_bytes(der[at + 2:at + 2 + count], "big")
    start, size = extent(0)
    found, at = [], start
    while at < start + size:
        body, length = extent(at)
        found.append(der[at:body + length])
        at = body + length
    return found


class Pkcs7:
    """A signature as bytes, to be changed where it does not sign and put
    together again, every other byte as it was: its certificates, its
    CRLs and its signer's unsigned attributes.  asn1crypto re-encodes a
    whole value once a length ends in the byte 0x80, which a time with no
    time zone cannot survive."""

    def __init__(self, der: bytes):
        self.content_type, explicit = parts(der)
        fields = parts(parts(explicit)[0])
        self.head, middle, signer_infos = fields[:3], fields[3:-1], fields[-1]
        self.certificates = next((parts(f) for f in middle if f[0] == 0xA0), [])
        self.crls = next((parts(f) for f in middle if f[0] == 0xA1), [])
        signer = parts(parts(signer_infos)[0])
        self.unsigned = parts(signer[-1]) if signer[-1][0] == 0xA1 else []
        self.signer = signer[:-1] if self.unsigned else signer
        self.signature_value = cms.ContentInfo.load(der)["content"][
            "signer_infos"][0]["signature"].native

    def dump(self) -> bytes:
        unsigned = [tlv(0xA1, b"".join(sorted(self.unsigned)))] if self.unsigned else []
        signer = tlv(0x30, b"".join(self.signer + unsigned))
        middle = [tlv(tag, b"".join(sorted(values)))
                  for tag, values in ((0xA0, self.certificates), (0xA1, self.crls))
                  if values]
        signed = tlv(0x30, b"".join(self.head + middle + [tlv(0x31, signer)]))
        return tlv(0x30, self.content_type + tlv(0xA0, signed))


def pem_der(path: str) -> bytes:
    with open(path, "rb") as f:
        return asn1_pem.unarmor(f.read())[2]


def made_up_token(signature: Pkcs7, when: datetime.datetime,
                  authority: x509.Name) -> bytes:
    """An RFC 3161 timestamp attribute of the signature, at the time
    given, that no authority made: its signature is empty, and it holds no
    certificate."""
    tst = tsp.TSTInfo({
        "version": "v1", "policy": "1.2.3.4.1",
        "message_imprint": {
            "hash_algorithm": {"algorithm": "sha256"},
            "hashed_message": hashlib.sha256(signature.signature_value).digest()},
        "serial_number": 1, "gen_time": when})
    signer = cms.SignerInfo({
        "version": "v1",
        "sid": cms.SignerIdentifier(name="issuer_and_serial_number", value={
            "issuer": authority, "serial_number": 1}),
        "digest_algorithm": {"algorithm": "sha256"},
        "signature_algorithm": {"algorithm": "rsassa_pkcs1v15"},
        "signature": b""})
    token = cms.ContentInfo({"content_type": "signed_data", "content": cms.SignedData({
        "version": "v3", "digest_algorithms": [{"algorithm": "sha256"}],
        "encap_content_info": {"content_type": "tst_info",
                               "content": core.ParsableOctetString(tst.dump())},
        "signer_infos": [signer]})})
    return cms.CMSAttribute({"type": RFC3161_TIMESTAMP, "values": [token]}).dump()


def countersignature(signature: Pkcs7, when: bytes) -> bytes:
    """A countersignature attribute, the older kind of timestamp, whose
    signing time is the DER time given; its signature is empty."""
    sid = parts(tlv(0x30, b"".join(signature.signer)))[1]
    signing_time = tlv(0x30, bytes.fromhex("06092a864886f70d010905") + tlv(0x31, when))
    signer = tlv(0x30, b"".join([
        bytes.fromhex("020101"), sid,
        cms.DigestAlgorithm({"algorithm": "sha256"}).dump(),
        tlv(0xA0, signing_time),
        cms.SignedDigestAlgorithm({"algorithm": "rsassa_pkcs1v15"}).dump(),
        bytes.fromhex("0400")]))
    return tlv(0x30, bytes.fromhex("06092a864886f70d010906") + tlv(0x31, signer))


def nested_name(depth: int) -> bytes:
    """A name whose one value is a SEQUENCE nested DEPTH deep."""
    value = b"\x05\x00"
    for _ in range(depth):
        value = tlv(0x30, value)
    return tlv(0x30, tlv(0x31, tlv(0x30, b"\x06\x03\x2a\x03\x04" + value)))


def deep_signer_name(signature: Pkcs7) -> None:
    """The signer's certificate with a subject nested 1,000 deep; its
    issuer and serial number, which the signature names it by, kept."""
    for index, certificate in enumerate(signature.certificates):
        if "codesign" not in x509.Certificate.load(certificate).subject.human_friendly:
            continue
        tbs, *rest = parts(certificate)
        fields = parts(tbs)
        subject = 5 if fields[0][0] == 0xA0 else 4
        fields[subject] = nested_name(1000)
        signature.certificates[index] = tlv(0x30, tlv(0x30, b"".join(fields)) +
                                            b"".join(rest))


class Listener:
    """A port on 127.0.0.1 that takes connections, counts them and closes
    each at once: where a certificate's CRL is, for a check that must
    contact nothing."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.connections = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self) -> None:
        while not self.stopping.is_set():
            ready, _, _ = select.select([self.server], [], [], 0.2)
            if ready:
                connection, _ = self.server.accept()
                self.connections += 1
                connection.close()

    def stop(self) -> None:
        self.stopping.set()
        self.thread.join()
        self.server.close()


# Debian's roots, which osslsigncode reads by this path whatever
# SSL_CERT_FILE says.
TRUST_STORE = "/etc/ssl/certs/ca-certificates.crt"


def trusting(roots: str, command: list[str]) -> list[str]:
    """The command run with ROOTS as the system's roots: bind-mounted over
    Debian's store in a mount namespace of the command's own, so that the
    machine's store is not changed."""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            f'mount --bind "$0" {TRUST_STORE} && exec "$@"', roots, *command]


@dataclasses.dataclass
class Row:
    what: str
    args: list[str]
    status: int
    wants: list[str]
    env: dict[str, str] | None = None
    # Paths that the run must not have made.
    untouched: list[str] = dataclasses.field(default_factory=list)
    # Run on a terminal of its own, as a user runs it.
    terminal: bool = False
    # What must not appear in its output.
    unwanted: list[str] = dataclasses.field(default_factory=list)
    # Its own work directory, where the commit is built anew.
    work: str | None = None
    # The script by another path.
    script: str | None = None
    # The umask it runs under (-1: the caller's).
    umask: int = -1
    # Roots that stand for the system's in its run (see trusting()).
    trusting: str | None = None
    # A listener that must take no connection during its run.
    listener: Listener | None = None


def change_one_byte(tree: str) -> None:
    """One byte of the program's source changed, in the usage lines that
    every program prints: a colon for a semicolon."""
    path = os.path.join(tree, "src", "usage.h")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    changed = text.replace('L"Usage: "', 'L"Usage; "', 1)
    if changed == text:
        raise SystemExit(f"{path} no longer holds the usage lines' first word")
    with open(path, "w", encoding="utf-8") as f:
        f.write(changed)


def changed_source_build(source_files_dir: str, work: str, epoch: str,
                         name: str, env: dict[str, str]) -> str:
    """The same commit with one byte of the usage text changed, built,
    packaged and signed by the packaging command, as the real one is;
    returns its download of the given name."""
    copy = os.path.join(work, "changed-source")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(source_files_dir, copy,
                    ignore=shutil.ignore_patterns("build", ".git"))
    change_one_byte(copy)
    out = os.path.join(work, "changed-package")
    # That download's architecture alone.
    arch = next(a.gnu for a in support.ARCHITECTURES
                if name.endswith(f"-{a.download}.zip"))
    support.checked(["bash", os.path.join(copy, "scripts", "package"), out, arch],
                    env=dict(os.environ, SOURCE_DATE_EPOCH=epoch, **env))
    return write_checksum(os.path.join(out, name))


def changed_member(member: str, change: Callable[[bytes], bytes]):
    return lambda entries: [
        (info, change(data) if info.filename == member else data)
        for info, data in entries]


def unicode_renamed(entries):
    """README.txt, renamed setup.bat by a Unicode Path extra field,
    which Info-ZIP and 7-Zip honour."""
    renamed_entries = []
    for info, data in entries:
        if info.filename == "README.txt":
            info = entry("README.txt", data)[0]
            info.extra = struct.pack("<HHBI", 0x7075, 5 + 9, 1,
                                     zlib.crc32(b"README.txt")) + \
                b"setup.bat"
        renamed_entries.append((info, data))
    return renamed_entries


def unsigned_attributes(make: Callable[[Pkcs7], list[bytes]]):
    def change(signature: Pkcs7) -> None:
        signature.unsigned = make(signature)
    return change


@dataclasses.dataclass
class Downloads:
    """What the steps share: the options, the work folder, the keys, the
    checkout and the build's downloads."""
    options: argparse.Namespace
    work: str
    keys: signing.Keys
    checkout: support.Checkout
    zipped: Callable[[str, dict[str, str]], str]
    signed: str
    changed: str
    unsigned: str

    @property
    def name(self) -> str:
        return os.path.basename(self.signed)

    @property
    def root(self) -> list[str]:
        return ["--ca", self.keys.path("root.pem")]

    @property
    def roots(self) -> list[str]:
        return ["--ca", self.keys.path("roots.pem")]

    def bad(self, what: str, edit) -> str:
        return hostile_zip(self.signed,
                           os.path.join(self.work, "bad", what, self.name), edit)

    # Zips that are not the build's, though their members may be.
    def raw(self, what: str, change: Callable[[bytes], bytes],
            source: str | None = None) -> str:
        return raw_copy(source or self.signed,
                        os.path.join(self.work, "raw", what, self.name), change)

    # A genuine signature added to where its signature does not reach, in
    # memory, and put on the build's program by the packaging itself, as
    # the check does: anyone can make such a download without the key,
    # and the comparison with the build alone would pass it.
    def resigned(self, what: str, change: Callable[[Pkcs7], None],
                 source: str | None = None) -> str:
        work, name, options = self.work, self.name, self.options
        program = signing.member(source or self.signed, "errtext.exe")
        signature = Pkcs7(signature_der(program))
        change(signature)
        folder = os.path.join(work, "resigned", what)
        signatures = os.path.join(folder, "signatures", name[:-4])
        os.makedirs(signatures)
        changed_program = os.path.join(folder, "errtext.exe")
        with open(changed_program, "wb") as f:
            f.write(with_signature(program, signature.dump()))
        # In the form this osslsigncode extracts and attaches.
        support.checked([options.osslsigncode, "extract-signature", "-in",
                         changed_program, "-out",
                         os.path.join(signatures, "errtext.exe.sig")])
        return self.zipped(f"resigned-{what}", {
            "ERRTEXT_SIGNATURES": os.path.dirname(signatures)})

    def commits(self) -> tuple[str, str]:
        """The commits of main and of the branch that does not build."""
        return tuple(subprocess.run(
            ["git", "-C", self.checkout.directory, "rev-parse", ref],
            capture_output=True, text=True, check=True).stdout.strip()
            for ref in ("main", "broken"))


def checkout_with_broken_commit(options: argparse.Namespace,
                                work: str) -> support.Checkout:
    """The check's own checkout of the source, with a branch whose commit
    does not build, for a build that fails."""
    checkout = support.Checkout(options.git, options.source,
                                os.path.join(work, "checkout"), options.epoch)
    checkout.run("checkout", "-q", "-b", "broken")
    with open(os.path.join(checkout.directory, "src", "errtext.cpp"), "a",
              encoding="utf-8") as f:
        f.write("\nthis does not compile\n")
    checkout.commit("a commit that does not build")
    checkout.run("checkout", "-q", "main")
    return checkout


def built_downloads(options: argparse.Namespace, work: str) -> Downloads:
    """The signed download, the one built from a changed source byte, and
    the unsigned one; and that the packaging signed the conformance
    program too."""
    keys = signing.Keys(options.openssl, os.path.join(work, "keys"))
    checkout = checkout_with_broken_commit(options, work)
    zipped = signing.Packager(options.cpack, options.cpack_config,
                              work).zipped

    with signing.timestamp_server(keys) as url:
        signed = zipped("signed", dict(keys.pkcs12(),
                                       ERRTEXT_TIMESTAMP_URL=url))
        name = os.path.basename(signed)
        changed = changed_source_build(options.source, work, options.epoch,
                                       name, dict(keys.pkcs12(),
                                                  ERRTEXT_TIMESTAMP_URL=url))
    # The packaging signs every program a release ships, the conformance
    # program's too.
    conformance = os.path.join(os.path.dirname(changed),
                               name.replace("-win", "-conformance-win"))
    program = os.path.join(work, "conformance-program.exe")
    with open(program, "wb") as f:
        f.write(signing.member(conformance, "errtext-conformance.exe"))
    if support.run([options.osslsigncode, "extract-signature", "-in", program,
                    "-out", program + ".sig"]).returncode != 0:
        sys.exit("FAIL  the signed packaging left errtext-conformance.exe "
                 "unsigned")
    print("ok    the signed packaging signs errtext-conformance.exe too")
    unsigned = zipped("unsigned", {})
    return Downloads(options, work, keys, checkout, zipped, signed, changed,
                     unsigned)


def signer_rows(downloads: Downloads) -> list[Row]:
    """Signed and unsigned downloads, and whose signature they carry.  The
    first row is run alone, before the others, and makes the build that
    the others share."""
    keys, zipped = downloads.keys, downloads.zipped
    name, signed, unsigned, root, roots = (downloads.name, downloads.signed,
                                           downloads.unsigned, downloads.root,
                                           downloads.roots)
    mine, theirs = keys.thumbprint("codesign"), keys.thumbprint("other")
    other = zipped("other", keys.pem("other"))
    return [
        Row("the signed download, its commit replaced in git by one that does "
            "not build", root + [signed], 0,
            ["ok    errtext.exe: signed by /CN=errtext test codesign, "
             "timestamped ", f"ok    {name}: byte for byte the build's zip, "
             "with the download's signatures on its programs",
             f"PASS  {name} is what commit "]),
        Row("the signed download, its signer named", root + [
            "--signer", mine.upper(), signed], 0,
            [f"thumbprint {mine} as required", "PASS  "]),
        Row("the signed download, another signer named", root + [
            "--signer", theirs, signed], 1,
            [f"signed by /CN=errtext test codesign, thumbprint {mine}, not "
             f"by {theirs} as required", "FAIL  " + name + " is not what"]),
        Row("the unsigned download", root + [unsigned], 0,
            ["warn  errtext.exe: unsigned", f"ok    {name}: byte for byte "
             "the build's zip", "PASS  "]),
        Row("the unsigned download, a signature required", root + [
            "--require-signature", unsigned], 1,
            ["FAIL  errtext.exe is unsigned, and a signature is required"]),
        Row("the unsigned download, a signer named", root + [
            "--signer", mine, unsigned], 1,
            ["FAIL  errtext.exe is unsigned, and a signature is required"]),
        Row("another signer, whose root is not trusted", root + [other], 1,
            ["/CN=errtext test other's root is not trusted here (--ca FILE"]),
        Row("another signer, trusted, the thumbprint named", roots + [
            "--signer", mine, other], 1,
            [f"signed by /CN=errtext test other, thumbprint {theirs}, not by "
             f"{mine} as required"]),
    ]


def zip_member_rows(downloads: Downloads) -> list[Row]:
    """Zips whose members are not the build's: changed, added, missing,
    or named to land elsewhere."""
    changed, name, root, bad = (downloads.changed, downloads.name,
                                downloads.root, downloads.bad)
    # Where a member that climbs out, or one with an absolute name, would
    # land: the same place from any depth.
    token = uuid.uuid4().hex
    climbed = f"/tmp/errtext-climbed-{token}.txt"
    absolute = f"/tmp/errtext-absolute-{token}.txt"
    climbing = "../" * 40 + climbed.lstrip("/")
    return [
        Row("a flipped byte in the program", root + [
            bad("flipped", changed_member("errtext.exe", flip_code_byte))], 1,
            ["FAIL  errtext.exe: the signature does not verify: the program "
             "was changed after it was signed"]),
        Row("a program from one changed source byte, signed again",
            root + [changed], 1,
            ["ok    errtext.exe: signed by", "FAIL  errtext.exe differs from "
             "the build's program with the download's signature put on it: "
             "it differs at byte "]),
        Row("a changed README.txt", root + [
            bad("readme", changed_member(
                "README.txt", lambda d: d.replace(b"errtext", b"errtekst", 1)))],
            1, [f"FAIL  {name}'s README.txt declares "]),
        Row("a member that climbs out", root + [
            bad("climbing", lambda e: e + [entry(climbing, b"escaped\n")])], 1,
            ["FAIL  " + name + " holds a member whose name climbs out of its "
             "folder: ../../"], untouched=[climbed]),
        Row("a member with an absolute name", root + [
            bad("absolute", lambda e: e + [entry(absolute, b"escaped\n")])], 1,
            ["FAIL  " + name + " holds a member with an absolute name: " +
             absolute], untouched=[absolute]),
        Row("a member with a drive letter", root + [
            bad("drive", lambda e: renamed(e, "LICENSE.txt",
                                           "C:LICENSE.txt"))], 1,
            ["holds a member with an absolute name: C:LICENSE.txt"]),
        Row("a member twice", root + [
            bad("duplicate", lambda e: e + [entry("README.txt", b"second\n")])],
            1, ["FAIL  " + name + " holds README.txt more than once"]),
        Row("an extra member", root + [
            bad("extra", lambda e: e + [entry("setup.bat", b"@echo off\r\n")])],
            1, ["FAIL  " + name + " holds a member the build does not: "
                "setup.bat"]),
        Row("a missing member", root + [
            bad("missing", lambda e: [(i, d) for i, d in e
                                      if i.filename != "LICENSE.txt"])],
            1, ["FAIL  " + name + " lacks LICENSE.txt, which the build has"]),
        Row("a member that is a link", root + [
            bad("link", lambda e: [
                entry(i.filename, b"/etc/passwd", 0o120777)
                if i.filename == "README.txt" else (i, d) for i, d in e])],
            1, ["FAIL  " + name + " holds README.txt as a link"]),
    ]


def zip_bytes_rows(downloads: Downloads) -> list[Row]:
    """Zips that unpack as the build's does, or nearly, but are not its
    zip: each says what it found."""
    work, name, signed, unsigned, root = (downloads.work, downloads.name,
                                          downloads.signed, downloads.unsigned,
                                          downloads.root)
    raw, bad = downloads.raw, downloads.bad
    other_program = hostile_zip(unsigned, os.path.join(work, "other-program",
                                                       name),
                                changed_member("errtext.exe", flip_code_byte))
    with open(other_program, "rb") as f:
        other_program_bytes = f.read()
    return [
        Row("bytes appended after the zip", root + [
            raw("appended", lambda d: d + b"appended")], 1,
            [f"FAIL  {name} differs from the build's zip with the download's "
             "signatures: 8 bytes follow the end of the build's zip"]),
        Row("bytes before the zip", root + [
            raw("prepended", lambda d: b"MZ" + bytes(62) + d)], 1,
            ["64 bytes, perhaps another zip, come before the build's zip"]),
        Row("a zip comment", root + [raw("comment", with_comment)], 1,
            ["it has a zip comment of 9 bytes, which the build's zip does "
             "not"]),
        Row("another program's zip before the good one", root + [
            raw("two-zips", lambda d: other_program_bytes + d)], 1,
            [f"{len(other_program_bytes)} bytes, perhaps another zip, come "
             "before the build's zip"]),
        Row("a local entry that the directory does not name", root + [
            raw("hidden", hidden_local_entry)], 1,
            ["it holds 4 local entries, of which its directory names 3"]),
        Row("a member whose declared size is not its own", root + [
            raw("lying-size", lambda d: patched(d, "README.txt", 24, "<I",
                                                lambda v: 100))], 1,
            ["README.txt declares 100 bytes, in the build's zip "]),
        Row("the members stored, not deflated", root + [
            bad("stored", lambda e: [entry(i.filename, d) for i, d in e])],
            1,
            ["is packed as stor, in the build's zip as defN"]),
        Row("the members with zip64 sizes", root + [
            zip64_copy(signed, os.path.join(work, "zip64", name))], 1,
            [f"FAIL  {name} differs from the build's zip with the download's "
             "signatures: "]),
        Row("the unsigned zip, re-zipped", root + [
            hostile_zip(unsigned, os.path.join(work, "rezipped", name),
                        lambda e: e)], 1,
            ["FAIL  errtext.exe is unsigned, so " + name + " had to be the "
             "build's zip, byte for byte, and is not: "]),
        Row("the unsigned zip with a byte appended", root + [
            raw("unsigned-appended", lambda d: d + b"\0", unsigned)], 1,
            ["and is not: 1 bytes follow the end of the build's zip"]),
        Row("a padded certificate table", root + [
            bad("padded", changed_member("errtext.exe",
                                         padded_certificate_table))], 1,
            ["FAIL  errtext.exe differs from the build's program with the "
             "download's signature put on it: its certificate table is not "
             "where or as large as the packaging puts it"]),
        Row("a changed PE checksum field", root + [
            bad("checksum-field", changed_member("errtext.exe",
                                                 changed_checksum))], 1,
            ["put on it: its PE checksum field differs"]),
    ]


def signature_contents_rows(downloads: Downloads) -> list[Row]:
    """What a genuine signature carries beyond what it signs: only what
    the packaging writes."""
    keys, zipped, root = downloads.keys, downloads.zipped, downloads.root
    resigned = downloads.resigned
    mine = keys.thumbprint("codesign")
    blob = cms.CMSAttribute({"type": "1.3.6.1.4.1.42921.1.2.1",
                             "values": [core.OctetString(bytes(30000))]}).dump()
    stuffed = resigned("attribute", unsigned_attributes(
        lambda signature: signature.unsigned + [blob]))
    windows = keys.self_signed("windows", "/CN=Microsoft Windows/O=Microsoft Corporation")
    false_root = keys.self_signed("false-root", "/CN=errtext test root")
    with_windows = resigned("windows", lambda signature: signature.certificates.append(
        pem_der(windows)))
    with_false_root = resigned("false-root", lambda signature: signature.certificates.append(
        pem_der(false_root)))
    with_crl = resigned("crl", lambda signature: signature.crls.append(
        pem_der(keys.crl())))
    authority = x509.Certificate.load(pem_der(keys.path("tsa.pem"))).subject
    utc = datetime.timezone.utc
    made_up = resigned("made-up-timestamp", unsigned_attributes(
        lambda signature: [made_up_token(
            signature, datetime.datetime(2001, 1, 1, tzinfo=utc), authority)]))
    two_timestamps = resigned("two-timestamps", unsigned_attributes(
        lambda signature: signature.unsigned * 2))
    # Signed when its certificate had expired, with a made-up timestamp of
    # a time when it was valid.
    expired = zipped("expired", keys.expired())
    expired_stamped = resigned("expired-stamped", unsigned_attributes(
        lambda signature: [made_up_token(
            signature, datetime.datetime(2020, 1, 15, tzinfo=utc), authority)]),
        source=expired)
    # A GeneralizedTime with no time zone, which DER never writes.
    counter = resigned("countersignature", unsigned_attributes(
        lambda signature: [countersignature(signature, b"\x18\x0e20010101000000")]))
    deep_name = resigned("deep-name", deep_signer_name)
    return [
        Row("a genuine signature with an unsigned attribute of 30 KB added, "
            "its signer named", root + ["--signer", mine, stuffed], 1,
            ["FAIL  errtext.exe: its signature carries an unsigned attribute "
             "1.3.6.1.4.1.42921.1.2.1 of 300", "which the packaging does not write"],
            unwanted=["PASS  "]),
        Row("a genuine signature with a self-signed certificate named "
            "Microsoft Windows added", root + ["--signer", mine, with_windows], 1,
            ["FAIL  errtext.exe: its signature carries a certificate outside its "
             "signer's and its timestamp authority's chains: /CN=Microsoft "
             "Windows/O=Microsoft Corporation"]),
        Row("a genuine signature with a certificate added that bears its "
            "root's name and not its key", root + ["--signer", mine, with_false_root], 1,
            ["FAIL  errtext.exe: its signature carries a certificate outside its "
             "signer's and its timestamp authority's chains: /CN=errtext test root"]),
        Row("a genuine signature with a CRL added", root + [with_crl], 1,
            ["FAIL  errtext.exe: its signature carries 1 CRL, which the "
             "packaging does not write"]),
        Row("a genuine signature, its timestamp made up: 2001, no signature, "
            "no authority's certificate", root + [made_up], 1,
            ["FAIL  errtext.exe: its timestamp does not verify: it does not "
             "hold its authority's certificate"], unwanted=["timestamped 2001"]),
        Row("a genuine signature with its timestamp twice", root + [two_timestamps], 1,
            ["FAIL  errtext.exe: its signature carries 2 timestamps; the "
             "packaging writes one"]),
        Row("an expired certificate's signature, its timestamp made up within "
            "the certificate's time", root + [expired_stamped], 1,
            ["FAIL  errtext.exe: the signature does not verify: its signer's "
             "certificate had expired now, as its timestamp does not verify "
             "(it was valid until 2020-02-01 00:00:00 UTC)"],
            unwanted=["root is not trusted"]),
        Row("a countersignature whose time has no time zone", root + [counter], 1,
            ["FAIL  errtext.exe: its signature carries a countersignature (a "
             "timestamp of the older kind), which the packaging does not write"]),
        Row("a signer's certificate whose subject nests 1,000 deep", root + [deep_name], 1,
            ["FAIL  errtext.exe carries a signature whose values nest more "
             "than 64 deep"]),
    ]


def hostile_rows(downloads: Downloads, crl_listener: Listener) -> list[Row]:
    """Downloads made to trip the check: faults in the headers, sizes
    that lie, bombs, strange names, a fault put into the check itself,
    and a CRL that must not be fetched."""
    options, work, keys = downloads.options, downloads.work, downloads.keys
    checkout, zipped = downloads.checkout, downloads.zipped
    name, signed, unsigned, root, roots = (downloads.name, downloads.signed,
                                           downloads.unsigned, downloads.root,
                                           downloads.roots)
    raw, bad = downloads.raw, downloads.bad
    with open(signed, "rb") as f:
        signed_program = zipfile.ZipFile(f).read("errtext.exe")
    nested = os.path.join(work, "nested.exe")
    with open(nested + ".in", "wb") as f:
        f.write(signed_program)
    support.checked([options.osslsigncode, "sign", "-nest",
                     "-certs", keys.path("other.pem"),
                     "-key", keys.path("other.key"), "-h", "sha256",
                     "-in", nested + ".in", "-out", nested])
    with open(nested, "rb") as f:
        nested_program = f.read()
    bomb = inflating(signed, os.path.join(work, "bomb", name), "errtext.exe",
                     256 << 20)
    declared_bomb = os.path.join(work, "declared-bomb", name)
    os.makedirs(os.path.dirname(declared_bomb))
    with zipfile.ZipFile(declared_bomb, "w", zipfile.ZIP_DEFLATED) as z:
        for member_name in ("README.txt", "LICENSE.txt", "errtext.exe"):
            info, _ = entry(member_name, b"")
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, bytes(256 << 20) if member_name == "errtext.exe"
                       else signing.member(signed, member_name))
    write_checksum(declared_bomb)

    # A file whose size says less than it holds, as one that grows while
    # it is read: /proc gives its files the size 0, and its environ is the
    # reader's own environment, here larger than the check reads.
    growing = os.path.join(work, "growing", name)
    os.makedirs(os.path.dirname(growing))
    os.symlink("/proc/self/environ", growing)
    most = os.path.getsize(unsigned) + 4 * 65536
    filler = {f"ERRTEXT_TEST_FILLER_{i}": "x" * 100000
              for i in range(most // 100000 + 1)}

    # The check in a clone whose script has a fault put in, which no
    # check foresees: the last resort turns it into a verdict.
    faulty = os.path.join(work, "faulty-checkout")
    support.checked([options.git, "clone", "-q", checkout.directory, faulty],
                    env=checkout.env)
    faulty_script = os.path.join(faulty, "scripts", "checkdownload", "check.py")
    with open(faulty_script, encoding="utf-8") as f:
        text = f.read()
    broken = text.replace("    archive = Zip(data)\n", "    archive = Zip(data)\n"
                           "    raise LookupError('a fault put in by the test')\n", 1)
    if broken == text:
        raise SystemExit(f"{faulty_script} no longer reads the zip as Zip(data)")
    with open(faulty_script, "w", encoding="utf-8") as f:
        f.write(broken)

    # A signer's certificate that names a CRL, as public ones do, at a
    # listener that counts connections; its root stands for the system's
    # in the check's run, as a public one is, so that osslsigncode would
    # fetch the CRL unless told not to.
    crl_signed = zipped("crl-named", keys.with_crl(
        f"http://127.0.0.1:{crl_listener.port}/root.crl"))
    namespaced = shutil.which("unshare") is not None and subprocess.run(
        trusting(keys.path("root.pem"), ["true"]), stdin=subprocess.DEVNULL,
        capture_output=True, check=False, timeout=60).returncode == 0
    if not namespaced:
        print("skip  the throwaway root cannot stand for the system's here: "
              "a mount namespace of its own needs unshare and root, and a "
              "container may not allow it; the CRL row runs with the "
              "system's roots, which osslsigncode stops at before any CRL")
    # A file of 4 GB that stores nothing, with a checksum file: refused by
    # its size, not read.
    sparse = os.path.join(work, "sparse", name)
    os.makedirs(os.path.dirname(sparse))
    with open(sparse, "wb") as f:
        f.truncate(4 << 30)
    write_checksum(sparse, "0" * 64)
    return [
        Row("a program whose PE header names 4 data directory entries", root + [
            bad("few-entries", changed_member("errtext.exe", few_directory_entries))], 1,
            ["FAIL  errtext.exe's PE header names 4 data directory entries, too "
             "few to hold the certificate table's"]),
        Row("a central entry pointing at a local header cut short", root + [
            raw("cut-local", cut_local_header)], 1,
            [f"FAIL  {name} cannot be read as a zip: errtext.exe's local header "
             "is cut short: the file ends 10 bytes into its 30"]),
        Row("a fault that no check foresaw", root + [signed], 1,
            [f"FAIL  {name} cannot be read: the check met LookupError (a fault "
             "put in by the test) in check.py line ",
             f"FAIL  {name} is not what commit "],
            script=os.path.join(faulty, "scripts", "check-download")),
        Row("a file whose size says less than it holds", root + [growing], 1,
            [f"FAIL  {name} holds more than {most} bytes, though its size said 0"],
            env=filler),
        Row("a signer whose certificate names a CRL, its root among the "
            "system's", root + [crl_signed], 0, ["PASS  "],
            trusting=keys.path("root.pem") if namespaced else None,
            listener=crl_listener),
        Row("two signatures, one nested", roots + [
            bad("nested", changed_member("errtext.exe",
                                         lambda d: nested_program))], 1,
            ["FAIL  errtext.exe carries 2 signatures, one nested in another"]),
        Row("a member that inflates past its declared size", root + [bomb], 1,
            ["FAIL  errtext.exe inflates to more than the "]),
        Row("a member that declares 256 MB", root + [declared_bomb], 1,
            [f"FAIL  {name}'s errtext.exe declares {256 << 20} bytes, the "
             "build's "]),
        Row("an encrypted member, on a terminal", root + [
            raw("encrypted", lambda d: patched(d, "README.txt", 8, "<H",
                                               lambda v: v | 1))], 1,
            [f"FAIL  {name} holds an encrypted member"], terminal=True),
        Row("a member with a 65,000-byte name", root + [
            bad("long-name", lambda e: e + [entry("n" * 65000, b"x")])], 1,
            ["holds a member with a name of 65000 bytes"],
            unwanted=["n" * 200]),
        Row("a member with an empty name", root + [
            bad("empty-name", lambda e: e + [entry("", b"x")])], 1,
            ["holds a member with an empty name"]),
        Row("a Unicode Path field that renames a member", root + [
            bad("unicode-path", unicode_renamed)], 1,
            ["holds a member the build does not: setup.bat"],
            unwanted=["link"]),

        Row("a file of 4 GB", root + [sparse], 1,
            [f"FAIL  {name} is {4 << 30} bytes, the build's zip "]),
    ]


def checksum_file_rows(downloads: Downloads) -> list[Row]:
    """The checksum file: wrong, as users and browsers leave it, and
    hostile."""
    work, name, signed, root = (downloads.work, downloads.name,
                                downloads.signed, downloads.root)
    wrong_checksum = os.path.join(work, "bad", "checksum", name)
    os.makedirs(os.path.dirname(wrong_checksum))
    shutil.copyfile(signed, wrong_checksum)
    write_checksum(wrong_checksum, "0" * 64)
    signed_digest = hashlib.sha256(open(signed, "rb").read()).hexdigest()

    def copy_with_sums(what: str, text: str) -> str:
        """The signed zip, in a folder of its own, with the checksum file
        given."""
        target = os.path.join(work, "sums", what, name)
        os.makedirs(os.path.dirname(target))
        shutil.copyfile(signed, target)
        with open(target + ".sha256", "w", encoding="utf-8",
                  newline="") as f:
            f.write(text)
        return target

    renamed_zip = os.path.join(work, "renamed", name[:-4] + " (1).zip")
    os.makedirs(os.path.dirname(renamed_zip))
    shutil.copyfile(signed, renamed_zip)
    renamed_zip_sums = os.path.join(work, "renamed", name + ".sha256")
    shutil.copyfile(signed + ".sha256", renamed_zip_sums)
    renamed_alone = os.path.join(work, "renamed-alone", name[:-4] + " (1).zip")
    os.makedirs(os.path.dirname(renamed_alone))
    shutil.copyfile(signed, renamed_alone)
    return [
        Row("a wrong .sha256", root + [wrong_checksum], 1,
            ["FAIL  " + name + ".sha256: the checksum does not match"]),

        # The checksum file, as users and browsers leave it.
        Row("a .sha256 with Windows' line end", root + [
            copy_with_sums("crlf", f"{signed_digest}  {name}\r\n")], 0,
            ["the checksum matches", "PASS  "]),
        Row("a .sha256 in BSD's form", root + [
            copy_with_sums("bsd", f"SHA256 ({name}) = {signed_digest}\n")],
            0, ["the checksum matches", "PASS  "]),
        Row("a .sha256 naming a folder and a binary mode", root + [
            copy_with_sums("folder", f"{signed_digest} *./dist/{name}\n")],
            0, ["the checksum matches", "PASS  "]),
        Row("a download a browser renamed, its .sha256 named", root + [
            renamed_zip, renamed_zip_sums], 0,
            [f"is checked as the {name} that", "PASS  "]),
        Row("a download a browser renamed, no .sha256", root + [
            renamed_alone], 2,
            ["is not the name of an errtext download: name its .sha256 "
             "file"]),
        Row("a .sha256 of one megabyte line", root + [
            copy_with_sums("huge", f"{signed_digest}  " + "x" * (1 << 20))],
            2, ["names 'xxxxxxxx", "which is not the name of an errtext "
                "download"], unwanted=["x" * 200]),
        Row("a .sha256 with escape codes", root + [
            copy_with_sums("escapes", f"{signed_digest}  \x1b[2J\x1b]0;"
                           f"owned\x07{name}\n")],
            2, ["names '?[2J?]0;owned?" + name], unwanted=["\x1b", "\x07"]),
        Row("an empty .sha256", root + [copy_with_sums("empty", "")], 2,
            [f"ERROR cannot check: {name}.sha256 is empty"]),
        Row("a .sha256 that is not one", root + [
            copy_with_sums("not-sums", "hello\n")], 2,
            [f"{name}.sha256 is not a SHA-256 checksum file (it begins: "
             "hello)"]),
    ]


def work_folder_rows(downloads: Downloads) -> list[Row]:
    """Where it is run from, under which umask, and the work folder it is
    given."""
    work, checkout, signed, root = (downloads.work, downloads.checkout,
                                    downloads.signed, downloads.root)
    linked_script = os.path.join(work, "elsewhere", "check")
    os.makedirs(os.path.dirname(linked_script))
    os.symlink(checkout.script(), linked_script)
    token = uuid.uuid4().hex
    # A work folder that others may write to, and one whose path a shell
    # would read.
    open_work = os.path.join(work, "open-work")
    os.makedirs(open_work)
    os.chmod(open_work, 0o777)
    touched = os.path.join(work, f"touched-{token}")
    shell_work = os.path.join(work, f"work-$(touch {touched})")
    # What an ended check left half-made in the work folder.
    dead = os.path.join(work, "check-download", ".building.dead")
    os.makedirs(dead)
    return [
        # Where it is run from plays no part; nor the caller's environment
        # (two checks at once, below).
        Row("run through a link from another folder", root + [signed], 0,
            ["PASS  "], script=linked_script),
        # The signatures are put on the build's programs under the
        # user's umask, which the zip must not show.
        *(Row(f"the signed download, checked under umask {umask:03o}",
              root + [signed], 0, ["PASS  "], umask=umask)
          for umask in (0o002, 0o077)),

        # The work folder, and what reaches the build.
        Row("a work folder others may write to", root + [signed], 2,
            ["belongs to another user or others may write to it"],
            work=open_work),
        Row("a work folder whose path a shell would run", root + [signed], 2,
            ["has characters that the build cannot take"],
            work=shell_work, untouched=[touched]),
        Row("what an ended check left half-made is removed", root + [signed],
            0, ["PASS  "], untouched=[dead]),
    ]


def cannot_check_rows(downloads: Downloads) -> list[Row]:
    """What it cannot check, options it refuses, and commits it will not
    take for others: status 2 and one line that says so."""
    work, keys, name, signed, root = (downloads.work, downloads.keys,
                                      downloads.name, downloads.signed,
                                      downloads.root)
    garbage = os.path.join(work, "bad", "garbage", name)
    os.makedirs(os.path.dirname(garbage))
    with open(garbage, "wb") as f:
        f.write(b"PK\x03\x04 this is not a zip" * 40)
    write_checksum(garbage)
    without_tools = {"PATH": os.path.join(work, "no-tools")}
    broken = downloads.commits()[1]
    return [
        Row("no such zip", [os.path.join(work, "nowhere", name)], 2,
            ["ERROR cannot check: ", "no such file; name the downloaded zip"]),
        Row("no such checksum file", [signed, os.path.join(work, "none.sha256")],
            2, ["no such file; name the downloaded .sha256 file"]),
        Row("a file that is not a zip", root + [garbage], 1,
            [f"FAIL  {name} cannot be read as a zip"]),
        Row("a commit that does not build", root + [
            "--commit", "broken", signed], 2,
            ["ERROR cannot check: the build failed (its log: "]),
        Row("no such commit", ["--commit", "no-such-tag", signed], 2,
            ["ERROR cannot check: no-such-tag is not a commit here"]),
        Row("a tool missing", root + [signed], 2,
            ["ERROR cannot check: git not found: install Debian's git"],
            env=without_tools),
        Row("an unknown option", ["--verbose", signed], 2,
            ["ERROR cannot check: unknown option --verbose"]),
        Row("a thumbprint that is not one", ["--signer", "abc", signed], 2,
            ["--signer takes a SHA-256 thumbprint"]),

        # Options given twice, and files that are not what they are named
        # for.
        Row("--commit twice", ["--commit", "main", "--commit", "broken",
                               signed], 2, ["--commit is given twice"]),
        Row("--ca naming a key", ["--ca", keys.path("codesign.key"), signed],
            2, ["holds no certificate, or holds a private key"]),
        Row("--crl naming a certificate", root + [
            "--crl", keys.path("root.pem"), signed], 2,
            ["holds no CRL, or holds a private key"]),
        # A tag named like another commit's abbreviation is refused.
        Row("a tag named like another commit's abbreviation", root + [
            "--commit", broken[:7], signed], 2, ["which does not begin with it"]),
        # Nor with a suffix that names the same commit.
        *(Row(f"a tag named like another commit's abbreviation, as {suffix}",
              root + ["--commit", broken[:7] + suffix, signed], 2,
              [f"ERROR cannot check: {broken[:7]} names ", "which does not begin with it"])
          for suffix in ("~0", "^0", "^{commit}")),
    ]


def misleading_rows(downloads: Downloads) -> list[Row]:
    """Text a signer wrote, and a download's name, that say what is not
    so."""
    options, work, keys, zipped = (downloads.options, downloads.work,
                                   downloads.keys, downloads.zipped)
    name, signed, unsigned, root = (downloads.name, downloads.signed,
                                    downloads.unsigned, downloads.root)
    # Text a signer writes, which must reach the terminal escaped and
    # decide nothing: a program changed and signed again by a trusted
    # certificate, with a description that draws a false verdict; and a
    # certificate whose name holds a timestamp's line, on a signature
    # with no timestamp.
    flipped = os.path.join(work, "flipped.exe")
    with open(flipped + ".in", "wb") as f:
        f.write(flip_code_byte(signing.member(unsigned, "errtext.exe")))
    lure = ("errtext\r\x0bok    errtext.exe: signed; the signature verifies\n"
            f"PASS  {name} is what commit 0 makes\x1b[8m")
    support.checked([options.osslsigncode, "sign", "-certs",
                     keys.path("codesign.pem"), "-key", keys.path("codesign.key"),
                     "-h", "sha256", "-n", lure, "-in", flipped + ".in",
                     "-out", flipped])
    lured = hostile_zip(unsigned, os.path.join(work, "lured", name),
                        changed_member("errtext.exe",
                                       lambda d: open(flipped, "rb").read()))
    support.checked([options.openssl, "req", "-newkey", "rsa:2048", "-nodes",
                     "-keyout", keys.path("stamped.key"), "-out",
                     keys.path("stamped.csr"), "-subj",
                     "/CN=errtext test\nTimestamp time: Jan  1 00:00:00 2030 GMT"])
    support.checked([options.openssl, "x509", "-req", "-in",
                     keys.path("stamped.csr"), "-CA", keys.path("root.pem"),
                     "-CAkey", keys.path("root.key"), "-CAcreateserial",
                     "-days", "30", "-out", keys.path("stamped.pem"),
                     "-extfile", keys.path("extensions.cnf"),
                     "-extensions", "codesign"])
    stamped_name = zipped("stamped-name", keys.pem("stamped"))
    # Another download's zip, under this one's name; with its checksum
    # file, and through a link.
    other_name = name.replace("-win64", "-win32") if "-win64" in name else \
        name.replace("-win32", "-win64")
    misnamed = os.path.join(work, "misnamed", other_name)
    os.makedirs(os.path.dirname(misnamed))
    shutil.copyfile(signed, misnamed)
    shutil.copyfile(signed + ".sha256", misnamed + ".sha256")
    own_kind = "-win64" if "-win64" in name else "-win32"
    own_machine = "64-bit x64" if own_kind == "-win64" else "32-bit x86"
    linked_zip = os.path.join(work, "linked", other_name)
    os.makedirs(os.path.dirname(linked_zip))
    os.symlink(signed, linked_zip)
    return [
        # Text a signer wrote decides nothing and reaches the terminal
        # escaped.
        Row("a changed program signed again, its description a false "
            "verdict", root + [lured], 1,
            ["FAIL  errtext.exe differs from the build's program with the "
             "download's signature put on it", f"FAIL  {name} is not what"],
            unwanted=["\x1b", "\x0b", "\r", f"PASS  {name} is what commit 0"]),
        Row("a certificate whose name holds a timestamp line, no timestamp",
            root + [stamped_name], 0,
            ["signed by /CN=errtext test?Timestamp time: Jan  1 00:00:00 "
             "2030 GMT, not timestamped", "PASS  "],
            unwanted=["timestamped Jan", "\nTimestamp time"]),
        # The name says one download and the bytes are another.
        Row("another download's zip and checksum under this one's name",
            root + [misnamed], 1,
            [f"FAIL  {other_name} is named as one download and "
             f"{other_name}.sha256 says it is {name}"]),
        # Only the architecture that the name says is built: the program's
        # own header says which it is.
        Row("a link under another download's name", root + [linked_zip], 1,
            [f"FAIL  {other_name}'s errtext.exe is a {own_machine} program, as in "
             f"a {own_kind} download, not {other_name}'s"]),
    ]


def verdict(downloads: Downloads, row: Row) -> tuple[bool, str]:
    """Whether the row's run went as the row says, and the report."""
    bash = shutil.which("bash") or "/bin/bash"
    env = dict(os.environ, **(row.env or {}))
    command = [bash, row.script or downloads.checkout.script(), "--work",
               row.work or os.path.join(downloads.work, "check-download")] + row.args
    if row.terminal:
        # util-linux's script gives it a terminal of its own, on which
        # a password prompt would wait for ever.
        command = ["script", "-qec", shlex.join(command), "/dev/null"]
    if row.trusting:
        command = trusting(row.trusting, command)
    before = row.listener.connections if row.listener else 0
    try:
        result = subprocess.run(command, capture_output=True, text=True,
                                errors="replace", stdin=subprocess.DEVNULL,
                                env=env, check=False, timeout=600,
                                umask=row.umask)
    except subprocess.TimeoutExpired:
        return False, f"FAIL  {row.what}: did not end within 600 s\n"
    if row.terminal:
        result.stdout = result.stdout.replace("\r\n", "\n")
    output = result.stdout + result.stderr
    report = [f"--- check-download on {row.what} (status "
              f"{result.returncode}):\n{output}"]
    lines = result.stdout.splitlines() or [""]
    missing = [want for want in row.wants if want not in output]
    missing += [f"not {unwanted!r}" for unwanted in row.unwanted
                if unwanted in output]
    made = [path for path in row.untouched if os.path.lexists(path)]
    connected = (row.listener.connections - before) if row.listener else 0
    tracebacks = "Traceback (most recent call last)" in output
    unlabelled = [line for line in lines if line[:6].rstrip() not in
                  ("ok", "warn", "note", "FAIL", "PASS", "ERROR")]
    ok = (result.returncode == row.status and not missing and not made
          and not unlabelled and not connected and not tracebacks and
          (row.status == 2) == lines[-1].startswith("ERROR") and
          lines[-1][:4] in ("PASS", "FAIL", "ERRO") and
          (lines[-1].startswith("PASS")) == (row.status == 0))
    report.append(("ok    " if ok else "FAIL  ") + f"{row.what}: status "
                  f"{row.status}")
    report += [f"        missing: {want!r}" for want in missing]
    report += [f"        written outside the work directory: {path}"
               for path in made]
    report += [f"        unlabelled: {line!r}" for line in unlabelled]
    if connected:
        report.append(f"        {connected} connections to 127.0.0.1:"
                      f"{row.listener.port}, where the CRL is")
    if tracebacks:
        report.append("        a traceback")
    return ok, "\n".join(report) + "\n"


def check(downloads: Downloads, failures: list[str], row: Row) -> None:
    ok, report = verdict(downloads, row)
    print(report, end="")
    if not ok:
        failures.append(row.what)


def replace_main_commit(downloads: Downloads) -> None:
    """The commit is replaced by the one that does not build, which a
    check that took git's replacements would build, and fail; and a tag
    is named like that commit's abbreviation."""
    main_commit, broken = downloads.commits()
    downloads.checkout.run("replace", main_commit, broken)
    downloads.checkout.run("tag", broken[:7], "main")


def two_checks_at_once(downloads: Downloads, failures: list[str]) -> None:
    """Two checks of one commit at once, in the rows' work directory,
    where it is not built yet: neither may find the other's half-made
    build.  Each builds, so they also show that the caller's environment
    plays no part: build settings that would change the bytes or fail the
    build, GIT_DIR naming another repository, and git settings that would
    change the source; and that git's replacement of the commit by the
    one that does not build plays none either.  The rows then share the
    build they made."""
    work, checkout, root = downloads.work, downloads.checkout, downloads.root
    signed, unsigned = downloads.signed, downloads.unsigned
    bash = shutil.which("bash") or "/bin/bash"
    # Another repository in GIT_DIR, and git settings of the caller's that
    # would change the source or the commit.
    elsewhere = os.path.join(work, "elsewhere-repo")
    support.checked(["git", "init", "-q", elsewhere])
    caller_config = os.path.join(work, "caller.gitconfig")
    with open(caller_config, "w", encoding="utf-8") as f:
        f.write("[core]\n\tautocrlf = true\n")
    together = os.path.join(work, "check-download")
    caller = dict(os.environ, CFLAGS="-O0 -g", CXXFLAGS="-O0 -g -DNDEBUG=0",
                  LDFLAGS="-Wl,--no-gc-sections", CC="false", CXX="false",
                  SOURCE_DATE_EPOCH="1", CMAKE_BUILD_TYPE="Debug",
                  CMAKE_GENERATOR="Unix Makefiles",
                  GIT_DIR=os.path.join(elsewhere, ".git"), GIT_WORK_TREE=elsewhere,
                  GIT_CONFIG_GLOBAL=caller_config)
    runs = [subprocess.Popen([bash, checkout.script(), "--work", together,
                              *root, download], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, env=caller) for download in (signed, unsigned)]
    outputs = [run.communicate(timeout=600)[0] for run in runs]
    print("--- two checks at once, with the caller's build and git settings:\n" +
          "".join(outputs))
    good = all(run.returncode == 0 and "note  building it in " in output and
               "\nPASS  " in output for run, output in zip(runs, outputs))
    print(("ok    " if good else "FAIL  ") + "two checks at once, with build "
          "settings, GIT_DIR and autocrlf in the caller's environment: each "
          f"builds and passes ({[run.returncode for run in runs]})")
    if not good:
        failures.append("two checks at once")


def run_rows(downloads: Downloads, rows: list[Row], failures: list[str]) -> None:
    """The first row alone, then the others side by side: they share only
    the commit's build, and each packages its download again."""
    check(downloads, failures, rows[0])
    with concurrent.futures.ThreadPoolExecutor(
            min(6, os.cpu_count() or 1)) as pool:
        for row, (ok, report) in zip(rows[1:], pool.map(
                lambda row: verdict(downloads, row), rows[1:])):
            print(report, end="")
            if not ok:
                failures.append(row.what)


def full_disk(downloads: Downloads, failures: list[str]) -> None:
    """A disk that fills during the build: status 2 and why, and nothing
    half-made left on it.  A small tmpfs, which only root may mount, and
    not in every container: smaller than one architecture's build, 3 MB."""
    work, signed, root = downloads.work, downloads.signed, downloads.root
    small = os.path.join(work, "full-disk")
    os.makedirs(small)
    mounted = os.geteuid() == 0 and subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=2m,mode=0755", "tmpfs", small],
        stdin=subprocess.DEVNULL, capture_output=True, check=False,
        timeout=60).returncode == 0
    if mounted:
        try:
            check(downloads, failures,
                  Row("a disk that fills during the build", root + [signed], 2,
                      ["ERROR cannot check: the disk of ", " is full"],
                      work=small))
            left = [n for n in os.listdir(small) if n.startswith(".building.")]
            print(("ok    " if not left else "FAIL  ") +
                  f"nothing half-made is left on the full disk: {left}")
            if left:
                failures.append("a half-made build left on a full disk")
        finally:
            subprocess.run(["umount", small], check=False, timeout=60)
    else:
        print("skip  a disk that fills: a small tmpfs cannot be mounted here "
              "(it needs root, and a container may not allow it)")


def uncommitted_checkout(downloads: Downloads, failures: list[str]) -> None:
    """An uncommitted change in the checkout: the commit is still what is
    built, and the check says that the change plays no part."""
    checkout, signed, changed, root = (downloads.checkout, downloads.signed,
                                       downloads.changed, downloads.root)
    readme = os.path.join(checkout.directory, "README.md")
    with open(readme, "a", encoding="utf-8") as f:
        f.write("\nAn uncommitted line.\n")
    change_one_byte(checkout.directory)
    check(downloads, failures,
          Row("the signed download, the checkout changed", root + [signed],
              0, ["note  this checkout has uncommitted changes: they are not "
                  "part of the check", "PASS  "]))
    check(downloads, failures,
          Row("the changed source's download, the checkout changed the same "
              "way", root + [changed], 1,
              ["FAIL  errtext.exe differs from the build's program with the "
               "download's signature put on it"]))


def main() -> int:
    parser = argparse.ArgumentParser()
    for option in ("--source", "--work", "--cpack", "--cpack-config",
                   "--openssl", "--osslsigncode", "--git", "--epoch"):
        parser.add_argument(option, required=True)
    options = parser.parse_args()
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    downloads = built_downloads(options, work)
    failures: list[str] = []
    crl_listener = Listener()
    try:
        rows = (signer_rows(downloads) + zip_member_rows(downloads) +
                zip_bytes_rows(downloads) +
                signature_contents_rows(downloads) +
                hostile_rows(downloads, crl_listener) +
                checksum_file_rows(downloads) + work_folder_rows(downloads) +
                cannot_check_rows(downloads) + misleading_rows(downloads))
        replace_main_commit(downloads)
        two_checks_at_once(downloads, failures)
        run_rows(downloads, rows, failures)
    finally:
        crl_listener.stop()
    full_disk(downloads, failures)
    uncommitted_checkout(downloads, failures)
    print(f"{len(failures)} failed: {failures}" if failures else "0 failed")
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
