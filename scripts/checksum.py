"""Reads a .sha256 file as sha256sum -c reads it, for scripts/check-download,
scripts/manifests and the release's notes alike:

  checksum.py FILE      prints DIGEST NAME, or says why not and exits 2

One line, 'DIGEST  NAME', 'DIGEST *NAME' or the BSD form 'SHA256 (NAME) =
DIGEST', perhaps with Windows' line end, upper-case digits or a folder
before the name; only the file's first 4 KiB are read.  The digest comes
back in lower case, the name without its folder.
"""

import hashlib
import os
import re
import sys

PLAIN = re.compile(r"([0-9A-Fa-f]{64}) [ *](.+)")
BSD = re.compile(r"SHA256 \((.+)\) = ([0-9A-Fa-f]{64})")


class NotAChecksum(ValueError):
    """A file that holds no checksum; the first line, as read."""

    def __init__(self, line: str):
        super().__init__(line)
        self.line = line


def read_checksum(path: str) -> tuple[str, str]:
    with open(path, "rb") as f:
        head = f.read(4096)
    line = head.replace(b"\0", b"").split(b"\n", 1)[0].decode("latin-1")
    if line.endswith("\r"):
        line = line[:-1]
    plain, bsd = PLAIN.fullmatch(line), BSD.fullmatch(line)
    if plain:
        digest, listed = plain.group(1), plain.group(2)
    elif bsd:
        digest, listed = bsd.group(2), bsd.group(1)
    else:
        raise NotAChecksum(line)
    return digest.lower(), listed.rsplit("/", 1)[-1].rsplit("\\", 1)[-1]


class Mismatch(ValueError):
    """A zip whose .sha256 does not hold its digest and name, as a line."""


def file_digest(path: str) -> str:
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def checked_digest(path: str) -> str:
    """The zip's SHA-256, which the .sha256 beside it must hold, under the
    zip's own name."""
    name = os.path.basename(path)
    try:
        listed, listed_name = read_checksum(path + ".sha256")
    except (NotAChecksum, OSError):
        raise Mismatch(f"{name}.sha256 cannot be read as a checksum file")
    if listed != file_digest(path) or listed_name != name:
        raise Mismatch(f"{name}.sha256 does not hold the zip's hash and name")
    return listed


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: checksum.py FILE")
    try:
        found_digest, found_name = read_checksum(sys.argv[1])
    except NotAChecksum as e:
        print(f"{sys.argv[1]} is not a SHA-256 checksum file (it begins: "
              f"{''.join(c if ' ' <= c <= '~' else '?' for c in e.line[:60])})",
              file=sys.stderr)
        sys.exit(2)
    except OSError as e:
        print(f"{sys.argv[1]}: {e.strerror}", file=sys.stderr)
        sys.exit(2)
    print(found_digest, found_name)
