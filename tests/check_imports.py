#!/usr/bin/env python3
"""Every program of ours for Windows needs the system's KERNEL32.dll and
C runtime alone, the C++ runtime never (which a throwing library call,
such as std::string_view::substr or std::array::at, would bring in):

  check_imports.py PROGRAM...
"""

import os
import sys

import pefile

ALLOWED = {"kernel32.dll", "msvcrt.dll"}


def main() -> int:
    failed = 0
    for path in sys.argv[1:]:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
        names = sorted(entry.dll.decode("ascii", "replace")
                       for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
        extra = [name for name in names if name.lower() not in ALLOWED]
        print(("FAIL  " if extra else "ok    ") +
              f"{os.path.basename(path)} imports {', '.join(names) or 'nothing'}")
        failed += bool(extra)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
