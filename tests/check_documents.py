#!/usr/bin/env python3
"""Runs every command block of the documents as it is written, in a
fresh copy of the source made into a git repository of its own, with
none of the test command's settings and a home of its own:

  check_documents.py --source SOURCE_DIR --work WORK_DIR --version VERSION \\
      --exe errtext.exe

A block is an indented paragraph.  Each one is run by bash, in the
copy's top folder, one document after another and each document's blocks
in order, so that a block may use what an earlier one made, as a reader
following the text would.  Where a block shows prompts ("$ " for a shell,
"C:\\> " for Windows, whose commands run under Wine's cmd), the commands
are the prompted lines and the other lines the output they must print.
A block that cannot run here is listed in SKIPPED by its first line, with
the reason; any other block, a new one too, is run.  A block that needs
something made first has it in PRELUDE, and a check of what it did in
AFTER.  A version that a document writes out in a download's name or a
manifest's folder must be VERSION, the build's.

  check_documents.py --source SOURCE_DIR --work WORK_DIR --version VERSION \\
      --block LINE \\
      --cpack cpack --cpack-config CPackConfig.cmake --zip CONFORMANCE_ZIP

runs the one block that begins with LINE alone, in WORK_DIR, with the
build's downloads in build/package as the packaging command leaves them:
a block that another test runs, in the documents' run listed in BY_OTHERS.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

import support

# A version that a document writes out, in a download's name or a
# manifest's folder: it must be the build's (--version).  In the tables
# below, @VERSION@ stands for it.
WRITTEN_VERSION = re.compile(r"errtext[-\\]([0-9]+\.[0-9]+\.[0-9]+)\b")
# Documents, in the order a reader meets them; the zips' READMEs as the
# build writes them out.
DOCUMENTS = ["HACKING.md", "README.md", "docs/check-download.md",
             "packaging/README.txt", "conformance/README.txt"]
DEADLINE = 900
# Jobs of a build the blocks make, as the test tells CTest.
JOBS = 4

SKIPPED = {
    "errtext <error number>": "the synopsis, not a command",
    "Usage: errtext <error number>": "output, shown by the usage row of "
    "the command-line table",
    "{": "the content of a CMakeUserPresets.json, not a command",
    "bash scripts/test": "the test command itself, which runs this test",
    "scoop install https://github.com/OWNER/NAME/releases/latest/download/"
    "errtext.json": "Windows and the network",
    "winget install errtext.errtext": "Windows and the network",
    "winget settings --enable LocalManifestFiles": "Windows, as "
    "administrator",
    "certutil -hashfile errtext-@PROJECT_VERSION@-@ERRTEXT_PACKAGE_ARCH@.zip "
    "SHA256": "certutil, which Wine does not have",
    "ctest --preset windows-x64": "the test command runs them (the full "
    "tier's with --full, as the hosted CI does), and they run this test",
    "scripts/release --signer SHA256 [--ca ROOTS.pem] [--repository "
    "OWNER/NAME] [--branch REF] TAG DIR": "the maintainer's key and a "
    "release tag (the release test runs it with throwaway ones)",
    "version=$(sed -n 's/^project(errtext VERSION \\([0-9][0-9.]*\\)$/\\1/p' "
    "CMakeLists.txt)": "a release's commit and tag, in the maintainer's "
    "clone (the release test runs it in a clone of its own)",
    "build/fuzz/fuzz/main_fuzz -runs=10000000 -max_len=4096 "
    "build/fuzz/fuzz/corpus/main_fuzz fuzz/corpus/main_fuzz":
    "the fuzz preset's build, and hours of fuzzing",
    "ERRTEXT_SIGN_PKCS12=~/keys/errtext.p12 "
    "ERRTEXT_SIGN_PASSWORD_FILE=~/keys/errtext.pass \\":
    "the maintainer's key and timestamp server (the signing test does "
    "this with throwaway ones)",
    "openssl x509 -noout -fingerprint -sha256 -in errtext-signing.pem | "
    "tr -d : | cut -d= -f2": "the maintainer's certificate (the signing "
    "test reads a throwaway one's thumbprint)",
    "scripts/check-download --commit vX.Y.Z --signer THUMBPRINT "
    "errtext-X.Y.Z-win32.zip": "a release's tag and its signer's "
    "thumbprint, which there are none of yet",
    "& errtext 5 2>&1 | ForEach-Object { \"$_\" }": "PowerShell, which "
    "the machines that test errtext do not have",
    "--codes FIRST-LAST  the codes looked up, in decimal or 0x hexadecimal":
    "the options' list, not a command",
    "4556 passed, 0 failed": "output, which HACKING's block under Wine "
    "prints and compares",
    "errtext-conformance.exe C:\\path\\to\\errtext.exe": "a path on "
    "Windows; HACKING's block runs the program under Wine",
    "for /f \"delims=\" %%t in ('errtext %1 2^>^&1') do echo Windows "
    "says: %%t": "a line of a batch file, not a command; the prompt's form "
    "above it runs",
}

# Blocks that a test of their own runs (--block), by their first line, and
# that test.
BY_OTHERS = {
    "mkdir -p try/errtext try/conformance": "conformance_wow64, the whole "
    "run through WoW64",
}

# What a block needs that an earlier block of another document made.
PRELUDE = {
    # The example's variable, for a code with no text on Linux.
    "text=$(errtext \"$code\" 2>&1) && [ -n \"$text\" ] || "
    "echo \"no text for $code\"":
    'errtext() { build/native/errtext "$@"; }; code=41',
    "$ errtext 2": 'errtext() { build/native/errtext "$@"; }',
    "scripts/check-download errtext-@VERSION@-win32.zip":
    "cp build/package/errtext-@VERSION@-win32.zip* .",
    # A zip that a browser saved under another name, beside its checksum.
    "scripts/check-download \"errtext-@VERSION@-win32 (1).zip\" "
    "errtext-@VERSION@-win32.zip.sha256":
    "cp build/package/errtext-@VERSION@-win32.zip.sha256 . && "
    "cp build/package/errtext-@VERSION@-win32.zip \"errtext-@VERSION@-win32 (1).zip\"",
    "xargs -d '\\n' -I{} rm -f -- \"$DESTDIR{}\" < build/install_manifest.txt":
    'export DESTDIR=$PWD/staged && cmake --install build >/dev/null',
}
AFTER = {
    "xargs -d '\\n' -I{} rm -f -- \"$DESTDIR{}\" < build/install_manifest.txt":
    '[ -z "$(find staged -type f)" ] || { echo "left: $(find staged -type f)"; exit 1; }',
}
# A line that a block without prompts must print, where the document
# says, as a pattern.
PRINTS = {
    "text=$(errtext \"$code\" 2>&1) && [ -n \"$text\" ] || "
    "echo \"no text for $code\"": r"no text for 41",
    "mkdir -p try/errtext try/conformance": support.PASSED,
}
# What Wine's client says when the prefix's server it meets is going.
WINE_STARTING = re.compile(r"^wine client error:", re.MULTILINE)
# Where Windows' prompt runs errtext: the program the test is given, in
# the copy's folder, where cmd finds it, in a prefix of the copy's where
# HACKING's block makes its own, booted first so that what a new prefix
# prints is not taken for the command's output, with the settings that
# HACKING gives for Wine.
WINDOWS_PRELUDE = ('cp "$ERRTEXT_EXE" errtext.exe && '
                   'export WINEDEBUG=-all DISPLAY= WINEPREFIX=$PWD/try/prefix && '
                   '{ [ -d try/prefix ] || { mkdir -p try && wine wineboot -i >/dev/null 2>&1; }; }')


def blocks(text: str) -> list[tuple[int, list[str]]]:
    """The indented paragraphs, with the line each begins on."""
    found: list[tuple[int, list[str]]] = []
    current: tuple[int, list[str]] | None = None
    blank_before = True
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("    ") and (current is not None or blank_before):
            if current is None:
                current = (number, [])
            current[1].append(line[4:])
        elif not line.strip() and current is not None:
            current[1].append("")
        else:
            if current is not None:
                while current[1] and not current[1][-1]:
                    current[1].pop()
                found.append(current)
            current = None
        blank_before = not line.strip()
    if current is not None:
        found.append(current)
    return found


def prompted(lines: list[str]) -> list[tuple[str, str, list[str]]] | None:
    """A block with prompts as (kind, command, output lines), or None."""
    if not lines[0].startswith(("$ ", "C:\\> ")):
        return None
    steps: list[tuple[str, str, list[str]]] = []
    for line in lines:
        if line.startswith("$ "):
            steps.append(("sh", line[2:], []))
        elif line.startswith("C:\\> "):
            steps.append(("cmd", line[5:], []))
        elif line:
            steps[-1][2].append(line)
    return steps


def run(script: str, copy: str, env: dict[str, str]) -> tuple[int, str]:
    try:
        done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script],
                              cwd=copy, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, errors="replace", timeout=DEADLINE,
                              start_new_session=True, check=False)
    except subprocess.TimeoutExpired as e:
        output = e.stdout or ""
        if isinstance(output, bytes):
            output = output.decode(errors="replace")
        return -1, f"{output}\n(did not end within {DEADLINE} s)"
    return done.returncode, done.stdout


def checked(lines: list[str]) -> str:
    """The block as a script that stops at the first command line that
    fails: bash -e lets a failing 'a && b' go on to the next line."""
    logical, script = "", []
    for line in lines:
        logical += line
        if logical.endswith("\\"):
            logical = logical[:-1] + " "
            continue
        if logical.strip():
            script += [logical, "status=$?; [ $status = 0 ] || { printf 'the line "
                       f"%s exits %s\\n' {shlex.quote(logical.strip()[:60])} "
                       "\"$status\"; exit $status; }"]
        logical = ""
    return "\n".join(script)


def cmd_line(command: str) -> str:
    """A Windows prompt's line as bash runs it: typed into Wine's cmd,
    echo off, which first prints its banner (Wine 10 a line before it).
    Typed, not given with /c, since Wine quotes the quotes of a command
    line it is given."""
    after_banner = ("awk 'shown && (started || $0 != \"\") { print; started = 1 } "
                    "/^Microsoft Windows/ { shown = 1 }'")
    return (f"printf '%s\\r\\n' {shlex.quote(command)} | wine cmd /q 2>&1 | "
            f"tr -d '\\r' | {after_banner}")


def check_block(name: str, lines: list[str], copy: str,
                env: dict[str, str], version: str) -> str | None:
    """Runs one block; what went wrong, or None."""
    first = lines[0]
    prelude = PRELUDE.get(first.replace(version, "@VERSION@"), "").replace(
        "@VERSION@", version)
    steps = prompted(lines)
    if steps is None:
        script = "\n".join(filter(None, [prelude, checked(lines),
                                         AFTER.get(first)]))
        status, output = run(script, copy, env)
        if status != 0:
            return f"status {status}:\n{output[-3000:]}"
        want = PRINTS.get(first)
        if want is not None and not re.search(f"^{want}$", output,
                                              re.MULTILINE):
            return f"printed {output[-2000:]!r}, the document says {want!r}"
        return None
    for kind, command, want in steps:
        setup = prelude if kind == "sh" else WINDOWS_PRELUDE
        line = f"{command} 2>&1" if kind == "sh" else cmd_line(command)
        status, output = run(f"{setup}\n{line}", copy, env)
        if kind == "cmd" and WINE_STARTING.search(output):
            # Wine's own client, meeting a server of the prefix that is
            # going down (HACKING's block ends with wineserver -k), and
            # not errtext: once more, when that server has gone.
            status, output = run(f"{setup}\nwineserver -w\n{line}", copy, env)
        shown = [text.rstrip() for text in output.splitlines()]
        # Wine 10's more ends with an empty line, which no document shows.
        while shown and not shown[-1]:
            shown.pop()
        if status != 0 or shown != want:
            return (f"{command!r}: status {status}, printed {shown!r}, the "
                    f"document shows {want!r}")
    return None


def clean_environment(home: str) -> dict[str, str]:
    """The caller's environment without the tests' settings: no Wine,
    CMake or errtext settings, and a home of its own."""
    dropped = ("WINE", "ERRTEXT_", "CMAKE_", "CTEST_", "SOURCE_DATE_EPOCH",
               "MAKEFLAGS", "DESTDIR", "GIT_")
    env = {k: v for k, v in os.environ.items() if not k.startswith(dropped)}
    # A build shares the machine with the other tests: as many jobs as the
    # test was given.
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(JOBS))
    return dict(env, HOME=home, CMAKE_BUILD_PARALLEL_LEVEL=jobs)


def stop_prefixes(env: dict[str, str], *prefixes: str) -> None:
    """The Wine servers that the blocks' own prefixes started."""
    for prefix in prefixes:
        if os.path.isdir(prefix):
            subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=prefix),
                           stdin=subprocess.DEVNULL, capture_output=True,
                           check=False, timeout=60)


def one_block(options: argparse.Namespace) -> int:
    """The block that begins with the line given, alone, with the build's
    downloads where the packaging command leaves them."""
    found = []
    for document in DOCUMENTS:
        with open(os.path.join(options.source, document), encoding="utf-8") as f:
            found += [(f"{document}:{number}", lines) for number, lines in blocks(f.read())
                      if lines[0] == options.block]
    if len(found) != 1 or options.block not in BY_OTHERS:
        print(f"FAIL  {len(found)} blocks begin with {options.block!r}, or it is "
              "not listed in BY_OTHERS: want one")
        return 1
    name, lines = found[0]
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    package, home = os.path.join(work, "build", "package"), os.path.join(work, "home")
    os.makedirs(package)
    os.makedirs(home)
    subprocess.run([options.cpack, "--config", options.cpack_config, "-B", package],
                   cwd=package, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   check=True, timeout=600)
    shutil.copy(options.zip, package)
    env = clean_environment(home)
    began = time.monotonic()
    try:
        problem = check_block(name, lines, work, env, options.version)
    finally:
        stop_prefixes(env, os.path.join(work, "try", "prefix"))
    if problem is not None:
        print(f"FAIL  {name}: {lines[0][:70]}: {problem}")
        return 1
    print(f"ok    {name} ({time.monotonic() - began:.0f} s): {lines[0][:70]}")
    shutil.rmtree(work, ignore_errors=True)
    return 0


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--exe")
    parser.add_argument("--block")
    for option in ("--cpack", "--cpack-config", "--zip"):
        parser.add_argument(option)
    options = parser.parse_args()
    if options.block is not None:
        return one_block(options)
    if options.exe is None:
        parser.error("--exe is needed, but with --block")
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    copy, home = os.path.join(work, "errtext"), os.path.join(work, "home")
    os.makedirs(copy)
    os.makedirs(home)
    # The tracked files as they are, committed now, as a clone of the
    # commit would have them.
    support.Checkout("git", options.source, copy)
    env = clean_environment(home)
    env["ERRTEXT_EXE"] = os.path.abspath(options.exe)

    failures, ran, skipped = [], 0, 0
    try:
        for document in DOCUMENTS:
            with open(os.path.join(options.source, document),
                      encoding="utf-8") as f:
                text = f.read()
            for number, line in enumerate(text.splitlines(), 1):
                for written in WRITTEN_VERSION.findall(line):
                    if written != options.version:
                        print(f"FAIL  {document}:{number}: version {written}, "
                              f"not the build's {options.version}")
                        failures.append(f"{document}:{number}")
            for number, lines in blocks(text):
                name = f"{document}:{number}"
                reason = SKIPPED.get(lines[0])
                if lines[0] in BY_OTHERS:
                    reason = f"run by a test of its own, {BY_OTHERS[lines[0]]}"
                if reason is not None:
                    print(f"skip  {name}: {lines[0][:60]}: {reason}")
                    skipped += 1
                    continue
                began = time.monotonic()
                problem = check_block(name, lines, copy, env, options.version)
                ran += 1
                if problem is None:
                    print(f"ok    {name} ({time.monotonic() - began:.0f} s): "
                          f"{lines[0][:70]}", flush=True)
                else:
                    print(f"FAIL  {name}: {lines[0][:70]}: {problem}")
                    failures.append(name)
    finally:
        stop_prefixes(env, os.path.join(home, ".wine"), os.path.join(copy, "try", "prefix"))
    print(f"{ran} blocks run, {skipped} listed as not runnable here, "
          f"{len(failures)} failed")
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
