#!/usr/bin/env python3
"""The packaging command in a clone that belongs to another user, as a CI
container's checkout does: git refuses to read it, and the build must
stop and say so rather than link at another time than the commit's.

  check_other_owner.py --git git --source SOURCE_DIR --work WORK_DIR

It needs root, to give the clone to another user; elsewhere it says so
and exits 77, which CTest reports as skipped.
"""

import argparse
import os
import runpy
import shutil
import subprocess
import sys

import support


def fixed_time(source: str) -> int:
    """The time that a tree with neither git nor the archive's commit time
    takes, as the build's own script says it."""
    return runpy.run_path(os.path.join(source, "cmake", "source-date.py"))["FIXED"]

NOBODY = 65534


def main() -> int:
    parser = argparse.ArgumentParser()
    for option in ("--git", "--source", "--work"):
        parser.add_argument(option, required=True)
    options = parser.parse_args()
    if os.geteuid() != 0:
        print("skip  giving a clone to another user needs root")
        return support.SKIPPED
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    clone = os.path.join(options.work, "clone")
    # A day after the time a tree without git would take, and the commit
    # time's file as a clone has it, unexpanded.
    checkout = support.Checkout(options.git, options.source, clone,
                                str(fixed_time(options.source) + 86400))
    with open(os.path.join(clone, "cmake", "commit-time"), "w",
              encoding="ascii") as f:
        f.write("$Format:%ct$\n")
    checkout.commit("the commit time's file as a clone has it")
    for directory, _, files in os.walk(clone):
        for name in [directory, *(os.path.join(directory, f) for f in files)]:
            os.lchown(name, NOBODY, NOBODY)
    # No safe.directory of this machine's own git settings.
    env = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull,
               GIT_CONFIG_NOSYSTEM="1")
    env.pop("SOURCE_DATE_EPOCH", None)
    result = subprocess.run(["bash", os.path.join(clone, "scripts", "package"),
                             os.path.join(options.work, "out")],
                            stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, env=env, timeout=600, check=False)
    output = result.stdout + result.stderr
    print(f"scripts/package in a clone of another user's: status "
          f"{result.returncode}\n{output[-1500:]}")
    stopped = result.returncode != 0 and \
        "git cannot give this commit's time" in output
    made = os.path.exists(os.path.join(options.work, "out", "i686",
                                       "errtext.exe"))
    print(("ok    " if stopped and not made else "FAIL  ") +
          "the build stops and names git's refusal, and makes no program")
    if stopped and not made:
        shutil.rmtree(options.work, ignore_errors=True)
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
