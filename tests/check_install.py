#!/usr/bin/env python3
"""Installs a native build into a temporary DESTDIR under another prefix,
and checks the installed tree, the installed program, and its manual page.

  check_install.py cmake BUILD_DIR mandoc WORK_DIR
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

PREFIX = "/opt/errtext"
WANT = ["bin/errtext", "share/doc/errtext/LICENSE",
        "share/doc/errtext/README.md", "share/man/man1/errtext.1"]


def main() -> int:
    parser = argparse.ArgumentParser()
    for name in ("cmake", "build", "mandoc", "work"):
        parser.add_argument(name)
    options = parser.parse_args()
    cmake, build, mandoc, work = (options.cmake, options.build,
                                  options.mandoc, options.work)
    shutil.rmtree(work, ignore_errors=True)
    env = dict(os.environ, DESTDIR=work)
    subprocess.run([cmake, "--install", build, "--prefix", PREFIX],
                   check=True, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    root = work + PREFIX
    found = sorted(os.path.relpath(os.path.join(d, f), root)
                   for d, _, files in os.walk(work) for f in files)
    problems = []
    if found != WANT:
        problems.append(f"installed {found}, want {WANT} under {PREFIX}")

    run = subprocess.run([os.path.join(root, "bin", "errtext"), "2"],
                         stdin=subprocess.DEVNULL, capture_output=True)
    if (run.returncode, run.stdout, run.stderr) != \
            (0, b"", b"No such file or directory\n"):
        problems.append(f"installed errtext 2 gave {run.returncode}, "
                        f"{run.stdout!r}, {run.stderr!r}")

    page = os.path.join(root, "share", "man", "man1", "errtext.1")
    lint = subprocess.run([mandoc, "-Tlint", "-Wwarning", page],
                          stdin=subprocess.DEVNULL, capture_output=True,
                          text=True)
    if lint.returncode != 0 or lint.stdout or lint.stderr:
        problems.append(f"the manual page has warnings: {lint.stdout}"
                        f"{lint.stderr}")
    # The page as a terminal shows it, without the overstrikes of bold and
    # underlined characters.
    rendered = subprocess.run([mandoc, "-Tascii", page],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, check=True).stdout
    rendered = re.sub(r".\x08", "", rendered)
    for want in ("errtext - write the operating system's text for an error "
                 "number", "errtext number", "EXIT STATUS", "errno(3)"):
        if want not in rendered:
            problems.append(f"the rendered page lacks {want!r}")
    # The page names errtext and its version, not the macro set's BSD.
    if "BSD" in rendered or not re.search(r"errtext \d+\.\d+\.\d+\s*$",
                                           rendered):
        problems.append("the page's header or footer names BSD, or no "
                        "version of errtext")
    print("\n".join(rendered.splitlines()[:8]))

    for problem in problems:
        print(f"FAIL  {problem}")
    print("\n".join(found))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
