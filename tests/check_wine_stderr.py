#!/usr/bin/env python3
"""What wine_prefix.py exec does to a command's streams: standard error
passed on byte for byte, but for the lines of glibc's loader that it
drops; standard output, the status and the process untouched.

  check_wine_stderr.py WINE_PREFIX_PY
"""

import os
import signal
import subprocess
import sys

DEADLINE = 60
LOADER = (b"Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion "
          b"`ns != LM_ID_BASE || i == nloaded' failed!\n")

# The command: what it writes to standard error, a write at a time, with
# what is passed on of it.  The loader's line comes whole, as glibc writes
# it, and cut across writes, as a pipe may give it; a line of the loader's
# from another of its files, a partial line, bytes that are no text and a
# last line without its end are the command's own.
WRITES = [
    b"first line\n",
    LOADER,
    b"a line in ", b"two writes\n",
    LOADER[:10], LOADER[10:50], LOADER[50:] + b"after it\n",
    b"Inconsistency detected by ld.so: dl-open.c: 1: dl_open_worker: "
    b"Assertion `x' failed!\n",
    b"not the loader: " + LOADER,
    b"\xff\x00\r\n",
    LOADER[:-1] + b" and more\n",
    b"no end",
]
PASSED_ON = (b"first line\n" b"a line in two writes\n" b"after it\n" + WRITES[7] +
             WRITES[8] + WRITES[9] + WRITES[10] + WRITES[11])

# The writes, in Python, after a shell, which changes no signal's
# disposition, has said which ones the process it became ignores.
WRITER = f"""
import os, sys
for part in {WRITES!r}:
    os.write(2, part)
sys.exit(3)
"""


def main() -> int:
    script = sys.argv[1]
    shell = 'echo "$$ $(sed -n "s/^SigIgn:\\t//p" /proc/$$/status)"; exec "$0" -c "$1"'
    with subprocess.Popen([sys.executable, script, "exec", "--", "sh", "-c", shell,
                           sys.executable, WRITER], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, start_new_session=True) as process:
        try:
            out, err = process.communicate(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            print(f"FAIL  the command and its standard error did not end within "
                  f"{DEADLINE} s")
            return 1
    fields = out.decode("ascii", "replace").split()
    ignored = int(fields[1], 16) if len(fields) == 2 else 0
    checks = [
        ("standard error is passed on but for the loader's lines", err == PASSED_ON,
         f"it is {err!r}, want {PASSED_ON!r}"),
        ("the process started is the command", fields[:1] == [str(process.pid)],
         f"standard output is {out!r}, want the pid {process.pid} first"),
        ("the command does not ignore SIGPIPE, as its caller did not",
         len(fields) == 2 and not ignored & (1 << (signal.SIGPIPE - 1)),
         f"standard output is {out!r}"),
        ("the status is the command's", process.returncode == 3,
         f"status {process.returncode}, want 3"),
    ]
    for what, ok, detail in checks:
        print(("ok    " if ok else "FAIL  ") + what + ("" if ok else f": {detail}"))
    failed = sum(not ok for _, ok, _ in checks)
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0

if __name__ == "__main__":
    sys.exit(main())
