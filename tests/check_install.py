#!/usr/bin/env python3
"""Installs a native build into a temporary DESTDIR under another prefix,
and checks the installed tree, the installed program, and its manual page.

  check_install.py cmake BUILD_DIR mandoc groff WORK_DIR CHANGELOG

The page is rendered by both of the renderers that Linux systems use,
mandoc and groff, each of which must take it without a warning.  Its foot
names the version and the day the change log gives that version, or,
where the change log dates no section of it, a day (the build's).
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


def released(changelog: str, version: str) -> str:
    """The day the change log gives the version, or None."""
    with open(changelog, encoding="utf-8") as f:
        days = re.findall(rf"^## {re.escape(version)} - (\d{{4}}-\d\d-\d\d)$",
                          f.read(), re.MULTILINE)
    return days[0] if len(days) == 1 else None


def main() -> int:
    parser = argparse.ArgumentParser()
    for name in ("cmake", "build", "mandoc", "groff", "work", "changelog"):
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
    # underlined characters, from each renderer (groff 1.23 writes escape
    # sequences for them unless told, with -P-c, to overstrike).
    renderers = {"mandoc": [mandoc, "-Tascii", page],
                 "groff": [options.groff, "-man", "-Tascii", "-P-c", "-ww",
                           page]}
    for renderer, command in renderers.items():
        result = subprocess.run(command, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, check=False,
                                env=dict(os.environ, LC_ALL="C"))
        if result.returncode != 0 or result.stderr:
            problems.append(f"{renderer} warns: {result.stderr}")
        rendered = re.sub(r"\x1b\[[0-9;]*m", "", re.sub(r".\x08", "",
                                                      result.stdout))
        for want in ("errtext - write the operating system's text for an "
                     "error number", "errtext number", "EXIT STATUS",
                     "errno(3)", "--help, -h, /? and --version"):
            if want not in " ".join(rendered.split()):
                problems.append(f"the page as {renderer} renders it lacks "
                                f"{want!r}")
        # The foot names errtext, its version and that version's day, and
        # nothing names BSD.
        lines = rendered.strip().splitlines()
        foot = re.match(r"errtext (\d+\.\d+\.\d+) +(\S+) ", lines[-1]) \
            if lines else None
        if "BSD" in rendered or foot is None:
            problems.append(f"as {renderer} renders it, the page names BSD "
                            f"or its foot no version of errtext: "
                            f"{lines[-1:]}")
        elif not re.fullmatch(released(options.changelog, foot[1])
                              or r"\d{4}-\d\d-\d\d", foot[2]):
            problems.append(f"the page's foot gives {foot[2]} for "
                            f"{foot[1]}, the change log "
                            f"{released(options.changelog, foot[1])}")
        print(f"{renderer}: {lines[0] if lines else ''} ... "
              f"{lines[-1] if lines else ''}")

    for problem in problems:
        print(f"FAIL  {problem}")
    print("\n".join(found))
    shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
