#!/usr/bin/env python3
"""The tests' private Wine prefix, its server, and the environment that
every Wine command of the tests and the benchmark runs in.

  wine_prefix.py start [--share DIR]
                         creates the prefix if need be, starts the server,
                         which ends by itself 300 s after its last program;
                         then links the prefix's copies of Wine's files to
                         the same files of the other prefixes below DIR
  wine_prefix.py stop    stops the server and every Wine process with it,
                         and the host's processes of the prefix that Wine's
                         server never knew
  wine_prefix.py run [--share DIR] [--deadline SECONDS] -- COMMAND...
                         starts the prefix, as start does, runs the
                         command in it, and stops it, as stop does,
                         whatever the command did; its status is the
                         command's
  wine_prefix.py settings
                         prints Wine's settings for the tests, NAME=VALUE
                         a line, for CTest's environment
  wine_prefix.py exec -- COMMAND...
                         becomes the command (Wine's loader and a program),
                         its standard error passed on byte for byte but
                         for the lines that LOADER_EXIT matches

WINEPREFIX and WINEARCH come from the environment; environment() adds
Wine's other settings.  Wine's server and services outlive the command
that starts them, so none of them may keep a descriptor of the caller's:
every standard stream goes to a log beside the prefix, and every other
descriptor is closed (CTest leaves some open for its tests, and one left
to the server would hold the test log open until the server ended).
"""

import argparse
import fcntl
import glob
import os
import re
import signal
import subprocess
import sys

# How long the server outlives its last program: long enough to bridge
# the tests that use no Wine between those that do, short enough that an
# interrupted test run leaves no server behind for long.
PERSIST_SECONDS = 300
# Marks a prefix whose files no longer change, so that another may link to
# them.
COMPLETE = ".errtext-complete"


# Wine's settings for every command of the tests: no debug output, no Mono
# or Gecko (so Wine neither asks nor downloads), the C locale's texts and
# no display.
SETTINGS = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "LC_ALL": "C.UTF-8", "DISPLAY": ""}


# The line glibc's loader prints when, in the exit() that Wine's ntdll
# calls as a Windows program's process ends, _dl_fini finds the list of
# loaded libraries not the length it counted; the process then ends with
# 127.  Wine has closed the process's socket to its server first, so the
# program's status and its streams are final by then.  The line goes to
# the process's host descriptor 2, which Wine never joins to a program's
# standard error handle: every process it starts keeps its parent's, so
# the line lands in the first process's standard error, never in what a
# program reads from the pipes or files it gave another as its streams.
LOADER_EXIT = re.compile(rb"Inconsistency detected by ld\.so: dl-fini\.c: [0-9]+: "
                         rb"_dl_fini: Assertion `[^\n]*' failed!\n")
LOADER_EXIT_START = b"Inconsistency detected by ld.so: "


def pass_on(source: int, sink: int) -> None:
    """Copies the source to the sink as it comes, but for the whole lines
    that LOADER_EXIT matches: the start of a line that may become one is
    held until the line ends."""
    held = b""
    within = False  # in a line already passed on
    while chunk := os.read(source, 65536):
        out = []
        pieces = [piece + b"\n" for piece in chunk.split(b"\n")]
        pieces[-1] = pieces[-1][:-1]
        for piece in filter(None, pieces):
            ended = piece.endswith(b"\n")
            if within:
                out.append(piece)
                within = not ended
                continue
            line, held = held + piece, b""
            if ended:
                if not LOADER_EXIT.fullmatch(line):
                    out.append(line)
            elif LOADER_EXIT_START.startswith(line[:len(LOADER_EXIT_START)]):
                held = line
            else:
                out.append(line)
                within = True
        write_all(sink, b"".join(out))
    write_all(sink, held)


def write_all(fd: int, data: bytes) -> None:
    while data:
        data = data[os.write(fd, data):]


def exec_passing_on(command: list[str]) -> None:
    """Becomes the command, so that whoever started this waits on it and
    ends it, with its standard error through pass_on in a process that is
    not its child (Wine's loader waits on children of its own) and holds
    nothing else of the caller's."""
    source, sink = os.pipe()
    middle = os.fork()
    if middle == 0:
        try:
            if os.fork() == 0:
                os.close(sink)
                null = os.open(os.devnull, os.O_RDWR)
                os.dup2(null, 0)
                os.dup2(null, 1)
                os.dup2(source, 3)
                os.closerange(4, os.sysconf("SC_OPEN_MAX"))
                try:
                    pass_on(3, 2)
                finally:
                    os._exit(0)
        finally:
            os._exit(0)
    os.waitpid(middle, 0)
    os.close(source)
    os.dup2(sink, 2)
    os.close(sink)
    # As the caller would have started it: Python ignores these two.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    os.execvp(command[0], command)


def environment(prefix: str | None = None,
                arch: str | None = None) -> dict[str, str]:
    """The environment for Wine: the caller's, with the prefix and its
    architecture (from the caller's environment unless given), and
    SETTINGS."""
    env = dict(os.environ, **SETTINGS)
    if prefix is not None:
        env["WINEPREFIX"] = prefix
    if arch is not None:
        env["WINEARCH"] = arch
    return env


def wine(*command: str) -> int:
    env = environment()
    with open(env["WINEPREFIX"] + ".log", "ab") as log:
        return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=log,
                              stderr=log, close_fds=True,
                              env=env).returncode


def processes(prefix: str) -> list[tuple[int, str]]:
    """The host's processes of the prefix, each as its id and command line:
    each has the prefix in its environment.  A Wine process caught in its
    start when its parent was killed is among them, unknown to the
    server, which can neither end it nor wait for it."""
    wanted = b"WINEPREFIX=" + os.fsencode(prefix)
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            with open(f"/proc/{pid}/environ", "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if wanted in environment and int(pid) != os.getpid():
            found.append((int(pid), command.strip()))
    return found


def share(prefix: str, directory: str, hardlink: str) -> int:
    """Every prefix holds a copy of each of Wine's DLLs, 600 MB for each
    architecture: the copies in the prefixes below the directory (in the
    build trees beside this one, or in this one) are linked to each other,
    and so stored once.  Prefixes still being made are left alone, and one
    prefix at a time is linked."""
    with open(os.path.join(directory, ".errtext-wine-share.lock"),
              "w", encoding="ascii") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        others = [os.path.join(os.path.dirname(marker), "drive_c", "windows")
                  for pattern in ("*/tests/wineprefix*", "wineprefix*")
                  for marker in glob.glob(os.path.join(directory, pattern,
                                                       COMPLETE))
                  if os.path.dirname(marker) != prefix]
        linked = subprocess.run([hardlink, "--content", "--quiet",
                                 "--minimum-size", "16K",
                                 os.path.join(prefix, "drive_c", "windows"),
                                 *others],
                                stdin=subprocess.DEVNULL, check=False)
        open(os.path.join(prefix, COMPLETE), "w", encoding="ascii").close()
    return linked.returncode


def start(prefix: str, directory: str | None, hardlink: str) -> int:
    os.makedirs(prefix, exist_ok=True)
    # Persistent: every run of the program finds the server up.  A
    # server still up (an earlier run's, or one going down) refuses
    # that: it is stopped, and the start tried again.
    for _ in range(3):
        if wine("wineserver", f"-p{PERSIST_SECONDS}") == 0:
            break
        wine("wineserver", "-k")
        wine("wineserver", "-w")
    else:
        return 1
    # Creates the prefix when there is none, and starts Wine's
    # services here, with this script's streams: the first program
    # run would otherwise start them holding its own.
    if wine("wineboot", "-i") != 0:
        return 1
    if directory is None:
        return 0
    return share(prefix, directory, hardlink)


def stop(prefix: str) -> None:
    wine("wineserver", "-k")
    wine("wineserver", "-w")
    for pid, _ in processes(prefix):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["start", "stop", "run", "settings", "exec"])
    parser.add_argument("--share", metavar="DIR")
    parser.add_argument("--hardlink", default="hardlink")
    parser.add_argument("--deadline", type=int, default=600)
    # What follows "--" is the command, whatever options it has.
    argv = sys.argv[1:]
    split = argv.index("--") if "--" in argv else len(argv)
    options = parser.parse_args(argv[:split])
    options.command = argv[split + 1:]
    if options.action == "settings":
        for name, value in SETTINGS.items():
            print(f"{name}={value}")
        return 0
    if options.action == "exec":
        if not options.command:
            parser.error("exec needs a command")
        exec_passing_on(options.command)
    prefix = os.environ["WINEPREFIX"]
    if options.action == "start":
        return start(prefix, options.share, options.hardlink)
    if options.action == "stop":
        stop(prefix)
        return 0
    if not options.command:
        parser.error("run needs a command")
    try:
        if start(prefix, options.share, options.hardlink) != 0:
            print(f"wine_prefix.py: {prefix} cannot be started (see its log)")
            return 1
        sys.stdout.flush()
        try:
            return subprocess.run(options.command, stdin=subprocess.DEVNULL,
                                  check=False, timeout=options.deadline).returncode
        except subprocess.TimeoutExpired:
            print(f"wine_prefix.py: {options.command[0]} did not end within "
                  f"{options.deadline} s")
            return 1
    finally:
        stop(prefix)


if __name__ == "__main__":
    sys.exit(main())
