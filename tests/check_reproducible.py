#!/usr/bin/env python3
"""Builds errtext.exe and its download from clean, in different build
directories and at different times, and checks that every build gives the
same bytes: through the developers' preset, through the packaging command
that makes the downloads (which needs mingw-w64 alone), and through that
command again in a source archive of the commit made by git archive,
which has no .git.  The archive is of the commit, so that build is
compared only when the checkout has no uncommitted change.

  check_reproducible.py windows-x86 SOURCE_DIR WORK_DIR
"""

import hashlib
import os
import shutil
import subprocess
import sys
import time

# The packaging command's build directory for each preset's architecture.
ARCH_DIRECTORY = {"windows-x86": "i686", "windows-x64": "x86_64"}
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
         "check": True}


def digests(program_dir, package_dir, suffix):
    """The program's digest and the download's, by name."""
    found = {}
    for path in (os.path.join(program_dir, "errtext.exe"),
                 *(os.path.join(package_dir, name)
                   for name in sorted(os.listdir(package_dir))
                   if name.endswith(suffix + ".zip"))):
        with open(path, "rb") as f:
            found[os.path.basename(path)] = hashlib.sha256(f.read()).hexdigest()
    return found


def preset_build(preset, source, directory):
    shutil.rmtree(directory, ignore_errors=True)
    subprocess.run(["cmake", "--preset", preset, "-B", directory],
                   cwd=source, **QUIET)
    subprocess.run(["cmake", "--build", directory, "--target", "errtext"],
                   **QUIET)
    subprocess.run(["cpack", "--config",
                    os.path.join(directory, "CPackConfig.cmake"), "-B",
                    directory], cwd=directory, **QUIET)
    return directory, directory


def package_build(preset, source, directory):
    shutil.rmtree(directory, ignore_errors=True)
    subprocess.run(["bash", os.path.join(source, "scripts", "package"),
                    directory], **QUIET)
    return os.path.join(directory, ARCH_DIRECTORY[preset]), directory


def archive_build(preset, source, directory):
    """The packaging command in an archive of HEAD; None when the checkout
    holds changes that the commit does not."""
    changes = subprocess.run(["git", "status", "--porcelain",
                              "--untracked-files=no"], cwd=source,
                             capture_output=True, text=True, check=True)
    if changes.stdout:
        return None
    shutil.rmtree(directory, ignore_errors=True)
    tree = os.path.join(directory, "source")
    os.makedirs(tree)
    archive = subprocess.run(["git", "archive", "--format=tar", "HEAD"],
                             cwd=source, capture_output=True, check=True)
    subprocess.run(["tar", "-x", "-C", tree], input=archive.stdout,
                   check=True)
    return package_build(preset, tree, os.path.join(directory, "package"))


def main():
    preset, source, work = sys.argv[1:]
    suffix = "-win64" if preset.endswith("x64") else "-win32"
    first = digests(*preset_build(preset, source,
                                  os.path.join(work, "first")), suffix)
    # Another second: a time taken from the clock would differ.
    time.sleep(1.5)
    second = digests(*package_build(preset, source,
                                    os.path.join(work, "second", "deeper")),
                     suffix)
    for name, digest in first.items():
        print(f"{name}: {digest} (preset) and {second.get(name)} "
              "(packaging command)")
    failed = len(first) != 2 or first != second
    time.sleep(1.5)
    archived = archive_build(preset, source, os.path.join(work, "archive"))
    if archived is None:
        print("skip  the archive build: the checkout has uncommitted "
              "changes, and git archive takes the commit")
    else:
        third = digests(*archived, suffix)
        for name, digest in third.items():
            print(f"{name}: {digest} (git archive of the commit)")
        failed |= third != first
    if failed:
        print("FAIL  the builds differ")
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
