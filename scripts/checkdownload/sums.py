"""The checksum file, and what a download's name says."""

import os
import re

from checksum import NotAChecksum, read_checksum

from checkdownload.verdict import Check, cannot, say, shown

DOWNLOAD_NAME = re.compile(r"errtext-[0-9]+(\.[0-9]+)*-(conformance-)?win(32|64)\.zip")
# The packaging's architecture of each kind of download, and the machine
# its programs are built for, as their PE headers name it.
ARCHITECTURES = {"32": ("i686", 0x014C, "32-bit x86"),
                 "64": ("x86_64", 0x8664, "64-bit x64")}


def architecture(name: str) -> tuple[str, int, str]:
    """The packaging's architecture of the download named, the machine of
    its programs, and that machine in words."""
    found = DOWNLOAD_NAME.fullmatch(name)
    assert found is not None
    return ARCHITECTURES[found.group(3)]


def checksum_file(path: str, name: str, check: Check) -> tuple[str, str]:
    """The digest and the name a checksum file gives, read as sha256sum
    -c reads it: 'DIGEST  NAME', 'DIGEST *NAME' or the BSD form, perhaps
    with Windows' line end or a folder before the name; its first 4 KiB
    alone."""
    sums_name = shown(os.path.basename(path))
    try:
        digest, listed = read_checksum(path)
    except NotAChecksum as e:
        if not e.line and os.stat(path).st_size == 0:
            raise cannot(f"{sums_name} is empty: download it again")
        raise cannot(f"{sums_name} is not a SHA-256 checksum file (it "
                     f"begins: {shown(e.line)}): download it again")
    if not DOWNLOAD_NAME.fullmatch(listed):
        raise cannot(f"{sums_name} names '{shown(listed)}', which is not the "
                     "name of an errtext download")
    if listed != name:
        if DOWNLOAD_NAME.fullmatch(name):
            # Saved under another download's name: the name says one
            # download, the checksum file another.
            check.name = name
            raise check.fail(f"{shown(name)} is named as one download and "
                             f"{sums_name} says it is {listed}")
        say("note", f"{shown(name)} is checked as the {listed} that "
            f"{sums_name} names")
    return digest, listed
