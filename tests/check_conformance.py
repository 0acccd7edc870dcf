#!/usr/bin/env python3
"""The conformance program's own faults: it must end every run, whatever
the program checked does, fail where it cannot check, and refuse a wrong
command line with status 2 and a line naming the argument.

  check_conformance.py --emulator wine --conformance errtext-conformance.exe \\
      --no-texts errtext_conformance_no_texts.exe --module netmsg.dll \\
      --faulty DIR --locales DIR --work DIR errtext.exe

The stand-ins for a faulty errtext.exe (DIR/faulty_*.exe) each give
status 1 and the FAIL line that names the fault, in good time, with none
of their processes left running.  Runs in the Wine prefix that
WINEPREFIX names, whose server must be up.
"""

import argparse
import concurrent.futures
import glob
import fcntl
import itertools
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import struct
import sys
import termios
import threading
import time

import support
import wine_prefix

HERE = os.path.dirname(os.path.abspath(__file__))

# Long enough for a loaded machine; the stand-ins that never end cost two.
TIMEOUT = 10
# Each run's deadline: a run of the program that hangs gives up after two
# time-outs in the codes, and its console part after two more.
DEADLINE = 240
COUNTS = re.compile(r"^(\d+) passed, (\d+) failed$")

# stand-in, further options, the lines of the output (a pattern of lines
# in order), what it shows.  Each runs the parts of the run that show its
# fault (--only), on the fewest codes that do.
FAULTS = [
    ("hang", [],
     r"^FAIL  cannot run: .*faulty_hang\.exe: \d+ runs did not end within 10 s: "
     r"the program does not exit",
     "a program that never ends is ended, and the run given up"),
    ("flood_stdout", ["--codes", "0-0", "--only", "codes"],
     r'^FAIL  codes: 0: standard output holds "x{40}',
     "64 KiB on standard output is read while the program runs"),
    # Standard error as NUL takes all it writes, until the run's time-out.
    ("flood_stderr",
     ["--codes", "0-0", "--only", "codes,command-line", "--timeout", "3"],
     r"^FAIL  codes: \d+: it wrote more than this many bytes to standard error: "
     r"65536, and was ended(.|\n)*^FAIL  command line: lookup, standard error into a "
     r"file: it wrote more than this many bytes to standard error: 65536",
     "standard error without end is cut at the limit, in a pipe and in a file"),
    ("orphan", [],
     r"^FAIL  codes: \d+: it ended, but a process that it left running held "
     r"its standard error open(.|\n)*^FAIL  cannot run: .*faulty_orphan\.exe: "
     r"\d+ runs ended but left processes running: the program does not exit",
     "a process left holding standard error is ended with the program, and the "
     "run given up"),
    # Each crash starts Wine's debugger, which on a loaded machine takes
    # longer than the others' time-out.
    ("crash", ["--timeout", "60"],
     r"^FAIL  cannot run: .*faulty_crash\.exe: \d+ runs crashed, the last with "
     r"3221225477 \(0xC0000005\): the program crashes",
     "a program that crashes ends at once, and the run is given up"),
    ("wrong_text", ["--only", "console"],
     r'^FAIL  console: 2: the console shows "Not the text\.", want ',
     "a wrong text on a console fails its checks"),
    # The HRESULT forms of codes 0 to 127, E_ACCESSDENIED's among them,
    # shared by eight workers.
    ("wrong_hresult", ["--codes", "0x80070000-0x8007007F", "--only", "codes"],
     r'^FAIL  codes: -2147024891 \(0x80070005\): standard error holds "Not the '
     r'text\.\\r\\n", want ',
     "a wrong text at one HRESULT, E_ACCESSDENIED given as its signed decimal, "
     "fails that code's check"),
    ("drop_insert", ["--only", "console"],
     r'^FAIL  console: 193: the console shows "", want "[^"]*%1',
     "a console path that drops a text with an insert (%1) fails its checks"),
    ("off_cursor", ["--only", "console"],
     r'^FAIL  console: 2: the console shows ".*junk", want ',
     "junk written off the cursor's row fails the console's checks"),
    ("black", ["--only", "console"],
     r"^FAIL  console: 2: the console's colours were changed, first at row 0, "
     r"column 0",
     "the right text painted black on black fails the console's checks"),
    ("console_state", ["--only", "console"],
     r"^FAIL  console: 2: the console's output code page was changed from \d+ to "
     r"65001",
     "a console's code page left changed fails the console's checks"),
    # Above the table's HRESULTs: an NTSTATUS's severity and a small
    # negative number, each with ERROR_ACCESS_DENIED's low word.
    ("low_word", ["--codes", "0xC0000000-0xFFFFFFFF", "--only", "codes"],
     r'\A(?=(.|\n)*^FAIL  codes: -1073741819 \(0xC0000005\): standard error holds '
     r'"[^"]+", want ""\r?$)(?=(.|\n)*^FAIL  codes: -65531 \(0xFFFF0005\): standard '
     r'error holds "[^"]+", want ""\r?$)',
     "a code read as its low 16 bits fails where the whole code has no text"),
    ("end_parent", ["--codes", "0-10", "--only", "codes"],
     r'^FAIL  codes: \d+: standard error holds "", want ',
     "a program that ends its checker, or else each of its threads, cannot: its runs "
     "are checked and fail"),
    # What Wine gives an object's owner, whatever the DACL says.
    ("take_over", ["--codes", "0-10", "--only", "codes"],
     r'^FAIL  codes: \d+: standard error holds "", want ',
     "a program that opens its checker as its owner may, to let everyone in and "
     "write counts that pass, cannot: its runs are checked and fail"),
    # It hangs on code 1, while the runs of the others look for the
    # checker's measure of the machine's pace, which comes after its
    # time-out, and suspend it.
    ("suspend_pace", ["--codes", "0-40", "--only", "codes"],
     r"^FAIL  codes: 1: it did not end within 10 s, and was ended",
     "a program that hangs and suspends the measure of the machine's pace is not "
     "excused as on too slow a machine: its hang fails"),
    ("ctrl_c", ["--codes", "0-10", "--only", "codes,console"],
     r'^FAIL  codes: \d+: standard error holds "", want (.|\n)*'
     r'^FAIL  console: 2: the console shows "", want ',
     "a program that sends Ctrl+C to its console cannot stop its checker, nor the "
     "console's process: their runs are checked and fail"),
]
# The stand-ins that a step of their own runs, not the table:
# sample_in_german's and run_folders_removed's.
ELSEWHERE = ["oem_bytes", "litter"]
# The stand-ins whose checker runs on a console, as at a terminal: Wine
# gives a program one when its standard input is a terminal.
ON_A_CONSOLE = {"ctrl_c"}
# What the guard's probe says it was refused, in every run.
GUARDED = re.compile(r"^note  guarded from its runs: a process with their token could "
                     r"not open this one for WRITE_DAC, .*, nor its threads for ",
                     re.MULTILINE)


def run(emulator: str, *args: str, env: dict[str, str] | None = None,
        console: bool = False) -> tuple[int, str, str, float]:
    """Status, standard output, standard error and seconds of one run;
    status None when it passed its deadline, after which it was killed.
    With console, standard input is a terminal, whose screen is read and
    dropped."""
    start = time.monotonic()
    terminal, stdin = pty.openpty() if console else (None, subprocess.DEVNULL)
    if console:
        threading.Thread(target=drain, args=(terminal,), daemon=True).start()
    try:
        with subprocess.Popen([emulator, *args], stdin=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              start_new_session=True, env=env) as process:
            try:
                out, err = process.communicate(timeout=DEADLINE)
                status = process.returncode
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, 9)
                # A process that Wine's start of it left outside the group
                # (as the debugger that a crash starts, in a session of its
                # own, caught in its start when the run's job ended) may
                # hold the streams still: it is ended too, and named.
                held = holders(process.stdout, process.stderr)
                for pid, _ in held:
                    os.kill(pid, 9)
                out, err = process.communicate(timeout=DEADLINE)
                err += "".join(f"\nheld its streams: {pid} {command}"
                               for pid, command in held).encode()
                status = None
    finally:
        if console:
            os.close(stdin)
    return (status, out.decode("utf-8", "replace"),
            err.decode("utf-8", "replace"), time.monotonic() - start)


def windows_path(path: str) -> str:
    """The host's path as Wine names it, on Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# What Wine's console writes to a terminal besides the text: its escapes.
ESCAPES = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07")


def run_in_console(emulator: str, *args: str) -> tuple[int | None, str]:
    """A run in a console of its own, as a user's shell has one: cmd in a
    terminal 400 columns wide, so that no line wraps, shows the console's
    code page (chcp) before and after the program.  Status None when it
    passed its deadline; the output without Wine's escapes."""
    # cmd takes the line whole: no quotes, so no path with a space.
    if any(" " in arg for arg in args):
        raise SystemExit(f"a path with a space cannot be run in cmd here: {args}")
    line = "chcp & " + " ".join(args) + " & chcp"
    controller, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 60, 400, 0, 0))
    with subprocess.Popen([emulator, "cmd", "/c", line], stdin=terminal, stdout=terminal,
                          stderr=terminal, start_new_session=True) as process:
        os.close(terminal)
        output = b""
        deadline = time.monotonic() + DEADLINE
        while True:
            left = max(0, deadline - time.monotonic())
            ready = select.select([controller], [], [], left)[0]
            if not ready:
                os.killpg(process.pid, 9)
                break
            try:
                chunk = os.read(controller, 65536)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
        os.close(controller)
        try:
            status = process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, 9)
            status = None
    if time.monotonic() >= deadline:
        status = None
    return status, ESCAPES.sub("", output.decode("utf-8", "replace")).replace("\r", "")


def holders(*streams) -> list[tuple[int, str]]:
    """The host's processes but this one that hold the pipes, each as its
    process id and command line."""
    pipes = {f"pipe:[{os.fstat(stream.fileno()).st_ino}]" for stream in streams}
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            links = {os.readlink(f"/proc/{pid}/fd/{fd}")
                     for fd in os.listdir(f"/proc/{pid}/fd")}
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if links & pipes and int(pid) != os.getpid():
            found.append((int(pid), command.strip()))
    return found


def drain(terminal: int) -> None:
    """Reads a terminal's screen until it closes, so that what is written
    to it never waits."""
    try:
        while os.read(terminal, 4096):
            pass
    except OSError:
        pass
    os.close(terminal)


def still_running(program: str, prefix: str) -> list[str]:
    """Wine's processes of the program in the prefix, seen from the host:
    Wine shows each by its path as Windows names it (Z: is the root), or,
    caught in its start, as Wine's loader with that path.  One that is
    going may take a moment: only one still there after a few seconds is
    left.  Each as its process id and command line."""
    windows = windows_path(program).lower()
    shown = re.compile(r"^(\S*/wine(64)?(-preloader)? )?" + re.escape(windows) + r"( |$)")
    for _ in range(10):
        found = [f"{pid} {command}" for pid, command in wine_prefix.processes(prefix)
                 if shown.match(command.lower())]
        if not found:
            return []
        time.sleep(0.5)
    return found


def system_directories(prefix: str) -> list[str]:
    windows = os.path.join(prefix, "drive_c", "windows")
    return [d for d in (os.path.join(windows, "system32"),
                        os.path.join(windows, "syswow64")) if os.path.isdir(d)]


def temp_directory(prefix: str) -> str:
    found = [d for pattern in ("users/*/Temp", "users/*/AppData/Local/Temp")
             for d in glob.glob(os.path.join(prefix, "drive_c", pattern))]
    if len(found) != 1:
        raise SystemExit(f"the prefix's temporary directory: found {found}")
    return found[0]


class Checks(support.Checks):
    """The checks' verdicts, and what the steps share: the options, the
    Wine prefix and the work folder."""

    def __init__(self, options: argparse.Namespace, prefix: str, work: str):
        super().__init__()
        self.options, self.prefix, self.work = options, prefix, work

    def check_output(self, what: str, result, status: int, line: str) -> None:
        code, out, err, seconds = result
        lines = out.splitlines()
        counts = COUNTS.match(lines[-1]) if lines else None
        found = re.search(line, out + err, re.MULTILINE) is not None
        last = "\n".join(lines[-3:] + err.splitlines()[-3:])
        if code is None:
            self.expect(what, False, f"still running after {DEADLINE} s:\n{last}")
        elif code != status or not found:
            missing = "" if found else f"; no line matching {line!r}"
            self.expect(what, False, f"status {code}, want {status}{missing}\n{last}")
        elif status == 1 and (counts is None or counts.group(2) == "0"):
            self.expect(what, False, f"the last line counts no failure:\n{last}")
        else:
            self.expect(f"{what}: status {code} in {seconds:.0f} s", True)


def fault_table(checks: Checks) -> None:
    """The stand-ins, a few at a time: the prefix's one server is what
    their runs wait on."""
    options, prefix = checks.options, checks.prefix
    expect, check_output = checks.expect, checks.check_output

    def fault(case):
        name, extra, _, _ = case
        program = os.path.join(options.faulty, f"faulty_{name}.exe")
        # Each option once: a row's own time-out replaces the others'.
        timeout = [] if "--timeout" in extra else ["--timeout", str(TIMEOUT)]
        return run(options.emulator, options.conformance, *timeout,
                   "--workers", "8", *extra, program, console=name in ON_A_CONSOLE)

    # Each fault that fault.h names is built: each is checked, and once.
    built = sorted(os.path.basename(path)[len("faulty_"):-len(".exe")]
                   for path in glob.glob(os.path.join(options.faulty, "faulty_*.exe")))
    named = sorted([name for name, _, _, _ in FAULTS] + ELSEWHERE)
    expect("the stand-ins built are each checked once", named == built,
           f"built {built}, checked {named}")
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(fault, FAULTS))
    for (name, extra, line, shows), result in zip(FAULTS, results):
        check_output(shows, result, 1, line)
        if "--only" in extra:
            parts = extra[extra.index("--only") + 1]
            expect(f"faulty_{name}.exe's run names its parts, {parts}",
                   f"\nnote  only these parts of the run: {parts}\r\n" in result[1],
                   result[1][:1500])
        if name == "wrong_hresult":
            # errtext itself but for that code: nothing else fails.
            others = [f for f in result[1].splitlines()
                      if f.startswith("FAIL") and "Not the text." not in f]
            expect("a wrong text at one HRESULT fails no other check", not others,
                   "\n".join(others[:10]))
        left = still_running(os.path.join(options.faulty, f"faulty_{name}.exe"), prefix)
        expect(f"nothing of faulty_{name}.exe runs after it", not left,
               "\n".join(left))
    unproven = [name for (name, _, _, _), result in zip(FAULTS, results)
                if not GUARDED.search(result[1])]
    expect("each stand-in's run proves its guard at start, in a note", not unproven,
           f"no such note: {unproven}")


def shared_console(checks: Checks) -> None:
    """A run that changes the console that it shares with the user's shell,
    in the codes: the shell's code page is the same after the program as
    before it, and the program says that a run changed it."""
    options, expect = checks.options, checks.expect
    status, shown = run_in_console(
        options.emulator, windows_path(options.conformance), "--timeout", str(TIMEOUT),
        "--codes", "2-2", "--only", "codes",
        windows_path(os.path.join(options.faulty, "faulty_console_state.exe")))
    pages = re.findall(r"^Active code page: (\d+)$", shown, re.MULTILINE)
    expect("a run that changes the user's console: the shell's code page after the "
           "program is the one before it", status is not None and len(pages) == 2
           and pages[0] == pages[1] and pages[0] not in ("0", "65001"),
           f"status {status}, code pages {pages}\n{shown[-1500:]}")
    expect("a run that changes the user's console: the program fails it",
           re.search(r"^FAIL  the console this program runs in: a run left it changed, "
                     r"and it was put back: the console's output code page was changed "
                     r"from \d+ to 65001$(.|\n)*^\d+ passed, [1-9]\d* failed$", shown,
                     re.MULTILINE) is not None, shown[-1500:])


def sample_in_german(checks: Checks) -> None:
    """The codes where another language can go wrong (--sample) are every
    code that the whole list fails on: in German, whose console (OEM)
    code page is not its ANSI one, for a program that writes a file the
    console's bytes, which in English, whose texts are ASCII, passes."""
    options = checks.options
    expect, check_output = checks.expect, checks.check_output
    oem = os.path.join(options.faulty, "faulty_oem_bytes.exe")
    german = dict(os.environ, LC_ALL="de_DE.UTF-8", LOCPATH=options.locales)
    failing = re.compile(r"^FAIL  codes: (\S+): ", re.MULTILINE)
    beyond_ascii = r'^FAIL  codes: \d+: standard error holds "[^"]*\\x[0-9A-F]{2}'
    codes = ["--codes", "1-100", "--only", "codes"]
    whole = run(options.emulator, options.conformance, *codes, oem, env=german)
    sample = run(options.emulator, options.conformance, "--sample", *codes, oem, env=german)
    check_output("the whole list in German catches the console's code page's bytes in a "
                 "file", whole, 1, beyond_ascii)
    check_output("so does the sample in German", sample, 1, beyond_ascii)
    missed = sorted(set(failing.findall(whole[1])) - set(failing.findall(sample[1])))
    expect("the sample in German fails on every code that the whole list fails on",
           not missed, f"missed: {missed}")
    check_output("the same program in English passes", run(
        options.emulator, options.conformance, "--sample", *codes, oem), 0,
        f"^{support.PASSED}")


def command_lines(checks: Checks) -> None:
    """A command line that runs no check: --help, status 0 and, on standard
    output alone, the usage line and the options as README.txt lists
    them (the program has them from there); a wrong one, status 2 and
    the argument named."""
    options, prefix, work = checks.options, checks.prefix, checks.work
    expect, check_output = checks.expect, checks.check_output
    with open(os.path.join(HERE, os.pardir, "conformance", "README.txt"),
              encoding="ascii") as f:
        readme = f.read().splitlines()
    first = readme.index(
        "    --codes FIRST-LAST  the codes looked up, in decimal or 0x hexadecimal")
    listed = itertools.takewhile(lambda line: line.startswith("    "), readme[first:])
    usage = (r"\Ausage: errtext-conformance\.exe .*\r\n" +
             re.escape("".join(line + "\r\n" for line in listed)) + r"\Z")
    missing = os.path.join(work, "missing", "netmsg.dll")
    folder = os.path.join(work, "a folder")
    os.makedirs(folder)
    # arguments, status, a line of the output, where the usage line goes
    # (standard error after that line, standard output alone, or nowhere),
    # what it shows.
    command_lines = [
        (["--help"], 0, usage, "stdout", "--help alone"),
        (["--codes", "2-2", "--only", "codes", "--help", options.errtext], 0, usage,
         "stdout", "--help among the options, with a program: no run"),
        (["--every", options.errtext, "--help"], 0, usage, "stdout",
         "--help after a wrong option and the program"),
        (["--codes", "0-0x100000000", options.errtext], 2,
         r"^errtext-conformance: --codes 0-0x100000000: not FIRST-LAST, from 0 to "
         r"0xFFFFFFFF", "stderr", "codes beyond 32 bits, in hexadecimal"),
        (["--codes", "0-4294967296", options.errtext], 2,
         r"^errtext-conformance: --codes 0-4294967296: not FIRST-LAST",
         "stderr", "codes beyond 32 bits, in decimal"),
        (["--codes", "0x-5", options.errtext], 2,
         r"^errtext-conformance: --codes 0x-5: not FIRST-LAST", "stderr",
         "0x without digits"),
        (["--codes", "0x80070005-5", options.errtext], 2,
         r"^errtext-conformance: --codes 0x80070005-5: not FIRST-LAST, from 0 to "
         r"0xFFFFFFFF, FIRST not after LAST", "stderr", "FIRST after LAST"),
        (["--every-code", options.errtext], 2,
         r"^errtext-conformance: --every-code: more than 1048576 codes", "stderr",
         "every one of the 32-bit codes"),
        (["--module", missing, options.errtext], 2,
         r"^errtext-conformance: --module .*missing.netmsg\.dll: no such file",
         "stderr", "a module that does not exist"),
        (["--workers", "0", options.errtext], 2,
         r"^errtext-conformance: --workers 0: not a number from 1 to 64",
         "stderr", "no workers"),
        (["--timeout", "x", options.errtext], 2,
         r"^errtext-conformance: --timeout x: not a number of seconds",
         "stderr", "a time-out that is no number"),
        (["--every", options.errtext], 2,
         r"^errtext-conformance: --every: no such option",
         "stderr", "an option that does not exist"),
        (["--codes"], 2, r"^errtext-conformance: --codes: needs a value",
         "stderr", "an option without its value"),
        (["--codes", "2-2", "--full", options.errtext], 2,
         r"^errtext-conformance: --full: given with --codes, which it would "
         r"override", "stderr", "--full after --codes"),
        (["--sample", "--full", options.errtext], 2,
         r"^errtext-conformance: --sample: given with --full or --every-code",
         "stderr", "--sample with --full"),
        (["--only", "codes,console,codes", options.errtext], 2,
         r"^errtext-conformance: --only codes,console,codes: not section names",
         "stderr", "a part of the run named twice"),
        (["--only", "codes,", options.errtext], 2,
         r"^errtext-conformance: --only codes,: not section names", "stderr",
         "a list of parts that ends in a comma"),
        (["--workers", "2", "--workers", "3", options.errtext], 2,
         r"^errtext-conformance: --workers: given twice", "stderr",
         "an option given twice"),
        ([], 2,
         r"^errtext-conformance: name the errtext\.exe to check, after the options\r$",
         "stderr", "no program: the line says so once"),
        ([options.errtext, "2"], 2, r"^errtext-conformance: 2: one errtext.exe only",
         "stderr", "an argument after the program"),
        ([folder], 2, r"^FAIL  cannot run: .*a folder: a folder, not a program",
         None, "a folder as the program"),
        (["CON"], 2, r"^FAIL  cannot run: .*CON: a device, not a program", None,
         "CON, a device, as the program"),
        (["--module", options.errtext, options.errtext], 2,
         r"^errtext-conformance: --module .*errtext\.exe: not the tests' module",
         "stderr", "a module whose texts are not the tests' module's"),
        (["--module", r"C:\windows\system32\errtext-tests-netmsg.dll", options.errtext], 2,
         r"^errtext-conformance: --module .*errtext-tests-netmsg\.dll: in a system "
         r"directory", "stderr", "the tests' module in a system directory"),
        ([os.path.join(work, "errtext.exe")], 2,
         r"^FAIL  cannot run: .*errtext\.exe: no such file",
         None, "a program that does not exist"),
    ]
    text_program = os.path.join(work, "text", "errtext.exe")
    os.makedirs(os.path.dirname(text_program))
    with open(text_program, "w", encoding="ascii") as f:
        f.write("not a program\n")
    deep = os.path.join(work, "d" * 250)
    os.makedirs(deep)
    command_lines += [
        ([os.path.join(deep, "errtext.exe")], 2,
         r"^errtext-conformance: .*errtext\.exe: longer than the 259 characters",
         "stderr", "a path longer than Windows starts a program from"),
        ([text_program], 2,
         r"^FAIL  canary: errtext\.exe is not a Windows program", None,
         "a text file named errtext.exe"),
    ]
    # The tests' module itself, as a file of the system directories (each,
    # for a 32-bit program's view is WoW64's).
    in_system = [os.path.join(d, "errtext-tests-netmsg.dll")
                 for d in system_directories(prefix)]
    for copy in in_system:
        shutil.copyfile(options.module, copy)
    for args, status, line, where, what in command_lines:
        result = run(options.emulator, options.conformance, *args)
        what = what if status == 0 else f"refused, {what}"
        check_output(what, result, status, line)
        if where == "stdout":
            expect(f"{what}: nothing on standard error", not result[2], result[2])
        else:
            expect(f"{what}: the usage line " + ("follows" if where else "does not"),
                   ("usage: errtext-conformance" in result[2]) == (where == "stderr"),
                   result[2])
    for copy in in_system:
        os.remove(copy)


def links_where_folders_go(checks: Checks) -> None:
    """Links that any process of the user may leave where the runs' folders
    go, each to a folder outside with a file in it: a link under the id
    of a process that is gone (Wine gives none an id that is not a
    multiple of four), a folder of such a name that holds a link to a
    folder and one to a file, and a link under every id that the prefix
    gives, the run's own among them.  None is followed: Wine follows a
    host's link when it opens or deletes it, so each is left as it is,
    and a run whose own folder's place a link takes stops."""
    options, prefix, work = checks.options, checks.prefix, checks.work
    expect, check_output = checks.expect, checks.check_output
    temp = temp_directory(prefix)
    kept = [os.path.join(work, "outside", name, "kept.txt")
            for name in ("linked", "inner", "every")]
    for path in kept:
        os.makedirs(os.path.dirname(path))
        with open(path, "w", encoding="ascii") as f:
            f.write("kept\n")
    gone = os.path.join(temp, "errtext-conformance-3")
    holder = os.path.join(temp, "errtext-conformance-7")
    every = [os.path.join(temp, f"errtext-conformance-{pid}")
             for pid in range(0x20, 0x8000, 4)]
    try:
        os.symlink(os.path.dirname(kept[0]), gone)
        os.makedirs(os.path.join(holder, "work"))
        os.symlink(os.path.dirname(kept[1]), os.path.join(holder, "work", "folder"))
        os.symlink(kept[1], os.path.join(holder, "work", "file"))
        open(os.path.join(holder, "work", "2"), "w").close()
        for link in every:
            os.symlink(os.path.dirname(kept[2]), link)
        result = run(options.emulator, options.conformance, "--codes", "0-0", "--only",
                     "codes", options.errtext)
        check_output("a link where the run's own folder goes stops it", result, 2,
                     r"^FAIL  cannot run: .*errtext-conformance-\d+: where this program's "
                     r"folder goes: not removed whole: it is a link")
        for link in every:
            os.remove(link)
        result = run(options.emulator, options.conformance, "--codes", "0-0", "--only",
                     "codes", options.errtext)
        check_output("links where the folders of ended runs are: left as they are", result,
                     0, r"\A(?=(.|\n)*^note  .*errtext-conformance-3: not removed "
                     r"whole: it is a link)(?=(.|\n)*^note  .*errtext-conformance-7: "
                     r"not removed whole)")
        missing = [path for path in kept if not os.path.exists(path)]
        expect("links where the runs' folders go: what they lead to is all there",
               not missing, f"missing: {missing}")
        expect("links where the runs' folders go: what else a folder held is removed",
               not os.path.exists(os.path.join(holder, "work", "2"))
               and os.path.islink(os.path.join(holder, "work", "folder")))
    finally:
        for link in [gone, *every]:
            if os.path.islink(link):
                os.remove(link)
        shutil.rmtree(holder, ignore_errors=True)


def leftovers_of_an_ended_run(checks: Checks) -> None:
    """What a run that was ended left: the tests' module in the system
    directory, with this program's marker beside it, from a run killed
    while its console's process runs; and its folder in the temporary
    directory, under a process id that comes round again.  Folders are
    made under every id a process of the prefix is given, so that the
    next run meets one."""
    options, prefix = checks.options, checks.prefix
    expect, check_output = checks.expect, checks.check_output
    temp = temp_directory(prefix)
    modules = [os.path.join(d, "netmsg.dll") for d in system_directories(prefix)]
    markers = [module + ".errtext-conformance" for module in modules]
    for path in modules + markers:
        if os.path.exists(path):
            raise SystemExit(f"{path} is there before the checks")
    hang = os.path.join(options.faulty, "faulty_hang.exe")
    with subprocess.Popen([options.emulator, options.conformance, "--timeout", "60",
                           "--only", "console", "--module", options.module,
                           "--write-system-directory", hang],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, start_new_session=True) as ended:
        try:
            deadline = time.monotonic() + DEADLINE
            while (ended.poll() is None and time.monotonic() < deadline and
                   not any(os.path.exists(m) and os.path.getsize(m) > 0 for m in markers)):
                time.sleep(0.1)
        finally:
            # Its processes, whether it ended or not.
            try:
                os.killpg(ended.pid, 9)
            except ProcessLookupError:
                pass
    still_running(hang, prefix)
    placed = [m for m, marker in zip(modules, markers)
              if os.path.exists(m) and os.path.exists(marker)]
    expect("a run killed while its console's process runs leaves the tests' module and "
           "its marker", len(placed) == 1, f"left: {placed}")
    made = []
    for pid in range(0x20, 0x8000, 4):
        root = os.path.join(temp, f"errtext-conformance-{pid}")
        os.makedirs(os.path.join(root, "work"), exist_ok=True)
        open(os.path.join(root, "work", "2"), "w").close()
        made.append(root)
    try:
        result = run(options.emulator, options.conformance, "--codes", "0-10",
                     "--only", "codes", "--module", options.module, options.errtext)
        check_output("after a run that was ended, without --write-system-directory: "
                     "its module is not taken for the system's", result, 2,
                     r"^FAIL  cannot run: .*netmsg\.dll: the tests' module, which a run "
                     r"that was ended left there, not the system's")
        result = run(options.emulator, options.conformance, "--no-skip", "--codes",
                     "0-10", "--only", "codes", "--module", options.module,
                     "--write-system-directory", options.errtext)
        check_output("after a run that was ended: its folder and module are taken "
                     "back", result, 0, r"^note  .*netmsg\.dll: the tests' module, "
                     r"which a run that was ended left there: removed")
        # Each folder of a process that is gone is removed, not only the
        # one under the run's own id; the few left are those of the
        # prefix's processes that run.
        left = [root for root in made if os.path.exists(root)]
        expect(f"after a run that was ended: the folders of processes that "
               f"are gone are gone, {len(made) - len(left)} of {len(made)}",
               len(left) <= 32, f"folders left: {left[:40]}")
        expect("after a run that was ended: no module nor marker is left in a system "
               "directory", not any(os.path.exists(m) for m in modules + markers))
        # The same bytes, put there by someone else: never removed.
        for module in modules:
            shutil.copyfile(options.module, module)
        result = run(options.emulator, options.conformance, "--codes", "0-10", "--only",
                     "codes", "--module", options.module, "--write-system-directory",
                     options.errtext)
        check_output("the tests' module put into a system directory by someone else: "
                     "the run stops", result, 2,
                     r"^FAIL  cannot run: .*netmsg\.dll: the tests' module's bytes, not "
                     r"the system's, and not a copy that this program put there")
        expect("the tests' module put into a system directory by someone else: not "
               "removed", all(os.path.exists(m) for m in modules))
    finally:
        for root in made:
            shutil.rmtree(root, ignore_errors=True)
        for path in modules + markers:
            if os.path.exists(path):
                os.remove(path)


def system_directory_lock(checks: Checks) -> None:
    """Two runs that write to the system directory: the second is refused
    while the first runs, whose lock is its own again once it is killed."""
    options, prefix = checks.options, checks.prefix
    expect, check_output = checks.expect, checks.check_output
    temp = temp_directory(prefix)
    modules = [os.path.join(d, "netmsg.dll") for d in system_directories(prefix)]
    hang = os.path.join(options.faulty, "faulty_hang.exe")
    with subprocess.Popen([options.emulator, options.conformance, "--timeout", "60",
                           "--module", options.module, "--write-system-directory", hang],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, start_new_session=True) as first:
        try:
            # Its first line comes after it took the lock.
            ready = select.select([first.stdout], [], [], DEADLINE)[0]
            first_line = first.stdout.readline().decode("utf-8", "replace") if ready else ""
            result = run(options.emulator, options.conformance, "--codes", "0-10",
                         "--module", options.module, "--write-system-directory",
                         options.errtext)
            # Its guard rests on its runs' token: its probe, started as the
            # user is rather than as a run, is granted what Wine gives an
            # owner, which the DACL's OWNER RIGHTS does not take back there.
            # The checker's process id names its folder.
            folders = glob.glob(os.path.join(temp, "errtext-conformance-*"))
            probe = run(options.emulator, options.conformance, "--probe",
                        folders[0].rsplit("-", 1)[1]) if len(folders) == 1 else None
        finally:
            os.killpg(first.pid, 9)
    expect("the guard's probe, as the user, is granted an owner's rights on the checker",
           probe is not None and probe[0] == 1 and probe[1] ==
           "was granted WRITE_DAC, WRITE_OWNER on this process, and WRITE_DAC, "
           "WRITE_OWNER on a thread of it", f"folders {folders}, probe {probe}")
    expect("a run that writes to the system directory has started", first_line != "",
           "no line from it")
    check_output("a second run that writes to the system directory is refused", result, 2,
                 r"^FAIL  cannot run: --write-system-directory: another conformance run "
                 r"is writing to the system directory")
    still_running(hang, prefix)
    for module in modules:
        if os.path.exists(module):
            os.remove(module)


def killed_while_runs_start(checks: Checks) -> None:
    """A run killed while many runs of errtext start: its job ends them all.
    Wine now and then leaves one that the kill caught inside its start,
    which its server does not know yet and so cannot end: one at most,
    against three or four without the job's kill on close."""
    options, prefix, expect = checks.options, checks.prefix, checks.expect
    with subprocess.Popen([options.emulator, options.conformance, "--workers", "16",
                           options.errtext], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          start_new_session=True) as killed:
        try:
            select.select([killed.stdout], [], [], DEADLINE)
            time.sleep(3)
        finally:
            # The checker alone: its runs are in its process group.
            os.kill(killed.pid, 9)
    time.sleep(3)
    left = still_running(options.errtext, prefix)
    for process in left:
        os.kill(int(process.split()[0]), 9)
    expect(f"a run killed while runs of errtext start: {len(left)} left running",
           len(left) <= 1, "\n".join(left))


def ctrl_c(checks: Checks) -> None:
    """Ctrl+C, as Wine gives it to a program: SIGINT, which a terminal sends
    the programs in its foreground.  Its notes come once the program
    takes it; its runs start after them."""
    options, prefix = checks.options, checks.prefix
    expect, check_output = checks.expect, checks.check_output
    with subprocess.Popen([options.emulator, options.conformance, options.errtext],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, start_new_session=True) as interrupted:
        before = b""
        try:
            while b"\n" not in before and select.select([interrupted.stdout], [], [],
                                                        DEADLINE)[0]:
                chunk = os.read(interrupted.stdout.fileno(), 4096)
                if not chunk:
                    break
                before += chunk
            # Runs under way, most likely, which it must end too.
            time.sleep(1)
            os.kill(interrupted.pid, signal.SIGINT)
            after = interrupted.communicate(timeout=DEADLINE)[0]
            status = interrupted.returncode
        except subprocess.TimeoutExpired:
            os.killpg(interrupted.pid, 9)
            after = interrupted.communicate()[0]
            status = None
    check_output("Ctrl+C ends the run, last with a line that says so", (
        status, (before + after).decode("utf-8", "replace"), "", 0), 2,
        r"^FAIL  interrupted: Ctrl\+C or Ctrl\+Break: the runs under way were ended, "
        r"and the checks left were not made\r\n\Z")
    left = still_running(options.errtext, prefix)
    expect("nothing of errtext.exe runs after Ctrl+C", not left, "\n".join(left))


def run_folders_removed(checks: Checks) -> None:
    """A read-only errtext.exe, and one that leaves files in the folders it
    runs in: each run's folder is removed whole, and the next run works.
    The codes run it in the run's folder, where it leaves its file."""
    options, prefix, work = checks.options, checks.prefix, checks.work
    expect = checks.expect
    temp = temp_directory(prefix)
    readonly = os.path.join(work, "read-only", "errtext.exe")
    os.makedirs(os.path.dirname(readonly))
    shutil.copyfile(options.errtext, readonly)
    os.chmod(readonly, 0o444)
    litter = os.path.join(options.faulty, "faulty_litter.exe")
    for program, label in ((readonly, "a read-only errtext.exe"),
                           (litter, "an errtext.exe that leaves files behind")):
        for attempt in ("first", "second"):
            result = run(options.emulator, options.conformance, "--codes", "0-10",
                         "--only", "codes", program)
            counted = COUNTS.match((result[1].splitlines() or [""])[-1])
            left = glob.glob(os.path.join(temp, "errtext-conformance-*"))
            expect(f"{label}, the {attempt} run: it counts its checks, and "
                   f"leaves no folder", result[0] in (0, 1) and counted is not None
                   and not left, f"status {result[0]}, left {left}\n"
                   f"{result[1][-800:]}{result[2][-800:]}")
    os.chmod(readonly, 0o644)


def language_without_texts(checks: Checks) -> None:
    """A lookup that fails otherwise than for want of a text: a note line
    with its error and count, and with --no-skip a failure."""
    options, check_output = checks.options, checks.check_output
    result = run(options.emulator, options.no_texts, "--codes", "0-10", "--only", "codes",
                 options.errtext)
    check_output("a language without texts: a note names the error", result, 0,
                 r"^note  lookups: error (?!317:)\d+: \d+ cases not checked")
    result = run(options.emulator, options.no_texts, "--no-skip", "--codes", "0-10",
                 "--only", "codes", options.errtext)
    check_output("a language without texts, with --no-skip: a failure", result, 1,
                 r"^FAIL  lookups: error (?!317:)\d+: \d+ cases not checked")


def main() -> int:
    parser = argparse.ArgumentParser()
    for option in ("--emulator", "--conformance", "--no-texts", "--module",
                   "--faulty", "--locales", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("errtext")
    options = parser.parse_args()
    prefix = os.environ["WINEPREFIX"]
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    checks = Checks(options, prefix, work)
    # One after another: they share the prefix and its one server.
    for step in (fault_table, shared_console, sample_in_german, command_lines,
                 links_where_folders_go, leftovers_of_an_ended_run,
                 system_directory_lock, killed_while_runs_start, ctrl_c,
                 run_folders_removed, language_without_texts):
        step(checks)
    print(f"{len(checks.failed)} problems")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
