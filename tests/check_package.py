#!/usr/bin/env python3
"""Builds the Windows download with cpack and checks what it holds.

  check_package.py cpack CPackConfig.cmake errtext-1.0.0-win32.zip
"""

import os
import subprocess
import sys
import zipfile

WANT = ["README.md", "errtext.exe"]


def main():
    cpack, config, archive = sys.argv[1:]
    if os.path.exists(archive):
        os.remove(archive)
    subprocess.run([cpack, "--config", config], check=True,
                   cwd=os.path.dirname(config), stdin=subprocess.DEVNULL)
    with zipfile.ZipFile(archive) as z:
        names = sorted(z.namelist())
    if names != WANT:
        print(f"FAIL  {os.path.basename(archive)} holds {names}, want {WANT}")
        return 1
    print(f"{os.path.basename(archive)}: {', '.join(names)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
