#!/usr/bin/env python3
"""Checks that the native program loads the C library and nothing else
(no C++ runtime): its start-up is the whole cost of a run.

  check_needed.py --readelf readelf build/native/errtext
"""

import argparse
import re
import subprocess
import sys

WANT = ["libc.so.6"]


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--readelf", required=True)
    parser.add_argument("program")
    options = parser.parse_args()
    program = options.program
    dynamic = subprocess.run([options.readelf, "--dynamic", program],
                             check=True, capture_output=True,
                             text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic)
    if needed != WANT:
        print(f"FAIL  {program} needs {needed}, want {WANT}")
        return 1
    print(f"{program} needs {', '.join(needed)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
