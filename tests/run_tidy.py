#!/usr/bin/env python3
"""run-clang-tidy over a build's compilation database with its compiles'
precompiled header left out, which clang cannot read when GCC made it,
and each file in its first compile alone:

  run_tidy.py RUN_CLANG_TIDY BUILD_DIR [ARGUMENT...]

Each file includes the headers it needs itself; the precompiled one only
reads them once for all.  A file compiled again differs only in a
constant that a test sets (the language without texts that the
conformance program's copy for the tests asks for, the fault of each
stand-in), which clang-tidy would read the whole file again for.  The database is written to
BUILD_DIR/tidy, which run-clang-tidy is given, with the arguments.
"""

import json
import os
import shlex
import sys


def without_pch(arguments: list[str]) -> list[str]:
    """The compile's arguments without CMake's -include of its
    precompiled header, nor the warning that it is unusable."""
    kept: list[str] = []
    for argument in arguments:
        if kept and kept[-1] == "-include" and argument.endswith("/cmake_pch.hxx"):
            kept.pop()
        elif argument != "-Winvalid-pch":
            kept.append(argument)
    return kept


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    run_clang_tidy, build = sys.argv[1], sys.argv[2]
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    first: dict[str, dict] = {}
    for entry in entries:
        first.setdefault(os.path.join(entry["directory"], entry["file"]), entry)
    entries = list(first.values())
    for entry in entries:
        if "arguments" in entry:
            entry["arguments"] = without_pch(entry["arguments"])
        else:
            entry["command"] = shlex.join(without_pch(shlex.split(entry["command"])))
    tidy = os.path.join(build, "tidy")
    os.makedirs(tidy, exist_ok=True)
    with open(os.path.join(tidy, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(entries, f, indent=2)
    os.execv(run_clang_tidy, [run_clang_tidy, "-p", tidy, *sys.argv[3:]])


if __name__ == "__main__":
    sys.exit(main())
