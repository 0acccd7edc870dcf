"""The programs and their signatures, from their bytes: PE fields with
pefile, the PKCS#7 that the certificate table holds with asn1crypto,
after its nesting is counted without recursion."""

import hashlib
import struct

import pefile
from asn1crypto import cms, core, tsp

from checkdownload.sums import ARCHITECTURES, architecture
from checkdownload.verdict import Check, shown

# A signature's values nest some 30 deep, a nested signature's with its
# timestamp included; one deeper is not read.
MOST_NESTING = 64
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1"
COUNTERSIGNATURE = "1.2.840.113549.1.9.6"
SHORT_NAMES = {"common_name": "CN", "organization_name": "O",
               "organizational_unit_name": "OU", "country_name": "C",
               "locality_name": "L", "state_or_province_name": "ST",
               "email_address": "emailAddress", "serial_number": "serialNumber"}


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

