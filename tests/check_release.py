#!/usr/bin/env python3
"""The release job as the release workflow runs it, before there is a
release: scripts/release in a clone that belongs to another user (marked
safe for git, as the workflow marks its checkout), under umask 077 and
without LANG, with throwaway keys, a timestamp server on the loopback and
a local tag on a release's commit, made by the commands of HACKING's
"Cutting a release", which date what the change log has under
"Unreleased"; its notes are read back, each zip's SHA-256, the signer,
the user's check and the change log's section; then each program zip it
made is checked as a user checks a download, from a second clean clone,
under other umasks.  From
that clone, a table of what the release refuses before anything is made
or deleted: a tag that the source and the change log do not both name, a
change log with entries under "Unreleased", a commit that is not on the
default branch, a folder for the release's files that is the checkout,
holds it, lies in its git folder or is someone else's.

  check_release.py --git git --openssl openssl --source SOURCE_DIR \\
      --work WORK_DIR --epoch SECONDS --version VERSION

It needs root, to give the clone to another user; elsewhere it says so
and exits 77, which CTest reports as skipped.
"""

import argparse
import dataclasses
import hashlib
import os
import re
import shutil
import subprocess
import sys

import signing
import support

NOBODY = 65534
REPOSITORY = "errtext/errtext"
DEADLINE = 1200


def run(command: list[str], env: dict[str, str], umask: int,
        cwd: str | None = None) -> subprocess.CompletedProcess:
    try:
        return subprocess.run(command, env=env, umask=umask, cwd=cwd,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, errors="replace", timeout=DEADLINE,
                              check=False)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(command, -1, "",
                                           f"did not end within {DEADLINE} s")


def released(changelog: str, version: str, day: str) -> str:
    """The change log as the release's commit has it: what is under
    "Unreleased" becomes the version's section, dated, below an empty
    "Unreleased"."""
    if "\n## Unreleased\n" not in changelog:
        raise SystemExit("CHANGELOG.md has no 'Unreleased' section")
    return changelog.replace("\n## Unreleased\n",
                             f"\n## Unreleased\n\n## {version} - {day}\n", 1)


def cutting_commands(source: str) -> str:
    """The command block of HACKING's "Cutting a release" that makes the
    release's commit and tag."""
    with open(os.path.join(source, "HACKING.md"), encoding="utf-8") as f:
        text = f.read()
    if "\n### Cutting a release\n" not in text:
        raise SystemExit("HACKING.md has no section 'Cutting a release'")
    section = re.split(r"\n#+ ", text.split("\n### Cutting a release\n", 1)[1],
                       maxsplit=1)[0]
    # Its indented paragraphs, as the documents test finds them.
    blocks, current, blank = [], None, True
    for line in section.splitlines():
        if line.startswith("    ") and (current is not None or blank):
            current = (current or []) + [line[4:]]
        elif current is not None and line.strip():
            blocks.append(current)
            current = None
        blank = not line.strip()
    if current is not None:
        blocks.append(current)
    for block in blocks:
        if any(line.startswith("git tag") for line in block):
            return "\n".join(block) + "\n"
    raise SystemExit("HACKING.md's 'Cutting a release' has no block with "
                     "'git tag'")


def git_out(checkout: support.Checkout, *args: str) -> str:
    return support.checked([checkout.git, "-C", checkout.directory, *args],
                           env=checkout.env).stdout.strip()


def release_commit(checkout: support.Checkout, changelog: str) -> None:
    with open(os.path.join(checkout.directory, "CHANGELOG.md"), "w",
              encoding="utf-8") as f:
        f.write(changelog)
    checkout.commit("the release's change log")


def digest(path: str) -> str:
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read_notes(notes: str) -> tuple[list[list[str]], str | None]:
    """The notes' code blocks, each as its lines, and what comes after
    their heading 'What changed' (None without it)."""
    head, heading, changes = notes.partition("\n## What changed\n\n")
    blocks = re.findall(r"^```\n(.*?)^```$", head, re.MULTILINE | re.DOTALL)
    return [b.splitlines() for b in blocks], changes if heading else None


def changelog_section(changelog: str, version: str) -> str:
    """The lines after the version's dated heading, up to the next '## '
    heading or the end."""
    rest = re.split(rf"^## {re.escape(version)} - [0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}}\n",
                    changelog, maxsplit=1, flags=re.MULTILINE)[1]
    return re.split(r"^## ", rest, maxsplit=1, flags=re.MULTILINE)[0]


def notes_refusals(checks: support.Checks, script: str, work: str,
                   version: str, tag: str, thumbprint: str) -> None:
    """release_notes.py on files of its own: the section stops at the
    next heading, and a zip whose .sha256 is not its own is refused."""
    os.makedirs(work)
    changelog = os.path.join(work, "CHANGELOG.md")
    with open(changelog, "w", encoding="utf-8") as f:
        f.write(f"# Changes\n\n## Unreleased\n\n## {version} - 2026-01-02\n\n"
                f"- New.\n\n## 0.9 - 2025-01-01\n\n- Old.\n")
    zip_path = os.path.join(work, f"errtext-{version}-win32.zip")
    with open(zip_path, "wb") as f:
        f.write(b"a zip\n")
    notes = os.path.join(work, "notes.md")

    def notes_for(listed: str) -> subprocess.CompletedProcess:
        with open(zip_path + ".sha256", "w", encoding="utf-8") as f:
            f.write(f"{listed}  {os.path.basename(zip_path)}\n")
        return support.run(["/usr/bin/python3", "-I", "-B", script,
                            "--version", version, "--tag", tag, "--signer",
                            thumbprint, "--changelog", changelog, "--notes",
                            notes, zip_path])

    ran = notes_for(digest(zip_path))
    changes = None
    if ran.returncode == 0:
        with open(notes, encoding="utf-8") as f:
            changes = read_notes(f.read())[1]
        os.remove(notes)
    checks.expect("the notes' section stops at the next heading: status "
                  f"{ran.returncode}", changes == "\n- New.\n\n",
                  f"{ran.stderr}{changes}")
    ran = notes_for(hashlib.sha256(b"another zip\n").hexdigest())
    checks.expect("notes for a zip whose .sha256 holds another zip's hash "
                  f"are refused: status {ran.returncode}: {ran.stderr.strip()}",
                  ran.returncode == 1 and "does not hold the zip's hash" in
                  ran.stderr and not os.path.exists(notes))


@dataclasses.dataclass
class Refusal:
    """A run of scripts/release in the second clone that must stop, with
    status 1 and a line, before anything is made or deleted."""
    what: str
    # What its standard error must say.
    line: str
    # The release commit's change log (None: the release's).
    changelog: str | None = None
    # TAG, put on the commit (None: v<version>).
    tag: str | None = None
    # The commit on a branch of its own, off the default branch.
    off_main: bool = False
    # And a replacement that shows the default branch's last commit as a
    # child of it.
    graft: bool = False
    # DIR as given (None: a new folder).
    folder: str | None = None
    # Where it runs (None: the test's folder).
    cwd: str | None = None
    options: list[str] = dataclasses.field(default_factory=list)
    env: dict[str, str] = dataclasses.field(default_factory=dict)
    # With the signing settings.
    signed: bool = True


def snapshot(top: str) -> dict[str, tuple]:
    """Every file and folder below top, with its kind, size, mode and
    time of change."""
    found = {}
    for directory, subdirectories, files in os.walk(top):
        for name in [directory, *(os.path.join(directory, n)
                                  for n in subdirectories + files)]:
            info = os.lstat(name)
            found[name] = (info.st_mode, info.st_size, info.st_mtime_ns)
    return found


def changed(before: dict[str, tuple], after: dict[str, tuple]) -> str:
    gone = sorted(set(before) - set(after))
    made = sorted(set(after) - set(before))
    other = sorted(n for n in set(before) & set(after) if before[n] != after[n])
    return "; ".join(f"{what}: {', '.join(names[:5])}"
                     for what, names in (("deleted", gone), ("made", made),
                                         ("changed", other)) if names)


def main() -> int:
    parser = argparse.ArgumentParser()
    for option in ("--git", "--openssl", "--source", "--work", "--epoch",
                   "--version"):
        parser.add_argument(option, required=True)
    options = parser.parse_args()
    if os.geteuid() != 0:
        print("skip  giving a clone to another user needs root")
        return support.SKIPPED
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    version = options.version
    tag = f"v{version}"
    keys = signing.Keys(options.openssl, os.path.join(work, "keys"))
    thumbprint = keys.thumbprint("codesign")
    checks = support.Checks()
    expect, problems = checks.expect, checks.failed

    # The workflow's checkout: another user's, marked safe, with the tag on
    # the release's commit, which HACKING's commands make as the
    # maintainer does.
    with open(os.path.join(options.source, "CHANGELOG.md"),
              encoding="utf-8") as f:
        unreleased = f.read()
    clone = os.path.join(work, "clone")
    checkout = support.Checkout(options.git, options.source, clone,
                                       options.epoch)
    cut = run(["bash", "-e", "-o", "pipefail", "-c",
               cutting_commands(options.source)], checkout.env, 0o022, clone)
    with open(os.path.join(clone, "CHANGELOG.md"), encoding="utf-8") as f:
        changelog = f.read()
    dated = re.search(rf"^## {re.escape(version)} - ([0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}})$",
                      changelog, re.MULTILINE)
    day = dated.group(1) if dated else ""
    ok = cut.returncode == 0 and dated is not None and \
        changelog == released(unreleased, version, day)
    expect("HACKING's commands for the release's commit and tag date the "
           f"entries under 'Unreleased' as the version's section: status "
           f"{cut.returncode}", ok, (cut.stdout + cut.stderr)[-2000:] +
           "\n" + changelog[:1500])
    if not ok:
        return 1
    expect("and tag the commit, with nothing left uncommitted",
           git_out(checkout, "rev-parse", f"refs/tags/{tag}^{{commit}}") ==
           git_out(checkout, "rev-parse", "HEAD") and
           not git_out(checkout, "status", "--porcelain"))
    checkout.run("tag", "v9.9.9")
    checkout.run("update-ref", "refs/remotes/origin/main", "HEAD")
    for directory, _, files in os.walk(clone):
        for name in [directory, *(os.path.join(directory, f) for f in files)]:
            os.lchown(name, NOBODY, NOBODY)
    config = os.path.join(work, "gitconfig")
    with open(config, "w", encoding="utf-8") as f:
        f.write(f"[safe]\n\tdirectory = {clone}\n")
    # GitHub's container step: root, no LANG, none of this machine's git
    # settings or build dates.
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("LC_", "LANG", "ERRTEXT_", "GIT_"))
           and k != "SOURCE_DATE_EPOCH"}
    env.update(GIT_CONFIG_GLOBAL=config, GIT_CONFIG_NOSYSTEM="1")
    release = os.path.join(clone, "scripts", "release")
    out = os.path.join(work, "release")

    # A tag of another version is refused before anything is signed.
    wrong = run(["bash", release, "--signer", thumbprint, "--ca",
                 keys.path("root.pem"), "v9.9.9", os.path.join(work, "wrong")],
                dict(env, **keys.pkcs12()), 0o077)
    expect("a tag of another version is refused before anything is made: "
           f"status {wrong.returncode}: {wrong.stderr.strip()}",
           wrong.returncode == 1 and
           f"is not v{version}, the version CMakeLists.txt names" in wrong.stderr
           and not os.path.exists(os.path.join(work, "wrong")))

    with signing.timestamp_server(keys) as url:
        made = run(["bash", release, "--signer", thumbprint, "--ca",
                    keys.path("root.pem"), "--repository", REPOSITORY,
                    "--branch", "origin/main", tag, out],
                   dict(env, ERRTEXT_TIMESTAMP_URL=url, **keys.pkcs12()),
                   0o077)
    expect(f"scripts/release {tag} under umask 077, without LANG, in a clone "
           f"of another user's: status {made.returncode}",
           made.returncode == 0, (made.stdout + made.stderr)[-4000:])
    if made.returncode != 0:
        return 1

    names = [f"errtext-{version}-{kind}.zip" for kind in
             ("conformance-win32", "conformance-win64", "win32", "win64")]
    want = sorted(names + [n + ".sha256" for n in names] +
                  [f"errtext-{version}-winget.zip", "errtext.json"])
    with open(os.path.join(out, "publish.txt"), encoding="utf-8") as f:
        listed = sorted(f.read().split())
    expect("it lists the zips, their checksums and the manifests to publish",
           listed == want, f"listed {listed}, want {want}")
    expect("every file it lists is there",
           all(os.path.isfile(os.path.join(out, n)) for n in listed))
    # The notes, read back part by part.
    with open(os.path.join(out, "notes.md"), encoding="utf-8") as f:
        notes = f.read()
    blocks, changes = read_notes(notes)
    zips = sorted(n for n in os.listdir(out) if n.endswith(".zip"))
    want_sums = [f"{digest(os.path.join(out, n))}  {n}" for n in zips] + \
        [f"signer  {thumbprint}"]
    expect("the notes give each zip's SHA-256, the zip's own, and the "
           "signer's thumbprint",
           len(blocks) == 3 and blocks[0] == want_sums, notes)
    expect("the user's check they give names the tag and the signer",
           len(blocks) == 3 and blocks[1] == [
               f"scripts/check-download --commit {tag} --signer {thumbprint} "
               f"--ca ROOTS.pem errtext-{version}-win32.zip"], notes)
    expect("and the attestation's check names the repository",
           len(blocks) == 3 and
           blocks[2] == [f"gh attestation verify FILE --repo {REPOSITORY}"],
           notes)
    expect("their 'What changed' is the change log's section of the "
           "version, exactly", changes == changelog_section(changelog, version),
           notes)
    notes_refusals(checks, os.path.join(clone, "scripts", "release_notes.py"),
                   os.path.join(work, "notes"), version, tag, thumbprint)

    # The user's check of each program zip, from a second clean clone of
    # the same commit, under the umasks users have.
    second = support.Checkout(options.git, options.source,
                                     os.path.join(work, "user"), options.epoch)
    release_commit(second, changelog)
    second.run("tag", tag)
    # As a clone has the default branch: origin/HEAD.
    second.run("update-ref", "refs/remotes/origin/main", "HEAD")
    second.run("symbolic-ref", "refs/remotes/origin/HEAD",
               "refs/remotes/origin/main")
    user_env = {k: v for k, v in os.environ.items()
                if not k.startswith(("ERRTEXT_", "GIT_"))
                and k != "SOURCE_DATE_EPOCH"}
    for arch, umask in (("win32", 0o022), ("win64", 0o002)):
        zip_name = f"errtext-{version}-{arch}.zip"
        checked = run(["bash", second.script(), "--commit", tag,
                       "--signer", thumbprint, "--ca", keys.path("root.pem"),
                       "--work", os.path.join(work, "user-check"),
                       os.path.join(out, zip_name)], user_env, umask)
        last = (checked.stdout.strip().splitlines() or [""])[-1]
        expect(f"a user's check of {zip_name} under umask {umask:03o}: "
               f"status {checked.returncode}: {last}",
               checked.returncode == 0 and last.startswith(f"PASS  {zip_name}"),
               checked.stdout + checked.stderr)

    # What a release refuses before anything is made or deleted.  The
    # change logs: the source's own, whose entries are under "Unreleased"
    # (a release of it would publish none of them); one without the
    # version's section, or with it undated; one with two sections of the
    # version.  A tag of a pre-release.  A commit off the default branch,
    # shown on it by a replacement or by the caller's GIT_DIR naming a
    # clone where it is.  Folders for the release's files that are the
    # checkout, hold it, lie in its git folder, are another's or a file;
    # an earlier release's is taken (the refusal there is another's).
    second_root = os.path.realpath(second.directory)
    caller = os.path.join(work, "caller")
    os.makedirs(os.path.join(caller, "src"))
    with open(os.path.join(caller, "src", "notes.txt"), "w",
              encoding="utf-8") as f:
        f.write("the caller's\n")
    foreign = os.path.join(caller, "foreign")
    os.makedirs(os.path.join(foreign, "kept"))
    refusals = [
        Refusal("the source's change log, with its entries under 'Unreleased'",
                "CHANGELOG.md has entries under 'Unreleased'", unreleased),
        Refusal("the same, its heading written '[Unreleased]'",
                "CHANGELOG.md has entries under 'Unreleased'",
                unreleased.replace("\n## Unreleased\n", "\n## [Unreleased]\n", 1)),
        Refusal("a change log without the version's section",
                "CHANGELOG.md has no section",
                changelog.replace(f"## {version} - ", f"## {version} (draft) - ")),
        Refusal("a change log whose version's section has no date",
                "CHANGELOG.md has no section",
                changelog.replace(f"## {version} - {day}", f"## {version}")),
        Refusal("a change log with two sections of the version",
                "CHANGELOG.md has more than one section",
                changelog + f"\n## {version} - {day}\n\n- Again.\n"),
        Refusal("a pre-release's tag", f"the tag {tag}-rc.1 is not {tag}",
                tag=f"{tag}-rc.1"),
        Refusal("a tag on a commit off the default branch, origin/HEAD",
                "which is not on the default branch origin/HEAD",
                off_main=True),
        Refusal("the same, with --branch origin/main",
                "which is not on the default branch origin/main",
                off_main=True, options=["--branch", "origin/main"]),
        Refusal("the same, a replacement showing the commit on origin/main",
                "which is not on the default branch origin/HEAD",
                off_main=True, graft=True),
        Refusal("the same, the caller's GIT_DIR naming a clone where the "
                "tag is on origin/main",
                "which is not on the default branch origin/HEAD",
                off_main=True, env={"GIT_DIR": os.path.join(clone, ".git"),
                                    "GIT_CONFIG_GLOBAL": config}),
        Refusal("a default branch the checkout does not have",
                "there is no origin/gone here",
                options=["--branch", "origin/gone"]),
        Refusal("the checkout as the folder, '.' from its root",
                f"the folder {second_root} is this checkout or holds it",
                folder=".", cwd=second.directory),
        Refusal("the checkout's parent as the folder",
                f"the folder {os.path.dirname(second_root)} is this "
                "checkout or holds it",
                folder=os.path.dirname(second.directory)),
        Refusal("a folder in the checkout's .git",
                "is in this checkout's git folder",
                folder=".git/release", cwd=second.directory),
        Refusal("a relative folder, from another folder where it is the "
                "caller's, not empty",
                f"the folder {os.path.realpath(caller)}/src is not empty",
                folder="src", cwd=caller),
        Refusal("a folder of the caller's, not empty",
                f"the folder {os.path.realpath(foreign)} is not empty",
                folder=foreign),
        Refusal("a file as the folder",
                f"{os.path.realpath(caller)}/src/notes.txt is not a folder",
                folder=os.path.join(caller, "src", "notes.txt")),
        Refusal("an earlier release's folder, without a signing certificate",
                "no signing certificate", folder=out, signed=False),
        Refusal("signed, without a timestamp server", "no timestamp server"),
    ]
    for number, row in enumerate(refusals):
        release_commit(second, changelog if row.changelog is None
                       else row.changelog)
        second.run("update-ref", "refs/remotes/origin/main", "HEAD")
        if row.off_main:
            second.run("checkout", "-q", "-b", f"off-main-{number}", "HEAD~1")
            second.commit("a commit off the default branch")
        if row.graft:
            second.run("replace", "--graft", "refs/remotes/origin/main", "HEAD")
        given = row.tag or tag
        second.run("tag", "-f", given)
        draft = os.path.join(work, f"draft-{number}")
        env = dict(user_env, **(keys.pkcs12() if row.signed else {}), **row.env)
        before = snapshot(work)
        refused = run(["bash", os.path.join(second.directory, "scripts", "release"),
                       "--signer", thumbprint, *row.options, given,
                       row.folder or draft], env, 0o022, row.cwd)
        left = changed(before, snapshot(work))
        expect(f"{row.what} is refused before anything is made or deleted: "
               f"status {refused.returncode}: {refused.stderr.strip()}",
               refused.returncode == 1 and row.line in refused.stderr and
               not left, left or refused.stdout[-2000:])
        if row.graft:
            second.run("replace", "-d", "refs/remotes/origin/main")
        if row.off_main:
            second.run("checkout", "-q", "main")

    print(f"{len(problems)} failed")
    if not problems:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
