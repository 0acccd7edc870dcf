#!/usr/bin/env python3
"""Runs the console table against errtext.exe under Wine: each row once
with standard error on a pseudo-terminal, which Wine makes a console of,
and once on a pipe.

  run_console.py --emulator wine --locales DIR build/windows/errtext.exe

The prefix is the one WINEPREFIX names, and its server must be up.  The
locales the rows need are made into DIR with localedef, once, and Wine
is pointed at them with LOCPATH: Wine takes its language from LC_ALL, and
falls back to ASCII texts where the C library lacks the locale.
"""

import argparse
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import time

import cli_cases
import console_cases
import pe
import wine_prefix

# What a terminal draws: Wine's console hides and shows the cursor around
# its output, may move the cursor over a space it has drawn before, and
# ends each line with CR LF.
CURSOR_FORWARD = re.compile(rb"\x1b\[(\d*)C")
OTHER_CONTROL = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def visible(raw: bytes) -> str:
    """The text a reader of the terminal sees, line ends as LF."""
    text = CURSOR_FORWARD.sub(lambda m: b" " * int(m.group(1) or 1), raw)
    text = OTHER_CONTROL.sub(b"", text)
    return text.replace(b"\r", b"").decode("utf-8", "replace")


def make_locales(directory: str, cases: list[console_cases.Case]) -> None:
    os.makedirs(directory, exist_ok=True)
    for locale in sorted({case.locale for case in cases}):
        if os.path.isdir(os.path.join(directory, locale)):
            continue
        name, charset = locale.split(".")
        made = subprocess.run(["localedef", "-i", name, "-f", charset,
                               os.path.join(directory, locale)],
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL)
        if made.returncode != 0:
            sys.exit(f"localedef could not make {locale}: the tests need "
                     "Debian's locales")


# How long a row may take, its console's drawing included.
DEADLINE_SECONDS = 120


def run_on_terminal(command: list[str], env: dict[str, str]) -> tuple[
        int, bytes]:
    """Runs the command with standard error on a new pseudo-terminal;
    returns its exit status and all that reached the terminal, read until
    every process that drew on it (the program and Wine's console) has
    closed it.  On the deadline, or any other way out, a child still
    running is killed and reaped."""
    master, slave = pty.openpty()
    try:
        process = subprocess.Popen(command, env=env,
                                   stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=slave)
    except BaseException:
        os.close(master)
        raise
    finally:
        os.close(slave)
    output = b""
    deadline = time.monotonic() + DEADLINE_SECONDS
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"{command} still drew on its terminal "
                                   f"after {DEADLINE_SECONDS} s")
            ready, _, _ = select.select([master], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the last writer has closed it
                break
            if not chunk:
                break
            output += chunk
        return process.wait(timeout=max(deadline - time.monotonic(), 1)), \
            output
    finally:
        os.close(master)
        if process.poll() is None:
            process.kill()
            process.wait()


def run_on_pipe(command: list[str], env: dict[str, str]) -> tuple[
        int, bytes]:
    result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=DEADLINE_SECONDS,
                            check=False)
    return result.returncode, result.stderr


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--locales", required=True)
    parser.add_argument("exe")
    options = parser.parse_args()

    drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
    # The texts of the system directory that the program reaches: under
    # WoW64 a 32-bit program's is SysWOW64.
    system32, _ = wine_prefix.system_directories(options.exe)
    texts = pe.MessageTexts(os.path.join(system32, "kernelbase.dll"))
    make_locales(options.locales, console_cases.CASES)

    # The usage rows' copy of the program, and the name Wine gives it.
    foreign = os.path.join(drive_c, console_cases.FOREIGN_DIRECTORY)
    os.makedirs(foreign, exist_ok=True)
    shutil.copyfile(options.exe, os.path.join(foreign, "errtext.exe"))
    foreign_exe = "C:\\" + console_cases.FOREIGN_DIRECTORY + "\\errtext.exe"

    failed = 0
    try:
        for case in console_cases.CASES:
            env = dict(wine_prefix.environment(),
                       LOCPATH=os.path.abspath(options.locales),
                       LC_ALL=case.locale)
            if case.number is None:
                command = [options.emulator, foreign_exe]
                want = cli_cases.usage(foreign_exe.encode(),
                                       b"\n").decode()
                want_status = 1
            else:
                command = [options.emulator, os.path.abspath(options.exe),
                           str(case.number)]
                want = texts.text(case.language, case.number)
                want_status = 0
            # Redirected: the ANSI code page's bytes, CRLF line ends, and
            # the default character for what the code page lacks.
            want_bytes = want.replace("\n", "\r\n").encode(case.codepage,
                                                           "replace")

            problems = []
            status, raw = run_on_terminal(command, env)
            shown = visible(raw)
            if status != want_status:
                problems.append(f"console: exit status {status}, "
                                f"want {want_status}")
            if shown != want:
                problems.append(f"console shows {shown!r}, want {want!r} "
                                f"(raw {raw[:300]!r})")
            status, piped = run_on_pipe(command, env)
            if status != want_status:
                problems.append(f"pipe: exit status {status}, "
                                f"want {want_status}")
            if piped != want_bytes:
                problems.append(f"pipe gets {piped!r}, want {want_bytes!r}")

            print(("FAIL" if problems else "ok  ") +
                  f"  {case.name}: {case.relies_on}")
            print(f"        console: {shown!r}")
            print(f"        pipe:    {piped!r}")
            for problem in problems:
                print(f"        {problem}")
            failed += bool(problems)
    finally:
        shutil.rmtree(foreign, ignore_errors=True)
    print(f"{len(console_cases.CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
