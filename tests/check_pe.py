#!/usr/bin/env python3
"""Checks the built errtext.exe for the properties a release must have,
as binary analyzers for Windows images check them.

  check_pe.py --arch x86 --version VERSION \\
      --floor build/windows-x86/bench/empty_wmain.exe \\
      build/windows-x86/errtext.exe
"""

import argparse
import collections
import os
import sys
import xml.etree.ElementTree as ElementTree

import pefile

import pe as pe_resources

# The functions errtext and its start-up code may import, per DLL and
# architecture: each is in Windows XP's (and XP x64's) KERNEL32.dll and
# msvcrt.dll, so the programs run where their headers say.  The lists
# hold what Debian 12's and Debian 13's mingw-w64 start-up code imports;
# a name new to them is to be checked against XP's exports before it is
# added.
COMMON_KERNEL32 = {
    "DeleteCriticalSection", "EnterCriticalSection", "FormatMessageA",
    "FormatMessageW", "FreeLibrary", "GetACP", "GetConsoleMode",
    "GetLastError", "GetStartupInfoW", "GetStdHandle", "GetSystemDirectoryW",
    "InitializeCriticalSection", "LeaveCriticalSection", "LoadLibraryExW",
    "LocalAlloc", "LocalFree", "SetUnhandledExceptionFilter", "Sleep",
    "TlsGetValue", "VirtualProtect", "VirtualQuery", "WideCharToMultiByte",
    "WriteConsoleW", "WriteFile"}
COMMON_MSVCRT = {
    "__set_app_type", "__setusermatherr", "__wgetmainargs", "__winitenv",
    "_amsg_exit", "_cexit", "_initterm", "_onexit", "_wtoi", "abort",
    "calloc", "exit", "fprintf", "free", "fwrite", "malloc", "memcpy",
    "signal", "strlen", "strncmp", "vfprintf", "wcslen"}
ALLOWED_IMPORTS = {
    "x86": {"kernel32.dll": COMMON_KERNEL32 | {
                "GetModuleHandleA", "GetProcAddress", "LoadLibraryA"},
            "msvcrt.dll": COMMON_MSVCRT | {
                "__p__commode", "__p__fmode", "__p__wcmdln", "_iob"}},
    "x64": {"kernel32.dll": COMMON_KERNEL32 | {"__C_specific_handler"},
            "msvcrt.dll": COMMON_MSVCRT | {
                "__iob_func", "_commode", "_fmode", "_wcmdln"}},
}
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"

DLL = pefile.DLL_CHARACTERISTICS


def flags(*names: str) -> dict[str, int]:
    return {name: DLL["IMAGE_DLLCHARACTERISTICS_" + name] for name in names}


Arch = collections.namedtuple(
    "Arch", "machine magic subsystem_version flags max_above_floor")

# Per architecture: the machine and header it must have; the oldest
# Windows it is made for (XP, which the toolchain's start-up code targets,
# for x86; XP x64 and Server 2003, 5.2, the first x64 Windows); the
# DllCharacteristics it must set (x86 has no handler table, x64 has the
# whole address space for ASLR); and the cost goal: what errtext adds to
# an empty wmain program that carries the same resources and is built the
# same way, at most this many bytes of section contents (x64 code and
# import thunks are larger).  The sections' own sizes, not the file's,
# which moves in steps of 512 bytes as the toolchain's start-up code
# grows or shrinks.
ARCHES = {
    "x86": Arch("IMAGE_FILE_MACHINE_I386", pefile.OPTIONAL_HEADER_MAGIC_PE,
                (5, 1), flags("DYNAMIC_BASE", "NX_COMPAT", "NO_SEH",
                              "TERMINAL_SERVER_AWARE"), 1536),
    "x64": Arch("IMAGE_FILE_MACHINE_AMD64",
                pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS, (5, 2),
                flags("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT",
                      "TERMINAL_SERVER_AWARE"), 1664),
}
WRITE = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]
EXECUTE = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]


def section_bytes(path: str) -> int:
    """The sum of the sections' unaligned sizes: what the program holds,
    wherever the file's alignment puts it."""
    return sum(section.Misc_VirtualSize
               for section in pefile.PE(path, fast_load=True).sections)


def added_bytes(exe: str, floor: str) -> tuple[int, int, int]:
    """What the program adds to the empty one: section bytes, and file
    sizes (without a signature) for the record."""
    pe = pefile.PE(exe, fast_load=True)
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    return (section_bytes(exe) - section_bytes(floor),
            os.path.getsize(exe) - security.Size, os.path.getsize(floor))


def identifications(path: str) -> int:
    with open(path, "rb") as f:
        return f.read().count(b"GCC: (")


def version_strings(pe: pefile.PE) -> tuple[str | None, dict[str, str]]:
    """The first string table of the version information, and its block's
    key (language and code page)."""
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            table = info.StringTable[0]
            return table.LangID.decode(), {
                k.decode(): v.decode() for k, v in table.entries.items()}
    return None, {}


def check(exe: str, arch_name: str, version: str, floor: str,
          signed: bool) -> tuple[list[str], dict[str, str]]:
    arch = ARCHES[arch_name]
    pe = pefile.PE(exe)
    header = pe.OPTIONAL_HEADER
    problems = []

    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE[arch.machine] \
            or header.Magic != arch.magic:
        problems.append(f"machine {pe.FILE_HEADER.Machine:#x} and optional "
                        f"header {header.Magic:#x}, want {arch.machine} "
                        f"and {arch.magic:#x}")
    if header.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]:
        problems.append("not the console subsystem")
    subsystem = (header.MajorSubsystemVersion, header.MinorSubsystemVersion)
    system = (header.MajorOperatingSystemVersion,
              header.MinorOperatingSystemVersion)
    if subsystem != arch.subsystem_version or \
            system != arch.subsystem_version:
        problems.append(f"subsystem {subsystem}, OS {system}, want "
                        f"{arch.subsystem_version} for both")

    allowed = ALLOWED_IMPORTS[arch_name]
    dlls = set()
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode().lower()
        dlls.add(dll)
        for imported in entry.imports:
            name = imported.name.decode() if imported.name else \
                f"ordinal {imported.ordinal}"
            if name not in allowed.get(dll, set()):
                problems.append(f"imports {name} from {entry.dll.decode()}, "
                                "which is not on this architecture's list of "
                                "functions that Windows XP has")
    if not dlls or dlls - set(allowed):
        problems.append(f"imports from {sorted(dlls)}, want KERNEL32.dll "
                        "and msvcrt.dll only")

    for name, flag in arch.flags.items():
        if not header.DllCharacteristics & flag:
            problems.append(f"{name} is not set")
    relocations = header.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    if relocations.Size == 0:
        problems.append("no base relocations, which DYNAMIC_BASE needs")
    for section in pe.sections:
        if section.Characteristics & WRITE and \
                section.Characteristics & EXECUTE:
            name = section.Name.rstrip(b"\0").decode()
            problems.append(f"section {name} is both writable and "
                            "executable")

    # Windows checks the field for drivers alone, but signing tools and
    # scanners read it; the linker and osslsigncode both keep it right.
    if header.CheckSum != pe.generate_checksum():
        problems.append(f"checksum field {header.CheckSum:#x}, the file's "
                        f"is {pe.generate_checksum():#x}")
    security = header.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    if signed != (security.Size != 0):
        problems.append(f"security directory of {security.Size} bytes, "
                        f"want {'a signature' if signed else 'none'}")

    if pe.FILE_HEADER.PointerToSymbolTable or \
            pe.FILE_HEADER.NumberOfSymbols:
        problems.append("carries a symbol table")
    # The runtime's start-up objects bring their compiler's name; ours
    # must add none.
    idents = [identifications(path) for path in (exe, floor)]
    if idents[0] != idents[1]:
        problems.append(f"{idents[0]} compiler identifications, the empty "
                        f"program {idents[1]}")

    manifests = list(pe_resources.resources(pe, pe_resources.RT_MANIFEST,
                                            1).values())
    if len(manifests) != 1:
        problems.append(f"{len(manifests)} manifests as resource 1, want 1")
    else:
        root = ElementTree.fromstring(manifests[0])
        levels = [(e.get("level"), e.get("uiAccess"))
                  for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
        if levels != [("asInvoker", "false")]:
            problems.append(f"manifest requests {levels}, want asInvoker "
                            "without uiAccess")

    language, strings = version_strings(pe)
    want_strings = {"FileVersion": version, "ProductVersion": version,
                    "OriginalFilename": "errtext.exe",
                    "InternalName": "errtext", "ProductName": "errtext"}
    if language != "040904B0":
        problems.append(f"version strings in block {language}, want "
                        "040904B0 (US English, Unicode)")
    for key, value in want_strings.items():
        if strings.get(key) != value:
            problems.append(f"version string {key} is {strings.get(key)!r},"
                            f" want {value!r}")
    if not strings.get("FileDescription"):
        problems.append("no FileDescription")
    fixed = getattr(pe, "VS_FIXEDFILEINFO", [None])[0]
    major, minor, patch = (int(part) for part in version.split("."))
    want_fixed = (major << 16 | minor, patch << 16)
    for what in ("File", "Product"):
        got = (getattr(fixed, what + "VersionMS", None),
               getattr(fixed, what + "VersionLS", None))
        if got != want_fixed:
            problems.append(f"fixed {what}Version {got}, want {want_fixed}")

    added, _, _ = added_bytes(exe, floor)
    if added > arch.max_above_floor:
        problems.append(f"{added} bytes of sections above the empty "
                        f"program's, more than {arch.max_above_floor}")
    return problems, strings


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", choices=ARCHES, required=True)
    parser.add_argument("--signed", action="store_true",
                        help="the program carries an Authenticode signature")
    parser.add_argument("--version", required=True)
    parser.add_argument("--floor", required=True,
                        help="an empty wmain program built the same way")
    parser.add_argument("exe")
    options = parser.parse_args()
    problems, strings = check(options.exe, options.arch,
                              options.version, options.floor, options.signed)
    for problem in problems:
        print(f"FAIL  {problem}")
    header = pefile.PE(options.exe, fast_load=True).OPTIONAL_HEADER
    added, size, floor_size = added_bytes(options.exe, options.floor)
    print(f"{options.exe}: {added} bytes of sections more than the empty "
          f"program (goal: at most {ARCHES[options.arch].max_above_floor}); "
          f"files of {size} bytes (without a signature) and {floor_size}; "
          "DllCharacteristics "
          f"{header.DllCharacteristics:#06x}; subsystem version "
          f"{header.MajorSubsystemVersion}.{header.MinorSubsystemVersion}; "
          f"version information {strings}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
