#!/usr/bin/env python3
"""Builds errtext.exe and its download twice, from clean, in two build
directories and at two different times, and checks that both builds give
the same bytes.

  check_reproducible.py SOURCE_DIR WORK_DIR
"""

import hashlib
import os
import shutil
import subprocess
import sys
import time

PRESET = "windows"


def build(source, directory):
    shutil.rmtree(directory, ignore_errors=True)
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
             "check": True}
    subprocess.run(["cmake", "--preset", PRESET, "-B", directory],
                   cwd=source, **quiet)
    subprocess.run(["cmake", "--build", directory, "--target", "errtext"],
                   **quiet)
    subprocess.run(["cpack", "--config",
                    os.path.join(directory, "CPackConfig.cmake"), "-B",
                    directory], cwd=directory, **quiet)
    digests = {}
    for name in sorted(os.listdir(directory)):
        if name == "errtext.exe" or name.endswith(".zip"):
            with open(os.path.join(directory, name), "rb") as f:
                digests[name] = hashlib.sha256(f.read()).hexdigest()
    return digests


def main():
    source, work = sys.argv[1:]
    first = build(source, os.path.join(work, "first"))
    # Another second: a time taken from the clock would differ.
    time.sleep(1.5)
    second = build(source, os.path.join(work, "second", "deeper"))
    for name, digest in first.items():
        print(f"{name}: {digest} and {second.get(name)}")
    if len(first) != 2 or first != second:
        print("FAIL  the two builds differ")
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
