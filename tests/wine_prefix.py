#!/usr/bin/env python3
"""The tests' private Wine prefix, its server, and the environment that
every Wine command of the tests and the benchmark runs in.

  wine_prefix.py start   creates the prefix if need be, starts the server,
                         which ends by itself 300 s after its last program
  wine_prefix.py stop    stops the server and every Wine process with it

WINEPREFIX and WINEARCH come from the environment; environment() adds
Wine's other settings.  Wine's server and services outlive the command
that starts them, so none of them may keep a descriptor of the caller's:
every standard stream goes to a log beside the prefix, and every other
descriptor is closed (CTest leaves some open for its tests, and one left
to the server would hold the test log open until the server ended).
"""

import argparse
import os
import subprocess
import sys

# How long the server outlives its last program: long enough to bridge
# the tests that use no Wine between those that do, short enough that an
# interrupted test run leaves no server behind for long.
PERSIST_SECONDS = 300


def environment(prefix: str | None = None,
                arch: str | None = None) -> dict[str, str]:
    """The environment for Wine: the caller's, with the prefix and its
    architecture (from the caller's environment unless given), no debug
    output, no Mono or Gecko (so Wine neither asks nor downloads), the C
    locale's texts and no display."""
    env = dict(os.environ, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8",
               DISPLAY="")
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


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["start", "stop"])
    action = parser.parse_args().action
    prefix = os.environ["WINEPREFIX"]
    if action == "start":
        os.makedirs(prefix, exist_ok=True)
        # Persistent: every run of the program finds the server up.
        if wine("wineserver", f"-p{PERSIST_SECONDS}") != 0:
            return 1
        # Creates the prefix when there is none, and starts Wine's
        # services here, with this script's streams: the first program
        # run would otherwise start them holding its own.
        return 1 if wine("wineboot", "-i") != 0 else 0
    wine("wineserver", "-k")
    wine("wineserver", "-w")
    return 0


if __name__ == "__main__":
    sys.exit(main())
