"""What the Python tests share: a check's verdict line, commands with a
deadline, CTest's code for a skipped test, the conformance program's
line of a pass, the architectures' names, and a git repository made
fresh from the source's files."""

import collections
import os
import shutil
import subprocess
import sys

# The status by which CTest reports a test as skipped (SKIP_RETURN_CODE).
SKIPPED = 77

# The conformance program's last line when every check passed, as a
# pattern that CMake's, Python's and PowerShell's regular expressions
# read alike: windows.cmake reads it from the same file, and the workflows
# test checks that the workflows' copies are the same.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       "passed.txt"), encoding="ascii") as f:
    PASSED = f.read().strip()

# The Windows architectures, each by its name in every vocabulary, from
# the table that the build and the packaging command read.
Architecture = collections.namedtuple("Architecture",
                                      "gnu windows download scoop")
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       os.pardir, "cmake", "architectures.txt"),
          encoding="ascii") as f:
    ARCHITECTURES = [Architecture(*line.split()) for line in f
                     if line.strip() and not line.startswith("#")]

# Longer than any command run by run() takes; a command past it is a
# failure.
DEADLINE = 600


class Checks:
    """The verdicts of a test's checks, one line each, and the ones that
    failed, for the test's status."""

    def __init__(self) -> None:
        self.failed: list[str] = []

    def expect(self, what: str, ok: bool, detail: str = "") -> None:
        # Flushed, so that a line comes before the output of what the
        # test starts next.
        print(("ok    " if ok else "FAIL  ") + what, flush=True)
        if not ok:
            print("        " + detail.strip().replace("\n", "\n        "),
                  flush=True)
            self.failed.append(what)


def run(command: list[str], **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run(command, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, check=False,
                          timeout=DEADLINE, **kwargs)


def checked(command: list[str], **kwargs) -> subprocess.CompletedProcess:
    result = run(command, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed: {result.stdout}{result.stderr}")
    return result


def source_files(git: str, source: str) -> list[str]:
    """The source's own files: git's list in a checkout, else all but the
    build trees."""
    listed = subprocess.run([git, "-C", source, "ls-files", "-z"],
                            capture_output=True, check=False)
    if listed.returncode == 0:
        names = [n.decode() for n in listed.stdout.split(b"\0") if n]
        return [n for n in names if os.path.isfile(os.path.join(source, n))]
    found = []
    for directory, subdirectories, files in os.walk(source):
        subdirectories[:] = [d for d in subdirectories
                             if d not in ("build", ".git")]
        found += [os.path.relpath(os.path.join(directory, f), source)
                  for f in files]
    return found


class Checkout:
    """A fresh git repository of the source's files, as they are, in one
    commit (at the given time, else now), and branches made from it; none
    of the machine's git settings apply in it."""

    def __init__(self, git: str, source: str, directory: str,
                 epoch: str | None = None):
        self.git = git
        self.directory = directory
        self.env = dict(os.environ, GIT_AUTHOR_NAME="errtext tests",
                        GIT_AUTHOR_EMAIL="tests@errtext.invalid",
                        GIT_COMMITTER_NAME="errtext tests",
                        GIT_COMMITTER_EMAIL="tests@errtext.invalid",
                        GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull)
        if epoch is not None:
            self.env.update(GIT_AUTHOR_DATE=f"@{epoch} +0000",
                            GIT_COMMITTER_DATE=f"@{epoch} +0000")
        for name in source_files(git, source):
            target = os.path.join(directory, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(source, name), target)
        self.run("init", "-q", "-b", "main")
        self.commit("the source as this build tree built it")

    def run(self, *args: str) -> None:
        checked([self.git, "-C", self.directory, *args], env=self.env)

    def commit(self, message: str) -> None:
        self.run("add", "-A")
        self.run("commit", "-q", "--allow-empty", "-m", message)

    def script(self) -> str:
        return os.path.join(self.directory, "scripts", "check-download")
