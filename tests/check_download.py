#!/usr/bin/env python3
"""scripts/check-download's verdicts on good, bad and hostile downloads,
and on what it cannot check.

  check_download.py --source SOURCE_DIR --work WORK_DIR \\
      --cpack cpack --cpack-config CPackConfig.cmake --openssl openssl \\
      --git git --epoch SOURCE_DATE_EPOCH

The check runs in a checkout of its own: a git repository made in
WORK_DIR from the source's files, committed at the build's source date,
so that its commit builds the bytes that this build tree made, whether or
not the source is a clean checkout, or a checkout at all.
"""

import argparse
import dataclasses
import hashlib
import os
import shutil
import subprocess
import sys
import uuid
import zipfile
from collections.abc import Callable

import signing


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


def source_files(git: str, source: str) -> list[str]:
    """The source's own files: git's list in a checkout, else all but the
    build trees."""
    listed = subprocess.run([git, "-C", source, "ls-files", "-z"],
                            capture_output=True, check=False)
    if listed.returncode == 0:
        names = [n.decode() for n in listed.stdout.split(b"\0") if n]
        return [n for n in names if os.path.isfile(os.path.join(source, n))]
    found = []
    for directory, subdirectories, files in os.walk(source):
        subdirectories[:] = [d for d in subdirectories
                             if d not in ("build", ".git")]
        found += [os.path.relpath(os.path.join(directory, f), source)
                  for f in files]
    return found


class Checkout:
    """A git repository of the source's files, one commit at the source
    date, and branches made from it."""

    def __init__(self, git: str, source: str, directory: str, epoch: str):
        self.git = git
        self.directory = directory
        self.env = dict(os.environ, GIT_AUTHOR_NAME="errtext tests",
                        GIT_AUTHOR_EMAIL="tests@errtext.invalid",
                        GIT_COMMITTER_NAME="errtext tests",
                        GIT_COMMITTER_EMAIL="tests@errtext.invalid",
                        GIT_AUTHOR_DATE=f"@{epoch} +0000",
                        GIT_COMMITTER_DATE=f"@{epoch} +0000",
                        GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull)
        for name in source_files(git, source):
            target = os.path.join(directory, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(source, name), target)
        self.run("init", "-q", "-b", "main")
        self.commit("the source as this build tree built it")

    def run(self, *args: str) -> None:
        signing.checked([self.git, "-C", self.directory, *args], env=self.env)

    def commit(self, message: str) -> None:
        self.run("add", "-A")
        self.run("commit", "-q", "--allow-empty", "-m", message)

    def script(self) -> str:
        return os.path.join(self.directory, "scripts", "check-download")


@dataclasses.dataclass
class Row:
    what: str
    args: list[str]
    status: int
    wants: list[str]
    env: dict[str, str] | None = None
    # Paths that the run must not have made.
    untouched: list[str] = dataclasses.field(default_factory=list)


def changed_source_build(source_files_dir: str, work: str, epoch: str,
                         name: str, env: dict[str, str]) -> str:
    """The same commit with one byte of the usage text changed, built,
    packaged and signed by the packaging command, as the real one is;
    returns its download of the given name."""
    copy = os.path.join(work, "changed-source")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(source_files_dir, copy,
                    ignore=shutil.ignore_patterns("build", ".git"))
    path = os.path.join(copy, "src", "errtext.cpp")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace('L"Usage: "', 'L"Usage; "', 1))
    out = os.path.join(work, "changed-package")
    signing.checked(["bash", os.path.join(copy, "scripts", "package"), out],
                    env=dict(os.environ, SOURCE_DATE_EPOCH=epoch, **env))
    return write_checksum(os.path.join(out, name))


def main() -> int:
    parser = argparse.ArgumentParser()
    for option in ("--source", "--work", "--cpack", "--cpack-config",
                   "--openssl", "--git", "--epoch"):
        parser.add_argument(option, required=True)
    options = parser.parse_args()
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    keys = signing.Keys(options.openssl, os.path.join(work, "keys"))
    checkout = Checkout(options.git, options.source,
                        os.path.join(work, "checkout"), options.epoch)
    # A commit that does not build, for a build that fails.
    checkout.run("checkout", "-q", "-b", "broken")
    with open(os.path.join(checkout.directory, "src", "errtext.cpp"), "a",
              encoding="utf-8") as f:
        f.write("\nthis does not compile\n")
    checkout.commit("a commit that does not build")
    checkout.run("checkout", "-q", "main")

    zipped = signing.Packager(options.cpack, options.cpack_config,
                              work).zipped

    with signing.timestamp_server(keys) as url:
        signed = zipped("signed", dict(keys.pkcs12(),
                                       ERRTEXT_TIMESTAMP_URL=url))
        name = os.path.basename(signed)
        changed = changed_source_build(options.source, work, options.epoch,
                                       name, dict(keys.pkcs12(),
                                                  ERRTEXT_TIMESTAMP_URL=url))
    unsigned = zipped("unsigned", {})
    other = zipped("other", keys.pem("other"))

    def bad(what: str, edit) -> str:
        return hostile_zip(signed, os.path.join(work, "bad", what, name), edit)

    def changed_member(member: str, change: Callable[[bytes], bytes]):
        return lambda entries: [
            (info, change(data) if info.filename == member else data)
            for info, data in entries]

    wrong_checksum = os.path.join(work, "bad", "checksum", name)
    os.makedirs(os.path.dirname(wrong_checksum))
    shutil.copyfile(signed, wrong_checksum)
    write_checksum(wrong_checksum, "0" * 64)
    garbage = os.path.join(work, "bad", "garbage", name)
    os.makedirs(os.path.dirname(garbage))
    with open(garbage, "wb") as f:
        f.write(b"PK\x03\x04 this is not a zip" * 40)
    write_checksum(garbage)

    # Where a member that climbs out, or one with an absolute name, would
    # land: the same place from any depth.
    token = uuid.uuid4().hex
    climbed = f"/tmp/errtext-climbed-{token}.txt"
    absolute = f"/tmp/errtext-absolute-{token}.txt"
    climbing = "../" * 40 + climbed.lstrip("/")
    mine, theirs = keys.thumbprint("codesign"), keys.thumbprint("other")
    root, roots = ["--ca", keys.path("root.pem")], ["--ca", keys.path("roots.pem")]
    without_tools = {"PATH": os.path.join(work, "no-tools")}

    rows = [
        Row("the signed download", root + [signed], 0,
            ["ok    errtext.exe: signed by /CN=errtext test codesign, "
             "timestamped ", "errtext.exe: byte for byte the build, its "
             "signature removed", f"PASS  {name} is what commit "]),
        Row("the signed download, its signer named", root + [
            "--signer", mine.upper(), signed], 0,
            [f"thumbprint {mine} as required", "PASS  "]),
        Row("the signed download, another signer named", root + [
            "--signer", theirs, signed], 1,
            [f"signed by /CN=errtext test codesign, thumbprint {mine}, not "
             f"by {theirs} as required", "FAIL  " + name + " is not what"]),
        Row("the unsigned download", root + [unsigned], 0,
            ["warn  errtext.exe: unsigned", "ok    errtext.exe: byte for byte "
             "the build", "PASS  "]),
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
        Row("a flipped byte in the program", root + [
            bad("flipped", changed_member("errtext.exe", flip_code_byte))], 1,
            ["FAIL  errtext.exe: the signature does not verify: the program "
             "was changed after it was signed"]),
        Row("a program from one changed source byte, signed again",
            root + [changed], 1,
            ["ok    errtext.exe: signed by", "FAIL  errtext.exe differs from "
             "the build, its signature removed"]),
        Row("a changed README.txt", root + [
            bad("readme", changed_member(
                "README.txt", lambda d: d.replace(b"errtext", b"errtekst", 1)))],
            1, ["FAIL  README.txt differs from the build"]),
        Row("a wrong .sha256", root + [wrong_checksum], 1,
            ["FAIL  " + name + ".sha256: the checksum does not match"]),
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

        # What it cannot check: status 2 and one line that says so.
        Row("no such zip", [os.path.join(work, "nowhere", name)], 2,
            ["ERROR cannot check: ", "no such file; name the downloaded zip"]),
        Row("no such checksum file", [signed, os.path.join(work, "none.sha256")],
            2, ["no such file; name the downloaded .sha256 file"]),
        Row("a file that is not a zip", root + [garbage], 2,
            [f"ERROR cannot check: {name} cannot be read as a zip"]),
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
    ]

    failures = []
    bash = shutil.which("bash") or "/bin/bash"
    check_work = ["--work", os.path.join(work, "check-download")]

    def check(row: Row) -> None:
        env = dict(os.environ, **(row.env or {}))
        result = subprocess.run([bash, checkout.script()] + check_work +
                                row.args, capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, env=env,
                                check=False)
        output = result.stdout + result.stderr
        print(f"--- check-download on {row.what} (status "
              f"{result.returncode}):\n{output}")
        lines = result.stdout.splitlines()
        missing = [want for want in row.wants if want not in output]
        made = [path for path in row.untouched if os.path.lexists(path)]
        unlabelled = [line for line in lines if line[:6].rstrip() not in
                      ("ok", "warn", "note", "FAIL", "PASS", "ERROR")]
        ok = (result.returncode == row.status and not missing and not made
              and not unlabelled and
              (row.status == 2) == lines[-1].startswith("ERROR") and
              lines[-1][:4] in ("PASS", "FAIL", "ERRO") and
              (lines[-1].startswith("PASS")) == (row.status == 0))
        print(("ok    " if ok else "FAIL  ") + f"{row.what}: status "
              f"{row.status}")
        if not ok:
            failures.append(row.what)
            for want in missing:
                print(f"        missing: {want!r}")
            for path in made:
                print(f"        written outside the work directory: {path}")
            for line in unlabelled:
                print(f"        unlabelled: {line!r}")

    for row in rows:
        check(row)

    # An uncommitted change in the checkout: the commit is still what is
    # built, and the check says that the change plays no part.
    readme = os.path.join(checkout.directory, "README.md")
    with open(readme, "a", encoding="utf-8") as f:
        f.write("\nAn uncommitted line.\n")
    changed_source = os.path.join(checkout.directory, "src", "errtext.cpp")
    with open(changed_source, encoding="utf-8") as f:
        text = f.read()
    with open(changed_source, "w", encoding="utf-8") as f:
        f.write(text.replace('L"Usage: "', 'L"Usage; "', 1))
    check(Row("the signed download, the checkout changed", root + [signed],
              0, ["note  this checkout has uncommitted changes: they are not "
                  "part of the check", "PASS  "]))
    check(Row("the changed source's download, the checkout changed the same "
              "way", root + [changed], 1,
              ["FAIL  errtext.exe differs from the build, its signature "
               "removed"]))

    print(f"{len(failures)} failed: {failures}" if failures else "0 failed")
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
