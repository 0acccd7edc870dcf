"""The parts of the test command's scheduler (scripts/test.py) that can be
wrong, each on small fixtures: the jobs budget from memory and cores,
the Windows tests' jobs, CTest's counts and its log's result lines
counted by test number, the fixture names that clash between the Windows
trees, each tree's numbers in their shared run, the summary's lines and
verdicts, the cgroup of a process and its CPU use, the machine's busy
time, and an interrupted run, which stops every process group it started
and exits 130.  The whole run is the test command itself."""

import glob
import os
import runpy
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
from unittest import mock

sys.dont_write_bytecode = True
SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))),
                      "scripts", "test.py")
scheduler = runpy.run_path(SCRIPT, run_name="scheduler")
Run = scheduler["Run"]
# The module's own globals, which its functions read (run_path hands back
# a copy).
LIVE = Run.summary.__globals__

# A CTest log of a run over two trees, tests 1 to 3 the first's and 4 to
# 9 the second's: passed, skipped, failed, timed out, not run, and lines
# that are no test's result.
LOG = textwrap.dedent("""\
    Test project build/windows
          Start  1: alpha
     1/9 Test  #1: alpha ............................   Passed    0.01 sec
          Start  3: gamma
     2/9 Test  #3: gamma ............................***Skipped   0.00 sec
     3/9 Test  #4: delta ............................***Failed    1.00 sec
    foo 4/9 Test  #2: not a result line, it does not start the line
     4/9 Test  #5: epsilon ..........................***Timeout 600.01 sec
     5/9 Test  #6: zeta .............................   Passed    2.00 sec
     6/9 Test  #9: iota .............................***Not Run   0.00 sec
     7/9 Test  #7: eta ..............................   Passed    2.00 sec
    100/120 Test #8: theta ..........................   Passed    2.00 sec

    67% tests passed, 3 tests failed out of 9
    The following tests FAILED:
    \t  4 - delta (Failed)
    Total Test time (real) =   3.00 sec
    """)


class Budget(unittest.TestCase):
    def test_jobs_from_memory_and_cores(self):
        for available, cores, jobs in [(23000, 15, 15), (7000, 15, 10), (7699, 15, 10),
                                       (1400, 4, 2), (1399, 4, 1), (500, 4, 1),
                                       (0, 1, 1), (70000, 2, 2)]:
            with self.subTest(available=available, cores=cores):
                self.assertEqual(scheduler["job_budget"](available, cores), jobs)

    def test_windows_jobs(self):
        for jobs, parallel in [(1, 2), (3, 6), (4, 8), (7, 8), (8, 8), (15, 15)]:
            with self.subTest(jobs=jobs):
                self.assertEqual(scheduler["windows_parallel"](jobs), parallel)


class CTest(unittest.TestCase):
    def test_total_tests(self):
        total = scheduler["total_tests"]
        self.assertEqual(total("Test project /x\n  Test  #1: a\n\nTotal Tests: 42\n"), 42)
        self.assertIsNone(total("Test project /x\nNo tests were found!!!\n"))
        self.assertIsNone(total(""))

    def test_counted_by_range(self):
        counted = scheduler["counted"]
        for first, last, expected in [(1, 3, (2, 0, 1)), (4, 9, (6, 3, 0)),
                                      (1, 1000000, (8, 3, 1)), (10, 20, (0, 0, 0)),
                                      (0, -1, (0, 0, 0))]:
            with self.subTest(first=first, last=last):
                self.assertEqual(counted(LOG, first, last), expected)

    def test_ranges(self):
        ranges = scheduler["ranges"]
        self.assertEqual(ranges([("windows-x86", 21), ("windows-x64", 22)]),
                         [("windows-x86", 1, 21), ("windows-x64", 22, 43)])
        self.assertEqual(ranges([("windows-x64", 22)]), [("windows-x64", 1, 22)])
        # A tree that CTest could not count holds no number.
        self.assertEqual(ranges([("windows-x86", None), ("windows-x64", 3)]),
                         [("windows-x86", 1, 0), ("windows-x64", 1, 3)])

    def test_fixture_clashes(self):
        fixture = [{"name": "FIXTURES_REQUIRED", "value": ["prefix"]}]
        tests = [{"name": "wine_start", "properties": [{"name": "FIXTURES_SETUP",
                                                        "value": ["prefix"]}]},
                 {"name": "wine_start"},
                 {"name": "conformance", "properties": fixture},
                 {"name": "conformance", "properties": [{"name": "TIMEOUT", "value": 600}]},
                 {"name": "documents", "properties": fixture},
                 {"name": "imports"}, {"name": "imports"},
                 {"name": "unique_x86", "properties": fixture}]
        self.assertEqual(scheduler["fixture_clashes"](tests), ["conformance", "wine_start"])
        self.assertEqual(scheduler["fixture_clashes"](tests[4:]), [])


class Summary(unittest.TestCase):
    def test_tests_and_verdict(self):
        tests_of = scheduler["tests_of"]
        for ran, failures, skipped, listed, expected in [
                (42, 0, 0, 42, ("42 tests, 0 failed", True)),
                (42, 0, 2, 42, ("42 tests, 0 failed, 2 skipped", True)),
                (42, 1, 2, 42, ("42 tests, 1 failed, 2 skipped", False)),
                (40, 0, 0, 42, ("40 of 42 tests run", False)),
                (0, 0, 0, 42, ("0 of 42 tests run", False)),
                (None, None, None, 42, ("no of 42 tests run", False)),
                (3, 0, 0, None, ("3 of ? tests run", False))]:
            with self.subTest(ran=ran, listed=listed):
                self.assertEqual(tests_of(ran, failures, skipped, listed), expected)

    def test_lines(self):
        # As the bash scripts/test's printf wrote them.
        self.assertEqual(scheduler["preset_line"]("native", "passed", "64 tests, 0 failed",
                                                  96, "186", "1.2G"),
                         "native       passed  64 tests, 0 failed                  "
                         "96 s    186 CPU-s   1.2G")
        self.assertEqual(scheduler["preset_line"]("windows-x86", "FAILED",
                                                  "no of 21 tests run", 3, None, None),
                         "windows-x86  FAILED  no of 21 tests run                   "
                         "3 s      ? CPU-s      0")
        self.assertEqual(scheduler["windows_line"](119, "1239"),
                         "the Windows presets' tests, one run                     "
                         "119 s   1239 CPU-s")
        self.assertEqual(scheduler["windows_line"](7, None).split()[-3:], ["s", "?", "CPU-s"])

    def test_presets(self):
        """A preset's line from the files its parts leave: its result, its
        build's time, its CTest log and, for a Windows one, its range in
        the shared run."""
        state = {"native.result": "0 30", "native.ctest.log": LOG,
                 "sanitize.result": "8 20", "sanitize.ctest.log": LOG,
                 "fuzz.result": "build 5",
                 "windows-x86.result": "tests 90", "windows-x86.built": "4",
                 "windows-x64.result": "tests 90", "windows-x64.built": "6",
                 "windows.ctest.log": LOG,
                 "windows.ranges": "windows-x86 1 1\nwindows-x64 4 9\n",
                 "sanitize.log": "".join(f"line {n}\n" for n in range(99)) + "line 99",
                 "fuzz.log": "the build failed",
                 "windows.log": "the Windows tests"}
        # native's log is the first tree's lines alone, passed or
        # skipped; sanitize's CTest failed.
        state["native.ctest.log"] = "\n".join(LOG.splitlines()[:5])
        listed = {"native": 2, "sanitize": 9, "windows-x86": 1, "windows-x64": 6}
        expected = {"native": ("passed", "2 tests, 0 failed, 1 skipped", 30),
                    # One of its tests never ran.
                    "sanitize": ("FAILED", "8 of 9 tests run", 20),
                    "fuzz": ("FAILED", "the build failed", 5),
                    "windows-x86": ("passed", "1 tests, 0 failed", 4),
                    "windows-x64": ("FAILED", "6 tests, 3 failed", 6)}
        run = Run.__new__(Run)
        run.tier, run.cgroups = ["-LE", "full"], ""
        asked = []

        def count(*arguments):
            asked.append(arguments)
            return listed[arguments[1].removeprefix("build/")]

        with tempfile.TemporaryDirectory() as top:
            os.mkdir(os.path.join(top, "build"))
            for name, text in state.items():
                with open(os.path.join(top, "build", name), "w", encoding="ascii") as f:
                    f.write(text + "\n")
            for preset, (verdict, tests, seconds) in expected.items():
                with self.subTest(preset=preset), \
                        mock.patch.dict(LIVE, ctest_count=count, disk=lambda path: "1.0M"), \
                        mock.patch("sys.stdout", new=mock.MagicMock()) as out:
                    cwd = os.getcwd()
                    os.chdir(top)
                    try:
                        line, passed = run.summary(preset)
                    finally:
                        os.chdir(cwd)
                    self.assertEqual(line, scheduler["preset_line"](preset, verdict, tests,
                                                                    seconds, None, "1.0M"))
                    self.assertEqual(passed, verdict == "passed")
                    shown = b"".join(c.args[0] for c in out.buffer.write.call_args_list)
                    if preset == "sanitize":
                        # The end of its log, the last 60 lines.
                        self.assertEqual(shown, b"".join(b"line %d\n" % n
                                                         for n in range(40, 100)))
                    elif preset == "windows-x64":
                        self.assertEqual(shown, b"the Windows tests\n")
                    elif preset == "fuzz":
                        self.assertEqual(shown, b"the build failed\n")
                    else:
                        self.assertEqual(shown, b"")
        # A Windows tree's tests are counted without the full tier, as
        # the run ran them.
        self.assertIn(("--test-dir", "build/windows-x86", "-LE", "full"), asked)
        self.assertIn(("--preset", "sanitize"), asked)


class Machine(unittest.TestCase):
    def test_cgroup_of(self):
        cgroup_of = scheduler["cgroup_of"]
        v1 = "12:cpu,cpuacct:/docker/abc\n11:memory:/docker/abc\n0::/docker/abc\n"
        for own, v2, cpuacct, expected in [
                ("0::/user.slice/session-1.scope\n", True, False,
                 ("/sys/fs/cgroup/user.slice/session-1.scope", "cpu.stat", 1000000)),
                ("0::/\n", True, True, ("/sys/fs/cgroup/", "cpu.stat", 1000000)),
                (v1, True, True, ("/sys/fs/cgroup/docker/abc", "cpu.stat", 1000000)),
                (v1, False, True, ("/sys/fs/cgroup/cpuacct/docker/abc", "cpuacct.usage",
                                   1000000000)),
                ("3:cpuacct:/a\n", False, True, ("/sys/fs/cgroup/cpuacct/a", "cpuacct.usage",
                                                 1000000000)),
                ("12:cpu:/docker/abc\n", False, True, None),
                (v1, False, False, None)]:
            with self.subTest(own=own, v2=v2):
                self.assertEqual(cgroup_of(own, v2, cpuacct), expected)

    def test_cpu_seconds(self):
        cpu = scheduler["cpu_seconds"]
        self.assertEqual(cpu("usage_usec 12999999\nuser_usec 5000000\nsystem_usec 1\n",
                             1000000), 12)
        self.assertEqual(cpu("987654321000\n", 1000000000), 987)
        self.assertEqual(cpu("", 1000000), 0)

    def test_cpu_of_parts(self):
        """A part's CPU from its cgroup's file, the whole run's from the
        run's; none for a part without a file, nor for one that ran
        partly outside its cgroup, nor then for the whole run."""
        with tempfile.TemporaryDirectory() as top:
            run = Run.__new__(Run)
            run.cgroups, run.usage_file, run.usage_unit = f"{top}/errtext-test.1", "cpu.stat", 1000000
            for part, usec in [("native", 5200000), ("windows", 61000000), (".", 90000000)]:
                os.makedirs(f"{run.cgroups}/{part}", exist_ok=True)
                with open(f"{run.cgroups}/{part}/cpu.stat", "w", encoding="ascii") as f:
                    f.write(f"usage_usec {usec}\nuser_usec 1\n")
            os.mkdir(f"{top}/build")
            cwd = os.getcwd()
            os.chdir(top)
            try:
                self.assertEqual([run.cpu_of(p) for p in ("native", "windows", ".", "fuzz")],
                                 ["5", "61", "90", None])
                open("build/windows.uncounted", "w", encoding="ascii").close()
                self.assertEqual([run.cpu_of(p) for p in ("native", "windows", ".")],
                                 ["5", None, None])
                run.remove_cgroups()
                self.assertEqual(run.cpu_of("native"), None)
            finally:
                os.chdir(cwd)
            # The cgroups are folders, which the files inside keep here.
            self.assertTrue(os.path.isdir(f"{top}/errtext-test.1/native"))

    def test_busy_seconds(self):
        stat = "cpu  100 20 30 4000 50 6 4 7 0 0\ncpu0 1 1 1 1 1 1 1 1 0 0\n"
        # user, nice, system, irq and softirq; not idle, iowait or steal.
        self.assertEqual(scheduler["busy_seconds"](stat, 10), 16)
        self.assertEqual(scheduler["busy_seconds"](stat, 1), 160)


class Interrupt(unittest.TestCase):
    def test_every_group_stopped(self):
        """A run interrupted while its parts run stops each part's whole
        process group, its children too, and exits 130."""
        self.interrupt(in_cgroups=False)

    def test_every_cgroup_emptied(self):
        """Where the parts have cgroups, what left a part's process group
        (a test's program in a session of its own) is ended too."""
        with open("/proc/self/cgroup", encoding="ascii") as f:
            own = LIVE["cgroup_of"](f.read(), os.path.isfile("/sys/fs/cgroup/cgroup.controllers"),
                                    os.path.isdir("/sys/fs/cgroup/cpuacct"))
        probe = None if own is None else own[0].rstrip("/") + f"/errtext-probe.{os.getpid()}"
        try:
            os.mkdir(probe)
        except (OSError, TypeError):
            self.skipTest("no cgroup can be made here, so a run makes none")
        os.rmdir(probe)
        self.interrupt(in_cgroups=True)

    def interrupt(self, in_cgroups: bool):
        with tempfile.TemporaryDirectory() as top:
            program = textwrap.dedent(f"""\
                import os, runpy, signal, subprocess, sys, time
                scheduler = runpy.run_path({SCRIPT!r}, run_name="scheduler")
                run = scheduler["Run"].__new__(scheduler["Run"])
                run.pids, run.top, run.cgroups, run.ticker = [], os.getcwd(), "", 0
                if {in_cgroups!r}:
                    run.cgroups = run.make_cgroups()[0]
                    print(run.cgroups, flush=True)
                def part(n):
                    os.makedirs("build", exist_ok=True)
                    run.join_part(f"part{{n}}")
                    child = subprocess.Popen(["sleep", "300"],
                                             start_new_session={in_cgroups!r})
                    print(child.pid, flush=True)
                    return child.wait()
                signal.signal(signal.SIGINT, run.interrupted)
                for n in range(2):
                    run.pids.append(run.start(lambda n=n: part(n), f"part{{n}}.log"))
                print("started", *run.pids, flush=True)
                time.sleep(300)
                """)
            process = subprocess.Popen([sys.executable, "-c", program], cwd=top,
                                       stdout=subprocess.PIPE, text=True,
                                       start_new_session=True)
            parts, children, cgroups = [], [], ""
            try:
                if in_cgroups:
                    cgroups = process.stdout.readline().strip()
                    self.assertTrue(os.path.isdir(cgroups), cgroups)
                words = process.stdout.readline().split()
                self.assertEqual(words[0], "started")
                parts = [int(w) for w in words[1:]]
                deadline = time.monotonic() + 30
                while len(children) < 2 and time.monotonic() < deadline:
                    children = [int(n) for n in (written(os.path.join(top, f"part{p}.log"))
                                                 for p in range(2)) if n]
                    time.sleep(0.1)
                self.assertEqual(len(children), 2)
                # Each part leads a group of its own, its child in it, or
                # in a session of its own.
                for part, child in zip(parts, children):
                    self.assertEqual(os.getpgid(part), part)
                    self.assertEqual(os.getpgid(child), child if in_cgroups else part)
                process.send_signal(signal.SIGINT)
                self.assertEqual(process.wait(timeout=30), 130)
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and any(alive(p) for p in parts + children):
                    time.sleep(0.1)
                self.assertEqual([p for p in parts + children if alive(p)], [])
            finally:
                # What a failed check left, each group the program made.
                for group in [process.pid, *parts, *children]:
                    try:
                        os.killpg(group, signal.SIGKILL)
                    except OSError:
                        pass
                process.stdout.close()
                process.wait(timeout=30)
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and any(alive(p) for p in children):
                    time.sleep(0.1)
                for group in [*glob.glob(f"{cgroups}/*/"), cgroups] if cgroups else []:
                    try:
                        os.rmdir(group)
                    except OSError:
                        pass  # the assertions say what is left


class Usage(unittest.TestCase):
    def test_arguments_refused_before_anything_runs(self):
        """Nothing but none or --full: a stray word after --full must not
        quietly drop the full tier.  The wrapper runs from a copy whose
        install-missing only says it was reached, so that a wrapper that
        lets a row through starts no run of its own."""
        with tempfile.TemporaryDirectory() as top:
            scripts = os.path.join(top, "scripts")
            os.mkdir(scripts)
            with open(os.path.join(os.path.dirname(SCRIPT), "test"), encoding="utf-8") as f:
                wrapper = f.read()
            with open(os.path.join(scripts, "test"), "w", encoding="utf-8") as f:
                f.write(wrapper)
            with open(os.path.join(scripts, "install-missing"), "w", encoding="utf-8") as f:
                f.write("#!/bin/sh\necho reached install-missing\nexit 1\n")
            os.chmod(os.path.join(scripts, "install-missing"), 0o755)
            for argv in (["--full", "x"], ["x"], ["--ful"], [""], ["--full", "--full"]):
                with self.subTest(argv=argv):
                    result = subprocess.run(["bash", os.path.join(scripts, "test"), *argv],
                                            capture_output=True, text=True, timeout=30,
                                            stdin=subprocess.DEVNULL)
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (2, "", "usage: bash scripts/test [--full]\n"))
            # The copy does reach the install with the arguments it takes.
            for argv in ([], ["--full"]):
                with self.subTest(argv=argv):
                    result = subprocess.run(["bash", os.path.join(scripts, "test"), *argv],
                                            capture_output=True, text=True, timeout=30,
                                            stdin=subprocess.DEVNULL)
                    self.assertEqual((result.returncode, result.stdout),
                                     (1, "reached install-missing\n"))


def written(path: str) -> str:
    try:
        with open(path, encoding="ascii") as f:
            return f.read().strip()
    except FileNotFoundError:
        return ""


def alive(pid: int) -> bool:
    """Whether a process is still there and not a zombie."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main()
