#!/usr/bin/env python3
"""Builds errtext.exe and its download from clean, in another build
directory and at another time than the preset's, and checks that the
builds give the same bytes: the developers' preset against the packaging
command that makes the downloads (which needs mingw-w64 alone), or
against that command in a source archive of the commit made by git
archive, which has no .git.

Nothing of the machine may reach the downloads, so the builds differ in
all else they can: the preset's download is made under umask 022; the
packaging command's under umask 077, in the C locale and another time
zone, on another filesystem (a tmpfs, whose directories list their files
in another order than the build tree's filesystem does); the archive's
under umask 002.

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
import tempfile
import zipfile

import support

# The packaging command's build directory for each preset's architecture.
ARCH_DIRECTORY = {f"windows-{a.windows}": a.gnu for a in support.ARCHITECTURES}
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
         "check": True}
# What the packaging command's build needs on the other filesystem.
ROOM = 1 << 30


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
                    "-B", directory], cwd=directory, umask=0o022, **QUIET)
    for name in os.listdir(build):
        if "-conformance-" in name and name.endswith(".zip"):
            shutil.copy(os.path.join(build, name), directory)
    return build, directory


def package_build(preset: str, source: str, directory: str, umask: int,
                  env: dict[str, str] | None = None) -> tuple[str, str]:
    shutil.rmtree(directory, ignore_errors=True)
    # The preset's architecture alone: the other's would not be compared.
    subprocess.run(["bash", os.path.join(source, "scripts", "package"),
                    directory, ARCH_DIRECTORY[preset]], umask=umask, env=env,
                   **QUIET)
    return os.path.join(directory, ARCH_DIRECTORY[preset]), directory


def other_filesystem(near: str) -> str | None:
    """A tmpfs that we may write to, with room for the packaging
    command's build, on another device than NEAR's; None when there is
    none."""
    device = os.stat(near).st_dev
    with open("/proc/mounts", encoding="utf-8") as mounts:
        points = [line.split()[1] for line in mounts
                  if line.split()[2:3] == ["tmpfs"]]
    for point in sorted(set(points)):
        try:
            if (os.stat(point).st_dev != device and
                    os.access(point, os.W_OK | os.X_OK) and
                    shutil.disk_usage(point).free >= ROOM):
                return point
        except OSError:
            continue
    return None


def unlike_environment() -> dict[str, str]:
    """The caller's environment in another locale and time zone."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("LC_") and k != "LANG"}
    return dict(env, LC_ALL="C", TZ="Asia/Kathmandu")


def members(path: str) -> list[tuple]:
    with zipfile.ZipFile(path) as z:
        return [(i.filename, i.date_time, i.external_attr, i.create_system,
                 i.extra, i.compress_type, z.read(i.filename))
                for i in z.infolist()]


def difference(ours: str, theirs: str) -> str:
    """What differs between two zips, in words."""
    a, b = members(ours), members(theirs)
    if [m[0] for m in a] != [m[0] for m in b]:
        return f"the members or their order: {[m[0] for m in a]} against " \
            f"{[m[0] for m in b]}"
    fields = ("time", "mode", "system", "extra fields", "method", "bytes")
    for x, y in zip(a, b):
        for field, one, other in zip(fields, x[1:], y[1:]):
            if one != other:
                shown = "" if field == "bytes" else f": {one!r} against {other!r}"
                return f"{x[0]}'s {field}{shown}"
    return "the zips' own headers, not their members"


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
    return package_build(preset, tree, os.path.join(directory, "package"),
                         0o002)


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
            return support.SKIPPED
    suffix = "-" + next(a.download for a in support.ARCHITECTURES
                        if options.preset == f"windows-{a.windows}")
    first = digests(*preset_build(options.cpack, options.build,
                                  os.path.join(options.work, "preset")),
                    suffix)
    scratch = None
    if options.part is Part.PACKAGE:
        tmpfs = other_filesystem(options.work)
        if tmpfs is None:
            print("skip  the build on another filesystem: no tmpfs to "
                  "write to with 1 GiB free (/dev/shm is one on most systems)")
            return support.SKIPPED
        scratch = tempfile.mkdtemp(prefix="errtext-reproducible.", dir=tmpfs)
        how = "the packaging command"
        second = package_build(options.preset, options.source,
                               os.path.join(scratch, "second", "deeper"),
                               0o077, unlike_environment())
    else:
        how = "git archive of the commit"
        second = archive_build(options.git, options.preset, options.source,
                               os.path.join(options.work, "archive"))
    try:
        other = digests(*second, suffix)
        for name, digest in first.items():
            print(f"{name}: {digest} (preset) and {other.get(name)} ({how})")
        # The program, its download and the conformance program's download.
        if len(first) != 3 or first != other:
            for name in first:
                if name.endswith(".zip") and name in other and \
                        first[name] != other[name]:
                    print(f"FAIL  {name} differs: " + difference(
                        os.path.join(options.work, "preset", name),
                        os.path.join(second[1], name)))
            print("FAIL  the builds differ")
            return 1
    finally:
        if scratch is not None:
            shutil.rmtree(scratch)
    shutil.rmtree(options.work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
