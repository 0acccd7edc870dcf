#!/usr/bin/env python3
"""Makes a download's zip, and its SHA-256 checksum file, the same bytes
wherever and by whomever it is made:

  make-zip.py --epoch SECONDS --out NAME.zip [--sha256 NAME.zip.sha256]
              [--paths] FILE...

The members are the FILEs, by their base names (with --paths, by the
relative paths given), in the order given, never in the order a directory
lists them (which differs from one filesystem to the next).  Nothing a member's file says of itself is kept: every member
is a plain file with mode 0644 and the time SECONDS (as UTC), with no
owner and no extra fields, so neither the umask, the user, the time zone
nor the filesystem reaches the zip.  The checksum file is what sha256sum
writes: the digest, two spaces, the zip's name.  Both are written beside
their place and renamed into it, so that a failed run leaves neither
half-made.
"""

import argparse
import hashlib
import os
import stat
import sys
import tempfile
import time
import zipfile

MODE = stat.S_IFREG | 0o644
UNIX = 3


def write_atomically(path: str, data: bytes) -> None:
    directory = os.path.dirname(os.path.abspath(path))
    handle, scratch = tempfile.mkstemp(dir=directory, prefix=".making.")
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(data)
        os.chmod(scratch, 0o644)
        os.replace(scratch, path)
    except BaseException:
        os.unlink(scratch)
        raise


def zipped(files: list[str], epoch: int, paths: bool) -> bytes:
    names = files if paths else [os.path.basename(path) for path in files]
    for name in names:
        if paths and (os.path.isabs(name) or ".." in name.split("/")):
            raise SystemExit(f"make-zip.py: {name} is not a path below here")
    if len(set(names)) != len(names):
        raise SystemExit(f"make-zip.py: two members of one name: {names}")
    with tempfile.TemporaryFile() as scratch:
        with zipfile.ZipFile(scratch, "w") as archive:
            for path, name in zip(files, names):
                info = zipfile.ZipInfo(name, time.gmtime(epoch)[:6])
                info.create_system = UNIX
                info.external_attr = MODE << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    archive.writestr(info, f.read(), compresslevel=9)
        scratch.seek(0)
        return scratch.read()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--sha256")
    parser.add_argument("--paths", action="store_true")
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()
    data = zipped(options.files, options.epoch, options.paths)
    write_atomically(options.out, data)
    if options.sha256:
        line = f"{hashlib.sha256(data).hexdigest()}  " \
            f"{os.path.basename(options.out)}\n"
        write_atomically(options.sha256, line.encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
