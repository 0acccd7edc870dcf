#!/usr/bin/env python3
"""Writes the conformance program's tables as a C++ header: the rows of
the command-line table (cases/cli_cases.py) that can run on Windows, and
the texts of the tests' network message module (cases/netmsg.mc),
so that the one table and the one module source serve every platform;
and, as a header of its own, the list of the options that its README.txt
gives, which --help prints, so that the user reads the one list.

  make_tables.py --cases cases/cli_cases.py --mc cases/netmsg.mc \\
      --out tables.h --readme conformance/README.txt --options option_list.h
"""

import argparse
import itertools
import os
import re
import runpy
import sys
import types

HEADER = """\
// Made by conformance/make_tables.py from the command-line table and the
// tests' message module source; edit those, not this.
#ifndef ERRTEXT_CONFORMANCE_TABLES_H
#define ERRTEXT_CONFORMANCE_TABLES_H

#include <array>

#include "checks/cases.h"

"""

OPTIONS_HEADER = """\
// Made by conformance/make_tables.py from the list of the options in
// conformance/README.txt; edit that, not this.
#ifndef ERRTEXT_CONFORMANCE_OPTION_LIST_H
#define ERRTEXT_CONFORMANCE_OPTION_LIST_H

#include <array>
#include <string_view>

// An option that README.txt lists, and whether a value follows it there.
struct ListedOption {
    std::wstring_view Name;
    bool bValue;
};

// The options as README.txt lists them, each line ended by CR LF.
constexpr std::string_view OPTION_LIST =
"""


def wide(text: str) -> str:
    """A C++ wide string literal of UTF-16 code units: printable ASCII as
    it is, everything else as a hexadecimal escape in a piece of its own,
    so that no digit after it can join the escape."""
    pieces, plain = [], ""
    units = text.encode("utf-16-le")
    for unit in (int.from_bytes(units[i:i + 2], "little")
                 for i in range(0, len(units), 2)):
        char = chr(unit)
        if 0x20 <= unit < 0x7F and char not in '"\\?':
            plain += char
            continue
        if plain:
            pieces.append(f'L"{plain}"')
            plain = ""
        pieces.append(f'L"\\x{unit:04X}"')
    if plain or not pieces:
        pieces.append(f'L"{plain}"')
    return " ".join(pieces)


def load_cases(path: str):
    """The table's module, run from its file."""
    return types.SimpleNamespace(**runpy.run_path(path))


def cli_rows(cases) -> tuple[list[str], list[str]]:
    """The argument arrays and the rows, for the rows that can run on
    Windows; a row with /dev/full needs a device that Windows lacks."""
    arrays, rows = [], []
    streams = {None: "Streams::Usual",
               cases.Streams.STDERR_CLOSED: "Streams::StderrAbsent",
               cases.Streams.STDERR_NUL: "Streams::StderrNul",
               cases.Streams.STDERR_FILE: "Streams::StderrFile",
               cases.Streams.STDERR_BROKEN_PIPE: "Streams::StderrBrokenPipe",
               cases.Streams.STDIN_STDOUT_CLOSED: "Streams::StdinStdoutAbsent"}
    modules = {None: "Module::None", cases.Module.SYSTEM: "Module::System",
               cases.Module.PLANTED: "Module::Planted",
               cases.Module.OTHER_SYSTEM: "Module::OtherSystem"}
    for case in cases.CASES:
        if case.only not in (None, cases.Platform.WINDOWS) or \
                case.streams not in streams:
            continue
        args = [a if isinstance(a, str) else a.decode() for a in case.args]
        array = f"ARGS_{len(rows)}"
        if args:
            arrays.append(f"constexpr std::array<LPCWSTR, {len(args)}> {array} = {{{{" +
                          ", ".join(wide(a) for a in args) + "}};")
            array += ".data()"
        else:
            array = "nullptr"
        number = case.stderr
        if isinstance(number, dict):
            number = number[cases.Platform.WINDOWS]
        usage = number == cases.USAGE
        rows.append(f"    {{{wide(case.name)}, {wide(case.relies_on)}, "
                    f"{array}, {len(args)}, {case.status}, "
                    f"{0 if usage else number:#x}, "
                    f"{streams[case.streams]}, {modules[case.module]}, "
                    f"{'true' if usage else 'false'}}},")
    return arrays, rows


def fixture_texts(path: str) -> list[str]:
    """The module's texts as FormatMessage gives them: the lines of each
    message, each ended by CR LF."""
    texts, number, lines = [], None, None
    with open(path, encoding="ascii") as f:
        for line in f.read().splitlines():
            if line.startswith(";"):
                continue
            if line.startswith("MessageId="):
                number = int(line.split("=", 1)[1])
            elif line.startswith("Language="):
                lines = []
            elif line == "." and lines is not None:
                text = "".join(part + "\r\n" for part in lines)
                texts.append(f"    {{{number}, {wide(text)}}},")
                lines = None
            elif lines is not None:
                lines.append(line)
    return texts


def option_list(path: str) -> list[str]:
    """README.txt's list of the options, as narrow string literals: the
    indented lines from the first that begins with an option, as the
    reader sees them.  The file is a template of CMake's, and the list
    must hold none of its substitutions, which --help would print as they
    are written; and ASCII alone, which any code page shows."""
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    first = next((i for i, line in enumerate(lines) if line.startswith("    --")), None)
    if first is None:
        raise SystemExit(f"{path}: no list of the options")
    listed = list(itertools.takewhile(lambda line: line.startswith("    "), lines[first:]))
    if any("@" in line for line in listed):
        raise SystemExit(f"{path}: a substitution in the list of the options")
    return ['        "' + line.replace("\\", "\\\\").replace('"', '\\"') + '\\r\\n"'
            for line in listed]


def listed_options(path: str) -> list[str]:
    """The options that README.txt's list names, each with whether a
    value (a name in capitals, as FIRST-LAST) follows it, as the entries
    of a C++ array, for the parser to be checked against at build time."""
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    first = next(i for i, line in enumerate(lines) if line.startswith("    --"))
    listed = itertools.takewhile(lambda line: line.startswith("    "), lines[first:])
    entries = []
    for line in listed:
        found = re.match(r"    (--[a-z-]+)( [A-Z][A-Z-]*)?( |$)", line)
        if found:
            entries.append(f'        {{L"{found[1]}", {"true" if found[2] else "false"}}},')
    return entries


def write(path: str, text: str) -> None:
    temporary = path + ".new"
    with open(temporary, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(temporary, path)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", required=True)
    parser.add_argument("--mc", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--options", required=True)
    options = parser.parse_args()
    arrays, rows = cli_rows(load_cases(options.cases))
    texts = fixture_texts(options.mc)
    text = (HEADER + "\n".join(arrays) +
            f"\n\nconstexpr std::array<CliRow, {len(rows)}> CLI_ROWS = {{{{\n" +
            "\n".join(rows) +
            f"\n}}}};\n\nconstexpr std::array<FixtureText, {len(texts)}> FIXTURE_TEXTS = "
            "{{\n" + "\n".join(texts) + "\n}};\n\n#endif\n")
    write(options.out, text)
    listed = listed_options(options.readme)
    write(options.options, OPTIONS_HEADER + "\n".join(option_list(options.readme)) +
          ";\n\n// Each option that the list names, in its order.\n"
          f"constexpr std::array<ListedOption, {len(listed)}> LISTED_OPTIONS = {{{{\n" +
          "\n".join(listed) + "\n}};\n\n#endif\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
