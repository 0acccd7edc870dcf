#!/usr/bin/env python3
"""Prints the time that a build of this source carries, in seconds since
1970, for the programs' link time, the zips' members and the signatures:

  source-date.py SOURCE_DIR

SOURCE_DATE_EPOCH when the caller sets it; else the commit's time, which
git archive writes into cmake/commit-time; else, in a clone, the time git
gives for HEAD; else, in a tree with neither, 2026-01-01.  A clone whose
commit git will not name (one owned by another user, which git refuses)
is an error, not the fixed time: its build would not be the commit's.
"""

import os
import re
import subprocess
import sys

FIXED = 1767225600
DIGITS = re.compile(r"[0-9]+")


def source_date(source: str) -> int:
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given is not None:
        if not DIGITS.fullmatch(given):
            raise SystemExit(f"SOURCE_DATE_EPOCH is {given!r}, not a number "
                             "of seconds")
        return int(given)
    with open(os.path.join(source, "cmake", "commit-time"),
              encoding="ascii", errors="replace") as f:
        archived = f.readline().strip()
    if DIGITS.fullmatch(archived):
        return int(archived)
    if not os.path.exists(os.path.join(source, ".git")):
        return FIXED
    try:
        git = subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=source,
                             stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, check=False, timeout=60)
        answer, error = git.stdout.strip(), git.stderr.strip()
        ok = git.returncode == 0
    except (OSError, subprocess.TimeoutExpired) as e:
        answer, error, ok = "", str(e), False
    if not ok or not DIGITS.fullmatch(answer):
        raise SystemExit(
            f"git cannot give this commit's time, which the build's is: "
            f"{error}\nWhere git refuses a clone owned by another user, "
            f"mark it safe (git config --global --add safe.directory "
            f"{os.path.abspath(source)}), or set SOURCE_DATE_EPOCH.")
    return int(answer)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit("usage: source-date.py SOURCE_DIR")
    print(source_date(sys.argv[1]))
