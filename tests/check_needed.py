#!/usr/bin/env python3
"""Checks that the native program loads the C library and nothing else
(no C++ runtime): its start-up is the whole cost of a run.

  check_needed.py build/native/errtext
"""

import re
import subprocess
import sys

WANT = ["libc.so.6"]


def main():
    dynamic = subprocess.run(["readelf", "--dynamic", sys.argv[1]],
                             check=True, capture_output=True,
                             text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic)
    if needed != WANT:
        print(f"FAIL  {sys.argv[1]} needs {needed}, want {WANT}")
        return 1
    print(f"{sys.argv[1]} needs {', '.join(needed)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
