#!/usr/bin/env python3
"""Builds the Windows download with cpack and checks what it holds, and the
checksum beside it.

  check_package.py cpack CPackConfig.cmake errtext.exe LICENSE \\
      errtext-VERSION-win32.zip
"""

import argparse
import hashlib
import os
import re
import subprocess
import sys
import zipfile

WANT = ["LICENSE.txt", "README.txt", "errtext.exe"]


def crlf_only(data: bytes) -> bool:
    return data.count(b"\n") == data.count(b"\r\n") and b"\r\n" in data


def main() -> int:
    parser = argparse.ArgumentParser()
    for name in ("cpack", "config", "exe", "license", "archive"):
        parser.add_argument(name)
    options = parser.parse_args()
    cpack, config, exe, license_file, archive = (
        options.cpack, options.config, options.exe, options.license,
        options.archive)
    checksum = archive + ".sha256"
    for path in (archive, checksum):
        if os.path.exists(path):
            os.remove(path)
    subprocess.run([cpack, "--config", config, "-B",
                    os.path.dirname(archive)], check=True,
                   cwd=os.path.dirname(config), stdin=subprocess.DEVNULL)

    problems = []
    with zipfile.ZipFile(archive) as z:
        names = sorted(z.namelist())
        members = {name: z.read(name) for name in names}
    if names != WANT:
        problems.append(f"holds {names}, want {WANT}")
    with open(exe, "rb") as f:
        if members.get("errtext.exe") != f.read():
            problems.append("errtext.exe is not the program built")
    with open(license_file, "rb") as f:
        if members.get("LICENSE.txt") != f.read().replace(b"\n", b"\r\n"):
            problems.append("LICENSE.txt is not the license with CRLF ends")
    for name in ("LICENSE.txt", "README.txt"):
        if not crlf_only(members.get(name, b"")):
            problems.append(f"{name} has line ends other than CRLF")

    # The form sha256sum -c reads: the digest, two spaces, the name.
    with open(archive, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(checksum) as f:
        line = f.read()
    if not re.fullmatch(r"[0-9a-f]{64}  \S+\n", line) or \
            line != f"{digest}  {os.path.basename(archive)}\n":
        problems.append(f"checksum file holds {line!r}, want the digest "
                        f"{digest} and the zip's name")

    for problem in problems:
        print(f"FAIL  {os.path.basename(archive)}: {problem}")
    print(f"{os.path.basename(archive)}: {', '.join(names)}; sha256 {digest}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
