"""Whether a signature verifies, and why not: what it carries that the
packaging never writes, its chains and its timestamp, each by the exit
status of openssl or osslsigncode alone."""

import base64
import datetime
import os
import subprocess

from checkdownload.authenticode import (COUNTERSIGNATURE, RFC3161_TIMESTAMP,
                                        Signature, held, name_of, present)
from checkdownload.cli import Options
from checkdownload.verdict import Check, say

# The signer's chain and the timestamp authority's hold a few
# certificates each; a signature that carries more is not read further.
MOST_CERTIFICATES = 16
# Debian's roots, which osslsigncode trusts when it is given no -CAfile.
SYSTEM_ROOTS = "/etc/ssl/certs/ca-certificates.crt"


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



def verify_signature(member: str, program: bytes, der: bytes, fields: tuple,
                     given: Options, osslsigncode: str, openssl: str,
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
    signer = given.signer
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
    if given.ca:
        trust += ["-CAfile", given.ca, "-TSA-CAfile", given.ca]
    help_text = subprocess.run([osslsigncode, "-h"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True,
                               errors="replace", check=False,
                               stdin=subprocess.DEVNULL, timeout=60).stdout
    # osslsigncode 2.6 and later fetch the CRLs a certificate names unless
    # told not to; revocation is checked only against a CRL the user names.
    if given.crl:
        trust += ["-CRLfile", given.crl, "-TSA-CRLfile", given.crl]
        if "-ignore-cdp" in help_text:
            trust.append("-ignore-cdp")
    elif "-ignore-crl" in help_text:
        trust.append("-ignore-crl")
    stamp, stamp_problem = verified_time(signature, given.ca, openssl, scratch)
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
    if not given.crl:
        say("note", f"{member}: whether its certificate was revoked is not "
            "checked here (--crl FILE checks it against a CRL)")


def why_unverified(signature: Signature, stamp: "datetime.datetime | None",
                   stamp_problem: str | None, given: Options, openssl: str,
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
                         given.ca, None, "any", scratch, when):
        return (f"the signature does not verify: {signature.subject()}'s root "
                "is not trusted here (--ca FILE names roots to trust)")
    if given.crl and not chain_trusted(openssl, signature.certificates,
                                       signature.certificate, given.ca,
                                       given.crl, "any", scratch, when):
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

