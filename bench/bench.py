#!/usr/bin/env python3
"""errtext's whole cost is its process start-up: this compares it, on this
machine and in one run, with programs that do nothing, with the least
program that does its job, and with the tools people use instead, and
checks the goals.

  python3 bench/bench.py --valgrind valgrind --hyperfine hyperfine \
      [--runs N] [--update]

Instructions come from callgrind (they do not drift with the machine's
load), wall time from hyperfine, peak resident memory from the kernel's
accounting of each child.  Prints a table of ratios (errtext / the other),
writes it to build/native/bench/RESULTS.md (and, with --update, to the
committed bench/RESULTS.md) under a chart of the wall times, results.svg
beside it (chart.py), and exits 1 when a goal is missed.
"""

import argparse
import datetime
import json
import os
import re
import shlex
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(ROOT, "build", "native")

ERRTEXT = [os.path.join(NATIVE, "errtext"), "2"]
EMPTY_C = [os.path.join(NATIVE, "bench", "empty_c")]
EMPTY_CXX = [os.path.join(NATIVE, "bench", "empty_cxx")]
LOOKUP = [os.path.join(NATIVE, "bench", "lookup_c"), "2"]
PEAK = os.path.join(NATIVE, "bench", "peak")
ERRNO = ["errno", "2"]
PYTHON = [sys.executable, "-c", "import os; print(os.strerror(2))"]

sys.path.insert(0, os.path.join(ROOT, "tests"))
# The tests' own, found through the path.
import check_pe  # noqa: E402
import wine_prefix  # noqa: E402
# The chart's drawing, beside this script.
import chart  # noqa: E402


def cached(directory: str, name: str) -> str:
    """A value from a build tree's CMake cache."""
    with open(os.path.join(directory, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise KeyError(f"{name} is not in {directory}'s cache")


class Windows:
    """One Windows build: its program, its empty floor, the Wine loader
    that its tests found and the prefix they use, and its size goal."""

    def __init__(self, arch: str, prefix_arch: str):
        directory = os.path.join(ROOT, "build", "windows-" + arch)
        self.arch = arch
        self.exe = os.path.join(directory, "errtext.exe")
        self.empty = os.path.join(directory, "bench", "empty_wmain.exe")
        self.loader = cached(directory, "WINE")
        self.env = wine_prefix.environment(
            os.path.join(directory, "tests", "wineprefix"), prefix_arch)
        self.size_goal = check_pe.ARCHES[arch].max_above_floor


WINDOWS_BUILDS = [Windows("x86", "win32"), Windows("x64", "win64")]


def instructions(valgrind: str, command: list[str]) -> int:
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "log")
        subprocess.run([valgrind, "--tool=callgrind",
                        "--callgrind-out-file=/dev/null",
                        f"--log-file={log}"] + command, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(log) as f:
            return int(re.search(r"Collected : (\d+)", f.read()).group(1))


# Rounds of 60 runs: with 5, a round or two slowed by the machine's other
# load flipped a wall-time verdict from one run of this script to the next;
# with 11, the median rides over them.
ROUNDS = 11
WINE_RUNS = 220
# Peak memory swings by a fifth from run to run: many runs, no goal.
PEAK_RUNS = 51


def hyperfine(tool: str, commands: list[list[str]], runs: int, warmup: int,
              env: dict[str, str] | None) -> list[float]:
    """Median wall time of each command in one hyperfine run, seconds."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "times.json")
        subprocess.run([tool, "--shell=none", "--style=none",
                        f"--warmup={warmup}", f"--runs={runs}",
                        f"--export-json={out}"] +
                       [shlex.join(c) for c in commands], check=True, env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(out) as f:
            return [r["median"] for r in json.load(f)["results"]]


def wall_times(tool: str, commands: list[list[str]], runs: int, warmup: int,
               env: dict[str, str] | None = None
               ) -> tuple[list[float], list[float]]:
    """Wall times of the commands against the first: hyperfine runs them
    one after another, so a change in the machine's load would favour
    one; they are measured in rounds, in turns forward and backward, and
    each ratio is the median of the rounds' ratios.  Returns the median
    times (seconds) and the ratios of the first command to each."""
    rounds = []
    for i in range(ROUNDS):
        order = commands if i % 2 == 0 else commands[::-1]
        times = hyperfine(tool, order, max(runs // ROUNDS, 10), warmup, env)
        rounds.append(times if i % 2 == 0 else times[::-1])
    medians = [statistics.median(r[j] for r in rounds)
               for j in range(len(commands))]
    ratios = [statistics.median(r[0] / r[j] for r in rounds)
              for j in range(len(commands))]
    return medians, ratios


def peak_memory(command: list[str], runs: int) -> float:
    """Median peak resident set of the command, in KiB, as the static
    helper sees it (a child of this Python would count Python's pages)."""
    peaks = []
    for _ in range(runs):
        out = subprocess.run([PEAK] + command, check=True, text=True,
                             stdin=subprocess.DEVNULL, capture_output=True)
        peaks.append(int(out.stdout))
    return statistics.median(peaks)


def version(command: list[str]) -> str:
    try:
        out = subprocess.run(command, capture_output=True, text=True,
                             stdin=subprocess.DEVNULL)
    except FileNotFoundError:
        return "not found"
    return (out.stdout or out.stderr).strip().splitlines()[0]


def package_version(name: str) -> str:
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name],
                         capture_output=True, text=True)
    return out.stdout or "not installed"


def wine(action: str, env: dict[str, str]) -> None:
    subprocess.run([sys.executable, os.path.join(ROOT, "tests",
                                                 "wine_prefix.py"), action],
                   check=True, env=env)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=660,
                        help="counted runs of each native command")
    parser.add_argument("--update", action="store_true",
                        help="also write the table to bench/RESULTS.md")
    parser.add_argument("--valgrind", required=True)
    parser.add_argument("--hyperfine", required=True)
    options = parser.parse_args()

    rows = []  # (what, errtext, other, unit, goal or None)

    def ratio_row(what: str, mine: float, other: float, unit: str,
                  goal: float | tuple[str, int] | None = None,
                  ratio: float | None = None) -> None:
        rows.append((what, mine, other, unit, goal,
                     mine / other if ratio is None else ratio))

    # errtext first, then what it is measured against, with the goals.
    commands = [("errtext 2", ERRTEXT), ("minimal lookup", LOOKUP),
                ("empty C", EMPTY_C), ("empty C++", EMPTY_CXX),
                ("errno", ERRNO), ("python3", PYTHON)]
    instruction_goals = {"minimal lookup": 1.06, "empty C": 1.09}
    time_goals = {"empty C": 1.10}

    count = [instructions(options.valgrind, command)
             for _, command in commands]
    for (name, _), other in zip(commands[1:], count[1:]):
        ratio_row(f"instructions, errtext 2 / {name}", count[0], other,
                  "instructions", instruction_goals.get(name))

    times, ratios = wall_times(options.hyperfine,
                               [command for _, command in commands],
                               options.runs, 20)
    native_chart = [(name, ms * 1e3)
                    for (name, _), ms in zip(commands, times)]
    for i, (name, _) in enumerate(commands[1:], 1):
        ratio_row(f"wall time (median), errtext 2 / {name}", times[0] * 1e3,
                  times[i] * 1e3, "ms", time_goals.get(name), ratios[i])

    wine_chart = []  # (architecture, errtext.exe, empty wmain) in ms
    for build in WINDOWS_BUILDS:
        wine("start", build.env)
        try:
            times, ratios = wall_times(options.hyperfine,
                                       [[build.loader, build.exe, "2"],
                                        [build.loader, build.empty]],
                                       WINE_RUNS, 10, env=build.env)
        finally:
            wine("stop", build.env)
        ratio_row(f"wall time under Wine (median), {build.arch} errtext.exe "
                  "2 / empty wmain", times[0] * 1e3, times[1] * 1e3, "ms",
                  1.05, ratios[1])
        wine_chart.append((build.arch, times[0] * 1e3, times[1] * 1e3))
    for build in WINDOWS_BUILDS:
        _, size, floor_size = check_pe.added_bytes(build.exe, build.empty)
        ratio_row(f"section bytes, {build.arch} errtext.exe / empty wmain",
                  check_pe.section_bytes(build.exe),
                  check_pe.section_bytes(build.empty), "bytes",
                  ("+", build.size_goal))
        ratio_row(f"file size, {build.arch} errtext.exe / empty wmain",
                  size, floor_size, "bytes")

    ratio_row("peak memory (median), errtext 2 / minimal lookup",
              peak_memory(ERRTEXT, PEAK_RUNS), peak_memory(LOOKUP, PEAK_RUNS),
              "KiB")

    lines = ["| measure | errtext | other | ratio | goal | |",
             "|---|---:|---:|---:|---|---|"]
    failed = False
    for what, mine, other, unit, goal, ratio in rows:
        if goal is None:
            verdict, goal_text = "", ""
        elif isinstance(goal, tuple):
            ok = mine <= other + goal[1]
            verdict, goal_text = ("PASS" if ok else "FAIL"), \
                f"at most {goal[1]} {unit} more"
        else:
            ok = ratio <= goal
            verdict, goal_text = ("PASS" if ok else "FAIL"), \
                f"at most {goal:.2f}"
        failed |= verdict == "FAIL"
        fmt = "{:,.0f}" if unit in ("instructions", "bytes", "KiB") \
            else "{:.3f}"
        lines.append(f"| {what} | {fmt.format(mine)} {unit} | "
                     f"{fmt.format(other)} {unit} | {ratio:.3f} | "
                     f"{goal_text} | {verdict} |")

    tools = [
        ("cc", version(["cc", "--version"])),
        ("i686-w64-mingw32-gcc", version(["i686-w64-mingw32-gcc",
                                          "--version"])),
        ("x86_64-w64-mingw32-gcc", version(["x86_64-w64-mingw32-gcc",
                                            "--version"])),
        ("valgrind", version([options.valgrind, "--version"])),
        ("hyperfine", version([options.hyperfine, "--version"])),
        ("wine", version(["wine", "--version"])),
        ("python3", version([sys.executable, "--version"])),
        ("moreutils (errno)", package_version("moreutils")),
    ]
    header = [
        "# errtext benchmark",
        "",
        f"Measured {datetime.date.today().isoformat()} on a machine with "
        f"{os.cpu_count()} cores. Wall times: {options.runs} counted runs "
        f"of each native command and {WINE_RUNS} of each Wine command "
        f"(with a warm persistent Wine server), in {ROUNDS} hyperfine rounds "
        "taken in turns; a time is the median of the rounds' medians and "
        "a ratio the median of the rounds' ratios. Peak memory: median of "
        f"{PEAK_RUNS} runs. The minimal lookup is a C program that looks "
        "the text up with strerrordesc_np and writes it with its line end. "
        "Made by `bash bench/run`.",
        "",
        "![errtext's start-up wall time against its floors](results.svg)",
        "",
    ]
    footer = ["", "Tools:", ""] + [f"- {name}: {v}" for name, v in tools]
    text = "\n".join(header + lines + footer) + "\n"
    print(text)
    outputs = [os.path.join(NATIVE, "bench", "RESULTS.md")]
    if options.update:
        outputs.append(os.path.join(ROOT, "bench", "RESULTS.md"))
    for output in outputs:
        with open(output, "w") as f:
            f.write(text)
        chart.draw(native_chart, "empty C", wine_chart,
                   os.path.join(os.path.dirname(output), "results.svg"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
