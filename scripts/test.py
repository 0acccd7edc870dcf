"""Builds and tests every preset, each one even when another failed, and
ends with a summary of each and of the whole run, with the time and CPU
time of each; exits non-zero when anything failed.  scripts/test runs it
once the packages are installed, from the source's top, with its own
arguments, which it has checked: none, or --full, which also runs the
full tier.  How it shares the machine among the presets is in HACKING.md,
"What bash scripts/test does to a machine".

Each part of the run (a preset's build, its tests, the Windows presets'
shared tests) is a process of its own, forked, in a process group and a
cgroup of its own, writing to its log; its end is told to the others
through files in build/ (PRESET.started, .built, .result,
windows.tested), which the ticker and the summary read."""

import collections
import glob
import json
import os
import signal
import subprocess
import sys
import time
import traceback

# Built in this order: the Windows presets' tests take longest, then
# the native preset's clang-tidy.
PRESETS = ["windows-x86", "windows-x64", "native", "sanitize", "fuzz"]
# A compiler of the sanitized tests takes up to 500 MB; 700 MB a job
# leaves room for the tests that run beside the builds.
MB_A_JOB = 700
# The ranges of a CTest log that is a preset's alone: every test number.
WHOLE = (1, 1000000)
# What a program this run waits on for a figure may take, beside the
# builds and tests, which have their own deadlines.
DEADLINE = 300
# The state that an earlier run left, removed before this one starts.
STATE = ["*.started", "*.built", "*.result", "*.ctest.log", "windows.ranges",
         "windows.tested", "*.uncounted", "test.machine"]


def job_budget(available_mb: int, cores: int) -> int:
    """The jobs that all presets share: the cores, or fewer where the
    memory available holds fewer jobs, and at least one."""
    return max(1, min(available_mb // MB_A_JOB, cores))


def windows_parallel(jobs: int) -> int:
    """The Windows tests' jobs.  The long Wine tests count three
    processors each, as a whole run's eight workers keep about three busy:
    the whole budget, beside the other presets' builds and tests, keeps
    the load within twice the cores.  They mostly wait on Wine's servers,
    though: on a small machine the budget holds two of them and a short
    test beside (at least 8, or twice the jobs where that is fewer),
    rather than one at a time with processors idle."""
    return jobs if jobs >= 8 else min(2 * jobs, 8)


def total_tests(listing: str) -> int | None:
    """The count that `ctest -N` gives, or None when it gives none."""
    for line in listing.splitlines():
        if line.startswith("Total Tests: "):
            return int(line[len("Total Tests: "):])
    return None


def ranges(counts: list[tuple[str, int | None]]) -> list[tuple[str, int, int]]:
    """Each tree's test numbers in one CTest run over the trees in this
    order, from each one's count (none counts as no test)."""
    first, found = 1, []
    for preset, count in counts:
        found.append((preset, first, first + (count or 0) - 1))
        first += count or 0
    return found


def fixture_clashes(tests: list[dict]) -> list[str]:
    """The names that tests of both trees have where one of them has a
    fixture, from CTest's --show-only=json-v1 list.  CTest orders a
    fixture's tests by their names, and of two tests of one name takes the
    first tree's: a name that both trees give a test with a fixture would
    start one tree's tests before their prefix, and stop it while they
    run."""
    count = collections.Counter(test["name"] for test in tests)
    fixed = {test["name"] for test in tests for p in test.get("properties", [])
             if p["name"].startswith("FIXTURES_")}
    return sorted(name for name in fixed if count[name] > 1)


def counted(log: str, first: int, last: int) -> tuple[int, int, int]:
    """The tests of a CTest log whose numbers are in FIRST..LAST, from
    their result lines ("  3/42 Test #17: name ....***Failed"): those
    that ran, failed (any *** but ***Skipped) and were skipped."""
    ran = failures = skipped = 0
    for line in log.splitlines():
        head, hash_sign, rest = line.partition(" Test ")
        progress = head.strip().split("/")
        if not hash_sign or len(progress) != 2 or not all(p.isdigit() for p in progress):
            continue
        number, colon, _ = rest.lstrip(" ").partition(": ")
        if not colon or not number.startswith("#") or not number[1:].isdigit():
            continue
        if not first <= int(number[1:]) <= last:
            continue
        ran += 1
        if "***Skipped" in line:
            skipped += 1
        elif "***" in line:
            failures += 1
    return ran, failures, skipped


def tests_of(ran: int | None, failures: int | None, skipped: int | None,
             listed: int | None) -> tuple[str, bool]:
    """A preset's tests as the summary says them, and whether they all
    ran and passed.  Every test it has counts, not only those that CTest
    got to; RAN is None where there is no log."""
    if ran is None or ran != listed:
        return (f"{'no' if ran is None else ran} of "
                f"{'?' if listed is None else listed} tests run"), False
    tests = f"{ran} tests, {failures} failed"
    if skipped:
        tests += f", {skipped} skipped"
    return tests, failures == 0


def preset_line(preset: str, verdict: str, tests: str, seconds: int,
                cpu: str | None, disk: str | None) -> str:
    return (f"{preset:<12} {verdict:<7} {tests:<32} {seconds:5d} s "
            f"{cpu or '?':>6} CPU-s {disk or '0':>6}")


def windows_line(seconds: int, cpu: str | None) -> str:
    what = "the Windows presets' tests, one run"
    return (f"{what:<53} {seconds:5d} s "
            f"{cpu or '?':>6} CPU-s")


# CPU time: each part of the run (a preset's build and its tests; the
# Windows tests, which both Windows presets share) runs in a cgroup of its
# own below this run's, so that what its commands leave running, Wine's
# servers among them, counts too, and a cgroup that holds this run counts
# it all.  Where this run may not make cgroups (none of v2 or v1's
# cpuacct, or no right to write there, as in most containers), the
# summary gives the whole run's CPU as the machine's busy time from
# /proc/stat, which counts whatever else the machine did meanwhile.
def cgroup_of(own: str, v2: bool, v1_cpuacct: bool) -> tuple[str, str, int] | None:
    """The cgroup that holds this process (from /proc/self/cgroup's text
    OWN), its file of CPU use and that file's unit a second: v2's where
    the machine has v2 (V2), else v1's cpuacct (V1_CPUACCT)."""
    for line in own.splitlines():
        number, _, rest = line.partition(":")
        controllers, _, path = rest.partition(":")
        if v2 and number == "0" and controllers == "":
            return "/sys/fs/cgroup" + path, "cpu.stat", 1000000
        if not v2 and v1_cpuacct and "cpuacct" in controllers.split(","):
            return "/sys/fs/cgroup/cpuacct" + path, "cpuacct.usage", 1000000000
    return None


def cpu_seconds(usage: str, unit: int) -> int:
    """The whole seconds of a cgroup's CPU use, from its cpu.stat (v2:
    usage_usec) or cpuacct.usage (v1: one number)."""
    n = 0
    for line in usage.splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] == "usage_usec":
            n = int(fields[1])
        elif len(fields) == 1:
            n = int(fields[0])
    return n // unit


def busy_seconds(stat: str, hz: int) -> int:
    """The machine's busy time, from /proc/stat: all but idle, iowait
    and steal."""
    for line in stat.splitlines():
        fields = line.split()
        if fields and fields[0] == "cpu":
            user, nice, system, _idle, _iowait, irq, softirq = map(int, fields[1:8])
            return (user + nice + system + irq + softirq) // hz
    raise ValueError("no cpu line in /proc/stat")


def memory_available() -> int:
    """MB of memory available, as /proc/meminfo says."""
    with open("/proc/meminfo", encoding="ascii") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) // 1024
    raise ValueError("no MemAvailable in /proc/meminfo")


def now() -> int:
    return int(time.time())


def write(path: str, text: str) -> None:
    with open(path, "w", encoding="ascii") as f:
        f.write(text + "\n")


def first_line(path: str) -> list[str] | None:
    """The words of a file's first line, or None where there is none."""
    try:
        with open(path, encoding="ascii") as f:
            words = f.readline().split()
    except OSError:
        return None
    return words or None


def windows_range(preset: str) -> tuple[int, int]:
    """A Windows preset's test numbers in the shared run, or none."""
    try:
        with open("build/windows.ranges", encoding="ascii") as f:
            for line in f:
                name, first, last = line.split()
                if name == preset:
                    return int(first), int(last)
    except OSError:
        pass
    return 0, -1


def tee(command: list[str], path: str) -> int:
    """Runs COMMAND with its output on this process's standard output and
    in PATH too, as `COMMAND 2>&1 | tee PATH`; its status."""
    sys.stdout.flush()
    with open(path, "wb") as copy:
        process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        while chunk := os.read(process.stdout.fileno(), 65536):
            os.write(1, chunk)
            copy.write(chunk)
        process.stdout.close()
        return process.wait()


def ctest_count(*arguments: str) -> int | None:
    listing = subprocess.run(["ctest", *arguments, "-N"], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, check=False,
                             timeout=DEADLINE)
    return total_tests(listing.stdout)


def disk(path: str) -> str | None:
    """What du -sh says a path takes, or None."""
    du = subprocess.run(["du", "-sh", path], stdin=subprocess.DEVNULL,
                        capture_output=True, text=True, check=False, timeout=DEADLINE)
    return du.stdout.split("\t")[0] or None


class Run:
    def __init__(self, full: bool) -> None:
        # --full: the full tier too (the tests labelled full: the
        # conformance program's whole runs in other languages), as the
        # hosted CI runs it.
        self.tier = [] if full else ["-LE", "full"]
        self.cores = int(subprocess.run(["nproc"], capture_output=True, text=True,
                                        check=True, timeout=DEADLINE).stdout)
        self.available = memory_available()
        self.jobs = job_budget(self.available, self.cores)
        self.top = os.getcwd()
        os.makedirs("build", exist_ok=True)
        self.cgroups, self.usage_file, self.usage_unit = self.make_cgroups()
        # Every part started, each the leader of its process group.
        self.pids: list[int] = []
        self.ticker = 0

    def make_cgroups(self) -> tuple[str, str, int]:
        with open("/proc/self/cgroup", encoding="ascii") as f:
            own = cgroup_of(f.read(), os.path.isfile("/sys/fs/cgroup/cgroup.controllers"),
                            os.path.isdir("/sys/fs/cgroup/cpuacct"))
        if own is None:
            return "", "", 1
        path, usage_file, unit = own
        path = path.rstrip("/") + f"/errtext-test.{os.getpid()}"
        try:
            os.mkdir(path)
        except OSError:
            return "", "", 1
        return path, usage_file, unit

    def join_part(self, part: str) -> None:
        """Puts this process into the part's cgroup, where there is one;
        a part that could not join its cgroup is marked, so that no count
        is taken for whole."""
        if not self.cgroups:
            return
        try:
            os.makedirs(f"{self.cgroups}/{part}", exist_ok=True)
            with open(f"{self.cgroups}/{part}/cgroup.procs", "w", encoding="ascii") as f:
                f.write(str(os.getpid()))
        except OSError:
            open(f"build/{part}.uncounted", "w", encoding="ascii").close()

    def cpu_of(self, part: str) -> str | None:
        """A part's CPU seconds (. for the whole run), or None where it
        has no cgroup or some of it ran outside one."""
        if not self.cgroups:
            return None
        usage = f"{self.cgroups}/{part}/{self.usage_file}"
        if not os.path.isfile(usage):
            return None
        if os.path.exists(f"build/{part}.uncounted"):
            return None
        if part == "." and glob.glob("build/*.uncounted"):
            return None
        with open(usage, encoding="ascii") as f:
            return str(cpu_seconds(f.read(), self.usage_unit))

    def kill_cgroups(self) -> None:
        """What the parts' groups left in the parts' cgroups, ended: a
        test that gives its own programs a session of their own, so as to
        end them whole at its deadline, takes them out of the part's
        process group, but not out of its cgroup.  Each is asked to end,
        as the groups were; what is left after a moment, a Wine server
        among it, is killed."""
        if not self.cgroups:
            return
        deadline = time.monotonic() + 5
        asked: set[int] = set()
        while True:
            left = []
            for procs in glob.glob(f"{self.cgroups}/**/cgroup.procs", recursive=True):
                try:
                    with open(procs, encoding="ascii") as f:
                        left += [int(pid) for pid in f.read().split()]
                except OSError:
                    pass
            left = [pid for pid in left if pid != os.getpid()]
            if not left:
                return
            late = time.monotonic() >= deadline
            for pid in left:
                if late or pid not in asked:
                    try:
                        os.kill(pid, signal.SIGKILL if late else signal.SIGTERM)
                    except OSError:
                        pass
                    asked.add(pid)
            # Killed, they leave the cgroup within moments.
            if time.monotonic() >= deadline + 5:
                return
            time.sleep(0.1)

    def remove_cgroups(self) -> None:
        """Once every part has ended: a cgroup still holds what never
        ended."""
        if not self.cgroups:
            return
        for part in glob.glob(f"{self.cgroups}/*/"):
            try:
                os.rmdir(part)
            except OSError:
                pass
        try:
            os.rmdir(self.cgroups)
        except OSError:
            pass
        self.cgroups = ""

    def start(self, body, log: str | None = None, append: bool = False) -> int:
        """Forks a process in a process group of its own that runs BODY
        (its output to LOG where one is named) and exits with what BODY
        returns.  The signals that stop the run are held while it forks,
        so that the new process is never stopped by the run's handler."""
        sys.stdout.flush()
        sys.stderr.flush()
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                signal.signal(signal.SIGINT, signal.SIG_DFL)
                signal.signal(signal.SIGTERM, signal.SIG_DFL)
                os.setpgid(0, 0)
                signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT, signal.SIGTERM})
                if log is not None:
                    fd = os.open(log, os.O_WRONLY | os.O_CREAT |
                                 (os.O_APPEND if append else os.O_TRUNC), 0o666)
                    os.dup2(fd, 1)
                    os.dup2(fd, 2)
                    os.close(fd)
                status = body()
            except Exception:
                # A part that breaks says why in its log, and fails.
                traceback.print_exc()
            finally:
                sys.stdout.flush()
                sys.stderr.flush()
                os._exit(status)
        try:
            os.setpgid(pid, pid)
        except OSError:
            pass  # it has made its group itself, or already ended
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT, signal.SIGTERM})
        return pid

    def interrupted(self, _signal, _frame) -> None:
        """An interrupted run stops what it started: the builds and tests,
        each run in a process group of its own, and the Wine servers of
        the tests' prefixes, which would otherwise wait 300 s for a next
        program."""
        for pid in self.pids:
            try:
                os.killpg(pid, signal.SIGTERM)
            except OSError:
                pass
        self.kill_cgroups()
        for prefix in sorted(glob.glob("build/*/tests/wineprefix*/")):
            try:
                subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env={**os.environ, "WINEPREFIX": f"{self.top}/{prefix}"},
                               check=False, timeout=DEADLINE)
            except (OSError, subprocess.TimeoutExpired):
                pass
        sys.exit(130)

    def tick(self, run_start: int) -> int:
        """A line now and then while a long step prints nothing, such as
        a Wine prefix's first boot, which also notes the highest load and
        the least memory available that it sees."""
        peak, least = 0, self.available
        while True:
            for _ in range(10):
                time.sleep(2)
                with open("/proc/loadavg", encoding="ascii") as f:
                    load = int(f.read().split()[0].split(".")[0])
                peak, least = max(peak, load), min(least, memory_available())
                write("build/test.machine", f"{peak} {least}")
            running = [p for p in PRESETS if os.path.exists(f"build/{p}.started")
                       and not os.path.exists(f"build/{p}.result")]
            print(f"      ... {now() - run_start} s so far; running: {' '.join(running)}",
                  flush=True)

    def build(self, preset: str) -> int:
        self.join_part(preset)
        for command in (["cmake", "--preset", preset],
                        ["cmake", "--build", "--preset", preset, "--parallel",
                         str(self.jobs), "--", "-l", str(self.jobs)]):
            sys.stdout.flush()
            status = subprocess.run(command, check=False).returncode
            if status != 0:
                return status
        return 0

    def test(self, preset: str, start: int) -> int:
        """The tests of a preset that is not a Windows one; their result
        is written once they end."""
        self.join_part(preset)
        status = tee(["ctest", "--preset", preset, "--parallel", str(self.jobs)],
                     f"build/{preset}.ctest.log")
        write(f"build/{preset}.result", f"{status} {now() - start}")
        return 0

    def test_windows(self, presets: list[str]) -> int:
        """The Windows presets' tests are one CTest run over both trees
        (those that built), so that CTest fits their long Wine runs into
        one budget rather than two, which left slots of each unused while
        the other's tests waited.  Its settings are the Windows test
        presets' (test-base in CMakePresets.json).  build/windows.ranges
        holds each tree's test numbers in the run.  (CTest's --test-load
        would share the machine better, but CTest 3.25 then ends a run
        with tests not started, and says it passed.)"""
        self.join_part("windows")
        os.makedirs("build/windows", exist_ok=True)
        with open("build/windows/CTestTestfile.cmake", "w", encoding="utf-8") as f:
            f.writelines(f'subdirs("{self.top}/build/{p}")\n' for p in presets)
        counts = [(p, ctest_count("--test-dir", f"build/{p}")) for p in presets]
        with open("build/windows.ranges", "w", encoding="ascii") as f:
            f.writelines(f"{p} {first} {last}\n" for p, first, last in ranges(counts))
        listed = subprocess.run(["ctest", "--test-dir", "build/windows",
                                 "--show-only=json-v1"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, check=False,
                                timeout=DEADLINE)
        try:
            shared = fixture_clashes(json.loads(listed.stdout)["tests"])
        except (ValueError, KeyError):
            shared = None
        if listed.returncode != 0 or shared is None:
            print(f"scripts/test: ctest cannot list the Windows tests:\n{listed.stderr}",
                  file=sys.stderr)
            return 1
        if shared:
            print(f"scripts/test: tests with a fixture in both Windows trees: "
                  f"{' '.join(shared)}", file=sys.stderr)
            return 1
        return tee(["ctest", "--test-dir", "build/windows", "--output-on-failure",
                    "--no-tests=error", "--timeout", "600", "--parallel",
                    str(windows_parallel(self.jobs)), *self.tier],
                   "build/windows.ctest.log")

    def windows_part(self, presets: list[str], run_start: int) -> int:
        """The Windows presets' tests; their end is each preset's result."""
        tests_start = now()
        self.test_windows(presets)
        write("build/windows.tested", str(now() - tests_start))
        for preset in presets:
            write(f"build/{preset}.result", f"tests {now() - run_start}")
        return 0

    def schedule(self, run_start: int) -> None:
        print(f"=== {' '.join(PRESETS)}: {self.jobs} jobs at once, on {self.cores} cores "
              f"with {self.available // 1024} GB available (logs: build/<preset>.log)",
              flush=True)
        windows = []
        for preset in PRESETS:
            write(f"build/{preset}.started", "")
            start = now()
            pid = self.start(lambda: self.build(preset), f"build/{preset}.log")
            self.pids.append(pid)
            if os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0:
                write(f"build/{preset}.built", str(now() - start))
                if preset.startswith("windows-"):
                    windows.append(preset)
                else:
                    self.pids.append(self.start(lambda: self.test(preset, start),
                                                f"build/{preset}.log", append=True))
            else:
                write(f"build/{preset}.result", f"build {now() - start}")
            # Once both Windows presets are built, their tests start.
            if preset == "windows-x64" and windows:
                self.pids.append(self.start(lambda: self.windows_part(windows, run_start),
                                            "build/windows.log"))
        for pid in self.pids:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass  # the build, waited for already

    def summary(self, preset: str) -> tuple[str, bool]:
        """A preset's summary line, and whether it passed; the end of its
        log is shown where it failed."""
        status, seconds = (first_line(f"build/{preset}.result") or ["build", "0"])[:2]
        log, ctest_log, (first, last) = f"build/{preset}.log", f"build/{preset}.ctest.log", WHOLE
        # A Windows preset's own time and CPU are its build's: its tests'
        # are the shared run's, shown after the presets.
        if preset.startswith("windows-"):
            seconds = (first_line(f"build/{preset}.built") or ["0"])[0]
        if status == "build":
            tests, passed = "the build failed", False
        else:
            if preset.startswith("windows-"):
                listed = ctest_count("--test-dir", f"build/{preset}", *self.tier)
                log, ctest_log = "build/windows.log", "build/windows.ctest.log"
                first, last = windows_range(preset)
            else:
                listed = ctest_count("--preset", preset)
            try:
                with open(ctest_log, encoding="utf-8", errors="replace") as f:
                    ran, failures, skipped = counted(f.read(), first, last)
            except OSError:
                ran = failures = skipped = None
            tests, passed = tests_of(ran, failures, skipped, listed)
            # A Windows preset's status is its tests' alone: their run is
            # shared.
            passed = passed and status in ("0", "tests")
        if not passed:
            print(f"\n=== {preset} FAILED: the end of {log}", flush=True)
            try:
                with open(log, "rb") as f:
                    sys.stdout.buffer.write(b"".join(f.readlines()[-60:]))
            except OSError as e:
                print(f"scripts/test: {log}: {e.strerror}", file=sys.stderr)
            sys.stdout.flush()
        return preset_line(preset, "passed" if passed else "FAILED", tests, int(seconds),
                           self.cpu_of(preset), disk(f"build/{preset}")), passed

    def main(self) -> int:
        signal.signal(signal.SIGINT, self.interrupted)
        signal.signal(signal.SIGTERM, self.interrupted)
        try:
            for pattern in STATE:
                for path in glob.glob(f"build/{pattern}"):
                    os.unlink(path)
            run_start = now()
            with open("/proc/stat", encoding="ascii") as f:
                busy_start = busy_seconds(f.read(), os.sysconf("SC_CLK_TCK"))
            self.ticker = self.start(lambda: self.tick(run_start))
            self.schedule(run_start)
            os.killpg(self.ticker, signal.SIGTERM)
            os.waitpid(self.ticker, 0)
            self.ticker = 0

            lines, failed = [], False
            for preset in PRESETS:
                line, passed = self.summary(preset)
                lines.append(line)
                failed |= not passed
            tested = first_line("build/windows.tested")
            if tested:
                lines.append(windows_line(int(tested[0]), self.cpu_of("windows")))
            print("\n=== summary (preset, result, tests, time, CPU time of all it "
                  "started, disk in build/)")
            print("\n".join(lines))
            peak, least = (first_line("build/test.machine") or ["?", "?"])[:2]
            total, how = self.cpu_of("."), "in cgroups"
            if total is None:
                with open("/proc/stat", encoding="ascii") as f:
                    total = str(busy_seconds(f.read(), os.sysconf("SC_CLK_TCK")) - busy_start)
                how = "the machine's busy time, whatever ran"
            print(f"the whole run: {now() - run_start} s and {total} CPU-s ({how}), "
                  f"{self.jobs} jobs at once; the highest load {peak}, the least memory "
                  f"available {least} MB (of {self.available} MB at the start)")
            print(f"build/ holds {disk('build')} in all; rm -rf build gives it back",
                  flush=True)
            return 1 if failed else 0
        finally:
            # However the run ends, the ticker stops.
            if self.ticker:
                try:
                    os.killpg(self.ticker, signal.SIGTERM)
                except OSError:
                    pass
            self.remove_cgroups()


if __name__ == "__main__":
    sys.exit(Run(sys.argv[1:] == ["--full"]).main())
