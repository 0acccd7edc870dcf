#!/usr/bin/env python3
"""Runs the command-line table against the native errtext, the POSIX
build; the conformance program runs the same table on Windows.

  run_cli.py build/native/errtext
  run_cli.py --wrapper "valgrind -q ..." build/native/errtext

Every row runs unchanged, but for those that only Windows has a place
for: the network message module's rows, and the others marked so.
"""

import argparse
import concurrent.futures
import ctypes
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

# The table lives where both its users, these tests and the conformance
# program, can take it from, apart from either.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                "cases"))
import cli_cases  # noqa: E402

class Posix:
    """A POSIX host: the C library's descriptions, "\\n" line ends, and
    no network message module."""

    name = cli_cases.Platform.POSIX
    line_end = b"\n"

    def __init__(self, options: argparse.Namespace):
        self.wrapper = shlex.split(options.wrapper or "")
        libc = ctypes.CDLL(None)
        self._describe = libc.strerrordesc_np
        self._describe.restype = ctypes.c_char_p
        self._describe.argtypes = [ctypes.c_int]

    def text(self, number: int) -> bytes:
        if number > 0x7FFFFFFF:
            return b""
        description = self._describe(number)
        return b"" if description is None else description + b"\n"

    def command(self, exe: str, args: list) -> list:
        return self.wrapper + [exe] + args

    @staticmethod
    def names(case: cli_cases.Case, exe: str) -> tuple[bytes | None, bytes]:
        """argv[0] to start the program with (None: the path), and the
        name that the usage text must show."""
        if case.invoked_as is not None:
            return case.invoked_as, case.invoked_as
        return None, os.fsencode(exe)


def streams(case: cli_cases.Case) -> tuple[dict, list[int]]:
    """The keyword arguments that start the program with the row's
    streams, and the descriptors to close once it has run."""
    if case.streams == cli_cases.Streams.STDERR_CLOSED:
        return {"stdout": subprocess.PIPE,
                "preexec_fn": lambda: os.close(2)}, []
    if case.streams == cli_cases.Streams.STDERR_NUL:
        null = os.open(os.devnull, os.O_WRONLY)
        return {"stdout": subprocess.PIPE, "stderr": null}, [null]
    if case.streams == cli_cases.Streams.STDERR_FILE:
        # Rows run side by side: each has a file of its own, which is
        # gone once its descriptor is closed.
        file, path = tempfile.mkstemp()
        os.unlink(path)
        return {"stdout": subprocess.PIPE, "stderr": file}, [file]
    if case.streams == cli_cases.Streams.STDERR_FULL:
        full = os.open("/dev/full", os.O_WRONLY)
        return {"stdout": subprocess.PIPE, "stderr": full}, [full]
    if case.streams == cli_cases.Streams.STDERR_BROKEN_PIPE:
        reader, writer = os.pipe()
        os.close(reader)
        return {"stdout": subprocess.PIPE, "stderr": writer}, [writer]
    if case.streams == cli_cases.Streams.STDIN_STDOUT_CLOSED:
        return {"stderr": subprocess.PIPE,
                "preexec_fn": lambda: (os.close(0), os.close(1))}, []
    return {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}, []


def read_back(file: int) -> bytes:
    """All that the file for standard error holds."""
    os.lseek(file, 0, os.SEEK_SET)
    chunks = []
    while chunk := os.read(file, 65536):
        chunks.append(chunk)
    return b"".join(chunks)


def expected_stderr(platform: Posix, case: cli_cases.Case,
                    name: bytes) -> bytes:
    stderr = case.stderr
    if isinstance(stderr, dict):
        stderr = stderr[platform.name]
    if stderr == cli_cases.USAGE:
        return cli_cases.usage(name, platform.line_end)
    return platform.text(stderr)


def run_case(platform: Posix, exe: str, cwd: str,
             case: cli_cases.Case) -> list[str]:
    argv0, name = platform.names(case, exe)
    command = platform.command(exe, case.args)
    if argv0 is not None:
        command = [argv0] + command[1:]
    kwargs, to_close = streams(case)
    if case.streams != cli_cases.Streams.STDIN_STDOUT_CLOSED:
        kwargs["stdin"] = subprocess.DEVNULL
    try:
        result = subprocess.run(command, executable=exe if argv0 is not None else None,
                                cwd=cwd, timeout=120, **kwargs)
        stderr = result.stderr
        if case.streams == cli_cases.Streams.STDERR_FILE:
            stderr = read_back(kwargs["stderr"])
    finally:
        for fd in to_close:
            os.close(fd)
    want = expected_stderr(platform, case, name)
    problems = []
    if result.returncode != case.status:
        problems.append(f"exit status {result.returncode}, "
                        f"want {case.status}")
    if result.stdout:
        problems.append(f"standard output {result.stdout[:200]!r}, "
                        "want nothing")
    if stderr is not None and stderr != want:
        problems.append(f"standard error {stderr[:200]!r}, "
                        f"want {want[:200]!r}")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--wrapper",
                        help="a command to run the program under")
    parser.add_argument("exe")
    options = parser.parse_args()
    passed = failed = skipped = 0
    # The program runs from a copy in a directory of its own; the build's
    # copy is left alone.
    with tempfile.TemporaryDirectory() as cwd, \
            tempfile.TemporaryDirectory() as program_directory:
        exe = os.path.join(program_directory, os.path.basename(options.exe))
        shutil.copy2(options.exe, exe)
        platform = Posix(options)
        # Files a wildcard would match if the start-up expanded one.
        for name in ("2", "5"):
            open(os.path.join(cwd, name), "w").close()
        runnable = []
        for case in cli_cases.CASES:
            # A wrapper is the one that chooses the name it starts with.
            if case.only not in (None, platform.name) or \
                    (options.wrapper and case.invoked_as is not None):
                reason = ("a POSIX host has no network message module"
                          if case.module else case.relies_on)
                print(f"skip  {case.name}: {reason}")
                skipped += 1
            else:
                runnable.append(case)
        # The rows share nothing they write, so they run side by side,
        # which a slow wrapper such as valgrind needs; but for those that
        # close a stream in the child before it starts, which is not safe
        # beside other threads.
        alone = (cli_cases.Streams.STDERR_CLOSED,
                 cli_cases.Streams.STDIN_STDOUT_CLOSED)
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            pending = {index: pool.submit(run_case, platform, exe, cwd, case)
                       for index, case in enumerate(runnable)
                       if case.streams not in alone}
        outcomes = [pending[index].result() if index in pending
                    else run_case(platform, exe, cwd, case)
                    for index, case in enumerate(runnable)]
        for case, problems in zip(runnable, outcomes):
            print(("FAIL" if problems else "ok  ") +
                  f"  {case.name}: {case.relies_on}")
            for problem in problems:
                print(f"        {problem}")
            failed += bool(problems)
            passed += not problems
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
