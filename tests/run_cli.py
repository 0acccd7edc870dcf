#!/usr/bin/env python3
"""Runs the command-line table against a built errtext.

  run_cli.py --platform posix build/native/errtext

The platform decides only the texts of the system table and the line end
of the usage text; every row of the table runs unchanged.
"""

import argparse
import ctypes
import os
import subprocess
import sys
import tempfile

import cli_cases


class Posix:
    """A POSIX host: the C library's descriptions, "\\n" line ends."""

    line_end = b"\n"

    def __init__(self):
        libc = ctypes.CDLL(None)
        self._describe = libc.strerrordesc_np
        self._describe.restype = ctypes.c_char_p
        self._describe.argtypes = [ctypes.c_int]

    def text(self, number):
        if number > 0x7FFFFFFF:
            return b""
        description = self._describe(number)
        return b"" if description is None else description + b"\n"

    def command(self, exe, args):
        return [exe] + args

    def invoked_name(self, exe):
        return os.fsencode(exe)


def usage(platform, name):
    return (b"Usage: " + name + b" <error number>" + platform.line_end +
            b"Example: " + name + b" 1234" + platform.line_end)


def run_row(platform, exe, cwd, row):
    name, args, status, expected, relies_on = row
    result = subprocess.run(platform.command(exe, args), cwd=cwd,
                            stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=60)
    if expected == cli_cases.USAGE:
        want = usage(platform, platform.invoked_name(exe))
    else:
        want = platform.text(expected)
    problems = []
    if result.returncode != status:
        problems.append(f"exit status {result.returncode}, want {status}")
    if result.stdout:
        problems.append(f"standard output {result.stdout!r}, want nothing")
    if result.stderr != want:
        problems.append(f"standard error {result.stderr!r}, want {want!r}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--platform", choices=["posix"], required=True)
    parser.add_argument("exe")
    options = parser.parse_args()
    platform = Posix()
    exe = os.path.abspath(options.exe)

    failed = 0
    with tempfile.TemporaryDirectory() as cwd:
        # Files a wildcard would match if the start-up expanded one.
        for name in ("2", "5"):
            open(os.path.join(cwd, name), "w").close()
        for row in cli_cases.CASES:
            problems = run_row(platform, exe, cwd, row)
            print(("FAIL" if problems else "ok  ") + f"  {row[0]}: {row[4]}")
            for problem in problems:
                print(f"        {problem}")
            failed += bool(problems)
    total = len(cli_cases.CASES)
    print(f"{total - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
