#!/usr/bin/env python3
"""Checks the built errtext.exe for the properties a release must have.

  check_pe.py --objdump i686-w64-mingw32-objdump build/windows/errtext.exe
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import pe

MAX_SIZE = 16384
ALLOWED_DLLS = {"kernel32.dll", "msvcrt.dll"}
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"


def coff_symbols(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    header = struct.unpack_from("<I", data, 0x3C)[0] + 4
    return struct.unpack_from("<II", data, header + 8)


def check(exe, objdump):
    dump = subprocess.run([objdump, "-p", exe], check=True,
                          capture_output=True, text=True).stdout
    problems = []

    if "file format pei-i386" not in dump:
        problems.append("not a PE32 file for i386")
    if not re.search(r"^Subsystem\s+00000003\s", dump, re.M):
        problems.append("not the console subsystem")

    dlls = set(re.findall(r"^\s*DLL Name: (\S+)", dump, re.M))
    if not dlls or {d.lower() for d in dlls} - ALLOWED_DLLS:
        problems.append(f"imports from {sorted(dlls)}, want KERNEL32.dll "
                        "and msvcrt.dll only")

    flags = re.search(r"^DllCharacteristics\s+([0-9a-f]+)", dump, re.M)
    flags = int(flags.group(1), 16) if flags else 0
    if not flags & 0x0040:
        problems.append("DYNAMIC_BASE is not set")
    if not flags & 0x0100:
        problems.append("NX_COMPAT is not set")
    relocations = re.search(r"^Entry 5 [0-9a-f]+ ([0-9a-f]+) Base Relocation",
                            dump, re.M)
    if not relocations or int(relocations.group(1), 16) == 0:
        problems.append("no base relocations, which DYNAMIC_BASE needs")

    if coff_symbols(exe) != (0, 0):
        problems.append("carries a symbol table")

    manifests = [data for (kind, name, _), data in pe.resources(exe).items()
                 if kind == pe.RT_MANIFEST and name == 1]
    if len(manifests) != 1:
        problems.append(f"{len(manifests)} manifests as resource 1, want 1")
    else:
        root = ElementTree.fromstring(manifests[0])
        levels = [(e.get("level"), e.get("uiAccess"))
                  for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
        if levels != [("asInvoker", "false")]:
            problems.append(f"manifest requests {levels}, want asInvoker "
                            "without uiAccess")

    size = os.path.getsize(exe)
    if size > MAX_SIZE:
        problems.append(f"{size} bytes, more than {MAX_SIZE}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("exe")
    options = parser.parse_args()
    problems = check(options.exe, options.objdump)
    for problem in problems:
        print(f"FAIL  {problem}")
    print(f"{options.exe}: {os.path.getsize(options.exe)} bytes")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
