"""The build: the commit's source from git archive, its packaging of one
architecture, and the packaging again with a download's signatures, each
made in a locked folder below the work folder and moved into place when
whole."""

import errno
import fcntl
import os
import re
import shutil
import subprocess
import tempfile

from checkdownload.tools import Git
from checkdownload.verdict import Check, Verdict, cannot, say, shown
from checkdownload.zipreader import Zip, read

# What a path may hold where the build runs: Ninja gives paths to a shell.
SAFE_PATH = re.compile(r"[A-Za-z0-9._/+@=,~-]+")
# Signed packagings of one commit kept for the next check of the same
# signatures; the oldest go first.
KEPT_SIGNED = 8
DEADLINE = 1800
# The Python that the build finds on the packaging's PATH, and whose zlib
# packs its zips.
PYTHON = "/usr/bin/python3"


def locked_folder(parent: str, prefix: str) -> tuple[str, int]:
    """A new folder below PARENT, locked while this check runs, so that a
    later check can tell it from one a dead check left."""
    folder = tempfile.mkdtemp(prefix=prefix, dir=parent)
    handle = os.open(os.path.join(folder, ".lock"), os.O_CREAT | os.O_WRONLY, 0o600)
    fcntl.flock(handle, fcntl.LOCK_EX)
    return folder, handle


def clear_dead(parent: str, prefix: str) -> None:
    """Folders that checks which were ended left half-made."""
    if not os.path.isdir(parent):
        return
    for name in os.listdir(parent):
        if not name.startswith(prefix):
            continue
        folder = os.path.join(parent, name)
        try:
            handle = os.open(os.path.join(folder, ".lock"), os.O_RDONLY)
        except OSError:
            shutil.rmtree(folder, ignore_errors=True)
            continue
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            continue
        finally:
            os.close(handle)
        shutil.rmtree(folder, ignore_errors=True)


def move_into_place(staging: str, lock: int, target: str) -> None:
    """Marks a folder whole and moves it where the next check finds it;
    where another check got there first, that one's stays."""
    open(os.path.join(staging, "complete"), "w").close()
    os.close(lock)
    try:
        os.rename(staging, target)
    except OSError:
        pass


def own_folder(path: str, what: str) -> None:
    """A folder of the caller's own, which nobody else may write to."""
    info = os.stat(path)
    if info.st_uid != os.geteuid() or info.st_mode & 0o022:
        raise cannot(f"{what} {shown(path)} belongs to another user or "
                     "others may write to it: name a folder of your own "
                     "with --work")


def packaging_env(osslsigncode: str, **more: str) -> dict[str, str]:
    """The commit's packaging runs with the system's own tools and nothing
    of the caller's environment, but how many jobs it may run at once,
    which changes nothing of its bytes; the osslsigncode that verifies is
    the one that attaches."""
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
           "HOME": os.environ.get("HOME", "/root"), "LANG": "C.UTF-8",
           "ERRTEXT_OSSLSIGNCODE": osslsigncode}
    if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "").isdigit():
        env["CMAKE_BUILD_PARALLEL_LEVEL"] = os.environ["CMAKE_BUILD_PARALLEL_LEVEL"]
    env.update(more)
    return env


def package(source: str, out: str, arch: str, log: str, env: dict[str, str]) -> bool:
    with open(log, "wb") as f:
        return subprocess.run(["bash", os.path.join(source, "scripts", "package"), out, arch],
                              stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                              env=env, check=False, timeout=DEADLINE).returncode == 0


# What to do where the work folder's disk is full.
ANOTHER_WORK = ", or name another --work"


def no_room(folder: str | None, advice: str = ANOTHER_WORK,
            log: str | None = None, error: OSError | None = None) -> Verdict | None:
    """The verdict that the disk of FOLDER (None: the disk written to) is
    full, or None where it is not: as the ERROR says where an OSError is
    given, else as a failed tool's LOG says, or as the disk has less than
    8 MiB left."""
    if error is not None:
        full = error.errno == errno.ENOSPC
    elif log and os.path.exists(log) and \
            b"No space left on device" in read(log):
        full = True
    else:
        try:
            info = os.statvfs(folder)
            full = info.f_bavail * info.f_frsize < (8 << 20)
        except OSError:
            full = False
    if not full:
        return None
    return cannot(f"the disk{f' of {folder}' if folder else ''} is full: "
                  f"make room{advice}")


def build(git: Git, full: str, arch: str, work: str, osslsigncode: str) -> str:
    """The commit's source and its packaging of one architecture, in
    WORK/FULL-ARCH, made in a folder of its own and moved into place when
    whole."""
    tree = os.path.join(work, f"{full}-{arch}")
    if os.path.isfile(os.path.join(tree, "complete")):
        own_folder(tree, "the build")
        return tree
    say("note", f"building it in {tree} ...")
    staging, lock = locked_folder(work, ".building.")
    try:
        source = os.path.join(staging, "source")
        os.mkdir(source)
        archive = os.path.join(staging, "source.tar")
        with open(archive, "wb") as f:
            made = subprocess.run([git.program, *git.settings, "-C", git.checkout,
                                   "archive", "--format=tar", full], env=git.env,
                                  stdin=subprocess.DEVNULL, stdout=f,
                                  stderr=subprocess.PIPE, check=False, timeout=600)
        if made.returncode != 0:
            raise cannot(f"git archive of {full} failed: "
                         f"{shown(made.stderr.decode(errors='replace').strip())}")
        if subprocess.run(["tar", "-x", "-C", source, "-f", archive],
                          stdin=subprocess.DEVNULL, capture_output=True,
                          check=False).returncode != 0:
            raise no_room(work) or cannot(f"the source of {full} cannot be unpacked")
        os.unlink(archive)
        log = os.path.join(staging, "build.log")
        if not package(source, os.path.join(staging, "package"), arch, log,
                       packaging_env(osslsigncode)):
            kept = os.path.join(work, f"{full}-{arch}.build.log")
            shutil.copyfile(log, kept)
            raise no_room(work, log=log) or cannot(
                f"the build failed (its log: {kept}); it needs Debian's "
                "cmake, ninja-build, python3, g++-mingw-w64-i686 and "
                "g++-mingw-w64-x86-64")
        move_into_place(staging, lock, tree)
        lock = -1
    except OSError as e:
        raise no_room(work, error=e) or \
            cannot(f"{work} cannot be written ({e.strerror}); name another --work")
    finally:
        if lock >= 0:
            os.close(lock)
        shutil.rmtree(staging, ignore_errors=True)
    if not os.path.isfile(os.path.join(tree, "complete")):
        raise cannot(f"{tree} is not a build of {full} for {arch}: remove it")
    return tree


def signed_packaging(tree: str, name: str, signatures: str, key: str,
                     osslsigncode: str) -> str:
    """The build's zip NAME made again with the download's signatures put
    on its programs, by the commit's own recipe for a download's zip
    (stage, sign, zip), from the build's files in the zip's order; kept by
    the signatures' digest for the next check of the same ones, at most
    KEPT_SIGNED of them.  The programs are the build's: nothing is
    compiled again."""
    parent = os.path.join(tree, "signed")
    os.makedirs(parent, exist_ok=True)
    clear_dead(parent, ".packaging.")
    signed = os.path.join(parent, key)
    if os.path.isfile(os.path.join(signed, "complete")):
        os.utime(signed)
        return signed
    say("note", "packaging the build with the download's signatures ...")
    source = os.path.join(tree, "source")
    env = packaging_env(osslsigncode, ERRTEXT_SIGNATURES=signatures)
    staging, lock = locked_folder(parent, ".packaging.")
    try:
        members = os.path.join(staging, "members")
        os.mkdir(members)
        os.mkdir(os.path.join(staging, "package"))
        files = []
        built = Zip(read(os.path.join(tree, "package", name)))
        for member in built.members:
            path = os.path.join(members, os.path.basename(member.name))
            with open(path, "wb") as f:
                f.write(built.body(member, member.size, Check()))
            files.append(path)
        log = os.path.join(staging, "package.log")
        with open(log, "wb") as f:
            epoch = subprocess.run(
                [PYTHON, os.path.join(source, "cmake", "source-date.py"), source],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=f, env=env,
                check=False, timeout=DEADLINE)
            made = epoch.returncode == 0 and subprocess.run(
                ["cmake", "-D", f"PYTHON={PYTHON}",
                 "-D", f"STAGE={os.path.join(staging, 'stage')}",
                 "-D", f"ZIP={os.path.join(staging, 'package', name)}",
                 "-D", f"EPOCH={epoch.stdout.decode().strip()}",
                 "-D", "FILES=" + ";".join(files),
                 "-P", os.path.join(source, "cmake", "download-zip.cmake")],
                stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                env=env, check=False, timeout=DEADLINE).returncode == 0
        if not made:
            kept = os.path.join(parent, f"{key}.package.log")
            shutil.copyfile(log, kept)
            raise no_room(parent, "", log=log) or cannot(
                f"the packaging with the download's signatures failed (its log: {kept})")
        move_into_place(staging, lock, signed)
        lock = -1
    except OSError as e:
        raise no_room(parent, "", error=e) or e
    finally:
        if lock >= 0:
            os.close(lock)
        shutil.rmtree(staging, ignore_errors=True)
    kept = sorted((os.path.getmtime(os.path.join(parent, n)), n)
                  for n in os.listdir(parent)
                  if not n.startswith(".") and os.path.isdir(os.path.join(parent, n)))
    for _, old in kept[:-KEPT_SIGNED]:
        if old != key:
            shutil.rmtree(os.path.join(parent, old), ignore_errors=True)
    return signed



def work_folder(given: str | None, checkout: str) -> str:
    """The work folder, --work's or the checkout's build/check-download,
    made where it is not, the caller's own, with what dead checks left
    there cleared."""
    work = os.path.realpath(given or os.path.join(checkout, "build", "check-download"))
    if not SAFE_PATH.fullmatch(work):
        raise cannot(f"the work folder {shown(work)} has characters that the "
                     "build cannot take (only letters, digits and ._/+@=,~- "
                     "may be in its path): name another --work")
    try:
        os.makedirs(work, mode=0o755, exist_ok=True)
    except OSError as e:
        raise cannot(f"{shown(work)} cannot be made ({e.strerror}); name another --work")
    own_folder(work, "the work folder")
    clear_dead(work, ".building.")
    return work
