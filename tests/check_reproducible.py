#!/usr/bin/env python3
"""Builds errtext.exe and its download twice, from clean, in two build
directories and at two different times, and checks that both builds give
the same bytes: once through the developers' preset, once through the
packaging command that makes the downloads (which needs mingw-w64 alone).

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
        print(f"{name}: {digest} and {second.get(name)}")
    if len(first) != 2 or first != second:
        print("FAIL  the two builds differ")
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
