#!/usr/bin/env python3
"""Builds errtext.exe and its download from clean, in another build
directory and at another time than the preset's, and checks that the
builds give the same bytes: the developers' preset against the packaging
command that makes the downloads (which needs mingw-w64 alone), or
against that command in a source archive of the commit made by git
archive, which has no .git.

  check_reproducible.py --git git --cpack cpack \\
      --part package|archive --build PRESET_BUILD_DIR \\
      windows-x86 SOURCE_DIR WORK_DIR

The archive is of the commit, so that part can run only in a git
checkout with no uncommitted change; elsewhere it says why and exits 77,
which CTest reports as skipped.
"""

import argparse
import enum
import hashlib
import os
import shutil
import subprocess
import sys

# The packaging command's build directory for each preset's architecture.
ARCH_DIRECTORY = {"windows-x86": "i686", "windows-x64": "x86_64"}
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
         "check": True}
SKIPPED = 77


class Part(enum.Enum):
    PACKAGE = "package"
    ARCHIVE = "archive"


def digests(program_dir: str, package_dir: str, suffix: str) -> dict[str, str]:
    """The program's digest and the downloads', by name."""
    found = {}
    for path in (os.path.join(program_dir, "errtext.exe"),
                 *(os.path.join(package_dir, name)
                   for name in sorted(os.listdir(package_dir))
                   if name.endswith(suffix + ".zip"))):
        with open(path, "rb") as f:
            found[os.path.basename(path)] = hashlib.sha256(f.read()).hexdigest()
    return found


def preset_build(cpack: str, build: str, directory: str) -> tuple[str, str]:
    """The preset's own program and conformance zip, as its build made
    them, and its download, made from its tree."""
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    subprocess.run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"),
                    "-B", directory], cwd=directory, **QUIET)
    for name in os.listdir(build):
        if "-conformance-" in name and name.endswith(".zip"):
            shutil.copy(os.path.join(build, name), directory)
    return build, directory


def package_build(preset: str, source: str, directory: str) -> tuple[str, str]:
    shutil.rmtree(directory, ignore_errors=True)
    subprocess.run(["bash", os.path.join(source, "scripts", "package"),
                    directory], **QUIET)
    return os.path.join(directory, ARCH_DIRECTORY[preset]), directory


def why_no_archive(git: str, source: str) -> str | None:
    """Why git archive cannot give this tree's source, or None."""
    changes = subprocess.run([git, "-C", source, "status", "--porcelain",
                              "--untracked-files=no"], capture_output=True,
                             text=True, check=False)
    if changes.returncode != 0:
        # A checkout that git refuses (one owned by another user) is not
        # a tree without a commit: its builds would not be the commit's.
        if os.path.exists(os.path.join(source, ".git")):
            raise SystemExit(f"FAIL  git refuses this checkout: "
                             f"{changes.stderr.strip()}")
        return "the source tree is not a git checkout, so there is no " \
            "commit to archive"
    if changes.stdout:
        return "the checkout has uncommitted changes, and git archive " \
            "takes the commit"
    return None


def archive_build(git: str, preset: str, source: str,
                  directory: str) -> tuple[str, str]:
    shutil.rmtree(directory, ignore_errors=True)
    tree = os.path.join(directory, "source")
    os.makedirs(tree)
    archive = subprocess.run([git, "-C", source, "archive", "--format=tar",
                              "HEAD"], capture_output=True, check=True)
    subprocess.run(["tar", "-x", "-C", tree], input=archive.stdout,
                   check=True)
    return package_build(preset, tree, os.path.join(directory, "package"))


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--git", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--part", type=Part, choices=list(Part),
                        required=True)
    parser.add_argument("--build", required=True,
                        help="the preset's build tree")
    parser.add_argument("preset", choices=ARCH_DIRECTORY)
    parser.add_argument("source")
    parser.add_argument("work")
    options = parser.parse_args()
    if options.part is Part.ARCHIVE:
        reason = why_no_archive(options.git, options.source)
        if reason is not None:
            print(f"skip  the build from git archive: {reason}")
            return SKIPPED
    suffix = "-win64" if options.preset.endswith("x64") else "-win32"
    first = digests(*preset_build(options.cpack, options.build,
                                  os.path.join(options.work, "preset")),
                    suffix)
    if options.part is Part.PACKAGE:
        how = "the packaging command"
        second = package_build(options.preset, options.source,
                               os.path.join(options.work, "second", "deeper"))
    else:
        how = "git archive of the commit"
        second = archive_build(options.git, options.preset, options.source,
                               os.path.join(options.work, "archive"))
    other = digests(*second, suffix)
    for name, digest in first.items():
        print(f"{name}: {digest} (preset) and {other.get(name)} ({how})")
    # The program, its download and the conformance program's download.
    if len(first) != 3 or first != other:
        print("FAIL  the builds differ")
        return 1
    shutil.rmtree(options.work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
