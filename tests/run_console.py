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

import console_cases
import pe
import wine_prefix

# What a terminal draws: Wine's console hides and shows the cursor around
# its output, may move the cursor over a space it has drawn before, and
# ends each line with CR LF.
CURSOR_FORWARD = re.compile(rb"\x1b\[(\d*)C")
OTHER_CONTROL = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def visible(raw):
    """The text a reader of the terminal sees, line ends as LF."""
    text = CURSOR_FORWARD.sub(lambda m: b" " * int(m.group(1) or 1), raw)
    text = OTHER_CONTROL.sub(b"", text)
    return text.replace(b"\r", b"").decode("utf-8", "replace")


def make_locales(directory, cases):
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


def run_on_terminal(command, env):
    """Runs the command with standard error on a new pseudo-terminal;
    returns its exit status and all that reached the terminal."""
    master, slave = pty.openpty()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    output = b""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # every writer has closed the terminal
                break
            if not chunk:
                break
            output += chunk
        elif process.poll() is not None:
            break
    os.close(master)
    return process.wait(timeout=120), output


def run_on_pipe(command, env):
    result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=120)
    return result.returncode, result.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--locales", required=True)
    parser.add_argument("exe")
    options = parser.parse_args()

    prefix = os.environ["WINEPREFIX"]
    drive_c = os.path.join(prefix, "drive_c")
    texts = pe.MessageTexts(os.path.join(drive_c, "windows", "system32",
                                         "kernelbase.dll"))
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
                want = (f"Usage: {foreign_exe} <error number>\n"
                        f"Example: {foreign_exe} 1234\n")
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
