"""The options, read by argparse into one Options; every complaint about
them is the check's status-2 verdict, with the usage line on standard
error."""

import argparse
import dataclasses
import os
import re
import sys

from asn1crypto import crl as revocation, x509

from checkdownload.verdict import Verdict, cannot, shown

USAGE = ("usage: scripts/check-download [--commit REV] [--require-signature] "
         "[--signer SHA256] [--ca FILE] [--crl FILE] [--work DIR] ZIP "
         "[SHA256-FILE]")


@dataclasses.dataclass
class Options:
    zip: str
    sums: str | None = None
    commit: str | None = None
    require_signature: bool = False
    # A SHA-256 thumbprint in lower-case hexadecimal digits alone.
    signer: str | None = None
    # The real paths of the files named.
    ca: str | None = None
    crl: str | None = None
    work: str | None = None


def usage(text: str) -> Verdict:
    print(USAGE, file=sys.stderr)
    return cannot(text)


class Parser(argparse.ArgumentParser):
    """argparse that ends the check where it would exit."""

    def error(self, message: str):
        raise usage(message)


class Once(argparse.Action):
    """An option given at most once, its value taken by TAKE, which says
    why not where it cannot be."""

    def __init__(self, *args, take=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.take = take

    def __call__(self, parser, namespace, value, option=None):
        given = getattr(namespace, "given", set())
        if option in given:
            parser.error(f"{option} is given twice")
        namespace.given = given | {option}
        if self.nargs == 0:
            value = True
        elif value is None:
            parser.error(f"{option} needs a value")
        elif self.take:
            value = self.take(option, value)
        setattr(namespace, self.dest, value)


def thumbprint(option: str, value: str) -> str:
    value = value.lower().replace(":", "").replace(" ", "")
    if not re.fullmatch(r"[0-9a-f]{64}", value):
        raise usage("--signer takes a SHA-256 thumbprint: 64 hexadecimal digits")
    return value


def trusted_file(option: str, value: str) -> str:
    if not os.path.isfile(value) or not os.access(value, os.R_OK):
        raise usage(f"{option} {shown(value)}: no such file")
    value = os.path.realpath(value)
    crl = option == "--crl"
    if not readable_pem_or_der(value, crl):
        raise usage(f"{option} {shown(value)} holds no "
                    f"{'CRL' if crl else 'certificate'}, or holds a private key")
    return value


def options(argv: list[str]) -> Options:
    parser = Parser(add_help=False, allow_abbrev=False, exit_on_error=False)
    parser.add_argument("--require-signature", action=Once, nargs=0, default=False)
    for option, take in (("--commit", None), ("--signer", thumbprint),
                         ("--ca", trusted_file), ("--crl", trusted_file),
                         ("--work", None)):
        # A value that may be missing, so that Once, not argparse, says so.
        parser.add_argument(option, action=Once, nargs="?", take=take)
    parser.add_argument("paths", nargs="*")
    found, rest = parser.parse_known_args(argv)
    unknown = [text for text in rest if text.startswith("-")]
    if unknown:
        raise usage(f"unknown option {shown(unknown[0])}")
    if rest or len(found.paths) not in (1, 2):
        raise usage("name one zip, and at most one checksum file")
    return Options(*found.paths, commit=found.commit, signer=found.signer,
                   ca=found.ca, crl=found.crl, work=found.work,
                   require_signature=found.require_signature or found.signer is not None)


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
