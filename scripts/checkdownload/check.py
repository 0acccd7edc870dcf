"""The check, phase by phase, and main(), which turns its end into the
verdict's lines and status."""

import dataclasses
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback
from collections.abc import Iterator

from checkdownload.authenticode import another_download, explain_program, signature_of
from checkdownload.cli import Options, options
from checkdownload.rebuild import build, no_room, signed_packaging, work_folder
from checkdownload.sums import DOWNLOAD_NAME, architecture, checksum_file
from checkdownload.tools import Git, Tools, tools
from checkdownload.trust import verify_signature
from checkdownload.verdict import Check, Verdict, cannot, say, shown
from checkdownload.zipreader import (SIGNATURE_MARGIN, Zip, build_member_bytes, explain,
                                     read, screened)

# No download of errtext's is near this; a larger file is not read.
MOST_BYTES = 16 << 20
# The checkout this package is in, not the caller's folder.
CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
THE_BUILDS_ZIP = "the build's zip"


@dataclasses.dataclass
class Download:
    """The download named: where it is, the name it is checked as, and
    the digest its checksum file gives (None: it has none)."""
    path: str
    name: str
    digest: str | None
    sums_name: str


def check_download(argv: list[str], check: Check) -> None:
    given = options(argv)
    found = tools()
    download = the_download(given, check)
    git = Git(found.git, CHECKOUT)
    full = the_commit(git, given.commit, download.name, check)
    work = work_folder(given.work, CHECKOUT)
    # The download's own architecture alone, as its name says.
    tree = build(git, full, architecture(download.name)[0], work, found.osslsigncode)
    name = download.name
    made = os.path.join(tree, "package", name)
    if not os.path.isfile(made):
        raise check.fail(f"{check.commit_name} makes no download named {name}")
    data = downloaded(download, made, check)
    build_zip = read(made)
    if data == build_zip:
        raise unsigned(build_zip, name, given, check)
    not_another_zip(data, tree, name, check)
    archive = Zip(data)
    wanted, theirs, limit = screened(archive, Zip(build_zip), name, check)
    say("ok", f"{name} holds exactly the build's files: {' '.join(wanted)}")
    # Each program read once the one before it is checked, as the check
    # meets them.
    programs = ((member, archive.body(theirs[member], limit[member], check))
                for member in wanted if member.endswith(".exe"))
    raise signed(programs, data, build_zip, tree, name, given, found, work, check)


def the_download(given: Options, check: Check) -> Download:
    """The zip and its checksum file, each there to be read, and the name
    the zip is checked as: the checksum file's, or its own."""
    path = given.zip
    if not os.path.isfile(path) or not os.access(path, os.R_OK):
        raise cannot(f"{shown(path)}: no such file; name the downloaded zip")
    # The name as the user gave it, not as a link's target has it.
    name = os.path.basename(path)
    check.name = shown(name)
    sums = given.sums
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
    return Download(path, name, digest, sums_name)


def the_commit(git: Git, rev: str | None, name: str, check: Check) -> str:
    """The commit REV names (HEAD where None), in full, once the checkout
    is found to be git's and REV not to be a tag or branch named like
    another commit."""
    probe = git.run("rev-parse", "--git-dir", text=True)
    if probe.returncode != 0:
        first = (probe.stderr.strip().splitlines() or [""])[0]
        raise cannot(f"this is not a git checkout (or git refuses it: "
                     f"{shown(first)}); run it in a clone of errtext")
    rev = rev or "HEAD"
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
    return full


def downloaded(download: Download, made: str, check: Check) -> bytes:
    """The download's bytes, no more of them than the build's zip and
    its programs' signatures could hold, their checksum checked where
    there is a checksum file."""
    path, name, digest, sums_name = dataclasses.astuple(download)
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
    return data


def not_another_zip(data: bytes, tree: str, name: str, check: Check) -> None:
    """Fails a download that is another of the build's zips."""
    for other in sorted(os.listdir(os.path.join(tree, "package"))):
        if other != name and other.endswith(".zip") and \
                read(os.path.join(tree, "package", other)) == data:
            raise check.fail(f"{name} is the build's {other}, byte for byte, "
                             f"not its {name}")


def unsigned(build_zip: bytes, name: str, given: Options, check: Check) -> Verdict:
    """The verdict on a download that is the build's zip itself."""
    first = next(m.name for m in Zip(build_zip).members if m.name.endswith(".exe"))
    if given.require_signature:
        raise check.fail(f"{first} is unsigned, and a signature is required")
    say("warn", f"{first}: unsigned, so nothing says who made it "
        "(--require-signature fails it)")
    say("ok", f"{name}: byte for byte the build's zip")
    return Verdict(0, [f"PASS  {name} is what {check.commit_name} makes"])


def signed(programs: Iterator[tuple[str, bytes]], data: bytes, build_zip: bytes, tree: str,
           name: str, given: Options, found: Tools, work: str,
           check: Check) -> Verdict:
    """The verdict on a download whose programs are signed: each
    signature verifies, and the build's zip, made again with the
    download's signatures put on its programs, is the download."""
    scratch = tempfile.mkdtemp(prefix="check.", dir=work)
    try:
        signatures = os.path.join(scratch, "signatures", name[:-4])
        os.makedirs(signatures)
        kept = {}
        for member, program in programs:
            kept[member] = program
            another_download(program, member, name, check)
            signature = signature_of(program, member, check)
            if signature is None:
                if given.require_signature:
                    raise check.fail(f"{member} is unsigned, and a signature is required")
                raise check.fail(f"{member} is unsigned, so {name} had to be the "
                                 "build's zip, byte for byte, and is not: "
                                 f"{explain(data, build_zip, THE_BUILDS_ZIP)}")
            der, fields = signature
            verify_signature(member, program, der, fields, given, found.osslsigncode,
                             found.openssl, scratch, check)
            # What the packaging attaches is what the same osslsigncode
            # extracts: versions differ in what they write and take.
            extracted = subprocess.run(
                [found.osslsigncode, "extract-signature", "-in",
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
        remade_zip = os.path.join(signed_packaging(
            tree, name, os.path.join(scratch, "signatures"), key,
            found.osslsigncode), "package", name)
        remade = read(remade_zip)
        if data != remade:
            for member, program in kept.items():
                again = build_member_bytes(remade_zip, member)
                if program != again:
                    raise check.fail(f"{member} differs from the build's program with "
                                     "the download's signature put on it: "
                                     f"{explain_program(program, again)}")
            raise check.fail(f"{name} differs from the build's zip with the "
                             "download's signatures: "
                             f"{explain(data, remade, THE_BUILDS_ZIP)}")
        say("ok", f"{name}: byte for byte the build's zip, with the download's "
            "signatures on its programs")
        return Verdict(0, [f"PASS  {name} is what {check.commit_name} makes"])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main() -> int:
    check = Check()
    try:
        check_download(sys.argv[1:], check)
    except Verdict as verdict:
        for line in verdict.lines:
            print(line, flush=True)
        return verdict.status
    except OSError as e:
        for line in (no_room(None, error=e) or cannot(shown(str(e)))).lines:
            print(line, flush=True)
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
