#!/usr/bin/env python3
"""The Scoop and winget manifests that scripts/manifests makes for the
downloads the build made, checked offline against what each format
requires, against the zips and against each other; wrong manifests are
shown to fail the same checks, and the script to refuse what it must.

  check_manifests.py --script scripts/manifests --version VERSION \\
      --downloads DIR --work WORK_DIR --epoch SOURCE_DATE_EPOCH

The winget files are read as winget reads them, every value a string
(yaml's BaseLoader), and also with a loader that types values, which must
read the same.
"""

import argparse
import copy
import dataclasses
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile
from collections.abc import Callable

import yaml

import support

REPOSITORY = "someone/errtext"
DOWNLOAD = f"https://github.com/{REPOSITORY}/releases/download"
HEX64 = re.compile(r"^[0-9A-Fa-f]{64}$")
# winget's identifier: two to eight parts of up to 32 characters.
IDENTIFIER = re.compile(r'^[^.\s\\/:*?"<>|\x01-\x1f]{1,32}'
                        r'(\.[^.\s\\/:*?"<>|\x01-\x1f]{1,32}){1,7}$')
# The downloads' architectures, and Scoop's and winget's names of them.
DOWNLOADS = [a.download for a in support.ARCHITECTURES]
SCOOP_ARCHITECTURES = {a.scoop: a.download for a in support.ARCHITECTURES}
WINGET_ARCHITECTURES = {a.windows: a.download for a in support.ARCHITECTURES}
WINGET_REQUIRED = {
    "version": ["PackageIdentifier", "PackageVersion", "DefaultLocale",
                "ManifestType", "ManifestVersion"],
    "defaultLocale": ["PackageIdentifier", "PackageVersion", "PackageLocale",
                      "Publisher", "PackageName", "License",
                      "ShortDescription", "ManifestType", "ManifestVersion"],
    "installer": ["PackageIdentifier", "PackageVersion", "InstallerType",
                  "NestedInstallerType", "NestedInstallerFiles", "Installers",
                  "ManifestType", "ManifestVersion"],
}


@dataclasses.dataclass
class Release:
    """The zips a release publishes, by architecture, and their hashes
    as the zips give them and as their .sha256 files do."""
    directory: str
    version: str
    zips: dict[str, str]
    hashes: dict[str, str]
    listed: dict[str, str]


def read_release(directory: str, version: str) -> Release:
    zips, hashes, listed = {}, {}, {}
    for arch in DOWNLOADS:
        name = f"errtext-{version}-{arch}.zip"
        with open(os.path.join(directory, name), "rb") as f:
            hashes[arch] = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(directory, name + ".sha256"),
                  encoding="ascii") as f:
            listed[arch] = f.read().split()[0]
        zips[arch] = name
    return Release(directory, version, zips, hashes, listed)


def url(release: Release, arch: str) -> str:
    return f"{DOWNLOAD}/v{release.version}/{release.zips[arch]}"


def scoop_problems(manifest: dict, release: Release) -> list[str]:
    problems = []
    for field in ("version", "description", "homepage", "license",
                  "architecture", "bin", "checkver", "autoupdate"):
        if field not in manifest:
            problems.append(f"Scoop: no {field}")
    if manifest.get("version") != release.version:
        problems.append(f"Scoop: version {manifest.get('version')!r}, "
                        f"not {release.version!r}")
    if manifest.get("homepage") != f"https://github.com/{REPOSITORY}":
        problems.append(f"Scoop: homepage {manifest.get('homepage')!r}")
    if manifest.get("bin") != "errtext.exe":
        problems.append(f"Scoop: bin {manifest.get('bin')!r}")
    architectures = manifest.get("architecture", {})
    if set(architectures) != set(SCOOP_ARCHITECTURES):
        problems.append(f"Scoop: architectures {sorted(architectures)}, "
                        f"not {sorted(SCOOP_ARCHITECTURES)}")
    updates = manifest.get("autoupdate", {})
    for scoop_arch, arch in SCOOP_ARCHITECTURES.items():
        entry = architectures.get(scoop_arch, {})
        if entry.get("url") != url(release, arch):
            problems.append(f"Scoop: {scoop_arch} url {entry.get('url')!r}, "
                            f"not {url(release, arch)!r}")
        digest = str(entry.get("hash", "")).removeprefix("sha256:")
        if not HEX64.match(digest) or digest.lower() != release.hashes[arch] \
                or digest.lower() != release.listed[arch]:
            problems.append(f"Scoop: {scoop_arch} hash {digest!r} is not "
                            f"{release.zips[arch]}'s and its .sha256's")
        template = updates.get("architecture", {}).get(scoop_arch, {}).get(
            "url", "")
        if template.replace("$version", release.version) != entry.get("url"):
            problems.append(f"Scoop: the {scoop_arch} autoupdate url "
                            f"{template!r} is not the url")
    if updates.get("hash", {}).get("url") != "$url.sha256":
        problems.append("Scoop: autoupdate does not read each zip's .sha256")
    return problems


def winget_problems(files: dict[str, str], release: Release) -> list[str]:
    """files: the text of each of the three files, by manifest type."""
    problems = []
    read = {}
    for kind, text in files.items():
        first, _, _ = text.partition("\n")
        data = yaml.load(text, Loader=yaml.BaseLoader) or {}
        if yaml.safe_load(text) != data:
            problems.append(f"winget {kind}: a loader that types values "
                            "reads other values than winget")
        read[kind] = data
        for field in WINGET_REQUIRED[kind]:
            if field not in data:
                problems.append(f"winget {kind}: no {field}")
        if data.get("ManifestType") != kind:
            problems.append(f"winget {kind}: ManifestType "
                            f"{data.get('ManifestType')!r}")
        schema = ("# yaml-language-server: $schema=https://aka.ms/"
                  f"winget-manifest.{kind}.{data.get('ManifestVersion')}"
                  ".schema.json")
        if first != schema:
            problems.append(f"winget {kind}: the first line {first!r} is "
                            f"not {schema!r}")
        if data.get("PackageVersion") != release.version:
            problems.append(f"winget {kind}: PackageVersion "
                            f"{data.get('PackageVersion')!r}, not "
                            f"{release.version!r}")
    for field in ("PackageIdentifier", "ManifestVersion"):
        values = {data.get(field) for data in read.values()}
        if len(values) != 1:
            problems.append(f"winget: the files disagree on {field}: "
                            f"{sorted(map(str, values))}")
    identifier = read.get("version", {}).get("PackageIdentifier", "")
    if not IDENTIFIER.match(identifier):
        problems.append(f"winget: {identifier!r} is not an identifier")
    if read.get("version", {}).get("DefaultLocale") != \
            read.get("defaultLocale", {}).get("PackageLocale"):
        problems.append("winget: DefaultLocale is not the locale file's "
                        "PackageLocale")
    if len(read.get("defaultLocale", {}).get("ShortDescription", "")) > 256:
        problems.append("winget: ShortDescription is over 256 characters")

    installer = read.get("installer", {})
    if installer.get("InstallerType") != "zip" or \
            installer.get("NestedInstallerType") != "portable":
        problems.append("winget: not a zip holding a portable program")
    if installer.get("NestedInstallerFiles") != [
            {"RelativeFilePath": "errtext.exe",
             "PortableCommandAlias": "errtext"}]:
        problems.append("winget: the nested file is not errtext.exe "
                        "with the alias errtext")
    installers = installer.get("Installers", [])
    found = [entry.get("Architecture") for entry in installers]
    if sorted(found) != sorted(WINGET_ARCHITECTURES):
        problems.append(f"winget: architectures {found}, not "
                        f"{sorted(WINGET_ARCHITECTURES)}")
    for entry in [installer, *installers]:
        if "Scope" in entry:
            problems.append("winget: a portable package sets Scope")
    for entry in installers:
        arch = WINGET_ARCHITECTURES.get(entry.get("Architecture"))
        if arch is None:
            continue
        if entry.get("InstallerUrl") != url(release, arch):
            problems.append(f"winget: {entry['Architecture']} InstallerUrl "
                            f"{entry.get('InstallerUrl')!r}")
        digest = entry.get("InstallerSha256", "")
        if not HEX64.match(digest) or digest.lower() != release.hashes[arch]:
            problems.append(f"winget: {entry['Architecture']} "
                            f"InstallerSha256 {digest!r} is not "
                            f"{release.zips[arch]}'s")
    return problems


def make(script: str, directory: str, epoch: str,
         *arguments: str) -> subprocess.CompletedProcess:
    return support.run(["bash", script, *arguments, directory],
                       env=dict(os.environ, SOURCE_DATE_EPOCH=epoch,
                                GITHUB_REPOSITORY=REPOSITORY))


def winget_files(directory: str, version: str) -> dict[str, str]:
    """The three files by manifest type, from the folder that winget's
    community repository keeps them in."""
    folder = os.path.join(directory, "winget", "manifests", "e", "errtext",
                          "errtext", version)
    names = {"version": "errtext.errtext.yaml",
             "defaultLocale": "errtext.errtext.locale.en-US.yaml",
             "installer": "errtext.errtext.installer.yaml"}
    if sorted(os.listdir(folder)) != sorted(names.values()):
        return {}
    files = {}
    for kind, name in names.items():
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            files[kind] = f.read()
    return files


def check_made(directory: str, release: Release) -> list[str]:
    """The manifests the script made in the directory, and the winget
    zip, which must hold the folder's three files."""
    with open(os.path.join(directory, "errtext.json"), encoding="utf-8") as f:
        scoop = json.load(f)
    files = winget_files(directory, release.version)
    if not files:
        return ["winget: the folder does not hold exactly the three files"]
    problems = scoop_problems(scoop, release) + winget_problems(files, release)
    prefix = f"manifests/e/errtext/errtext/{release.version}/"
    with zipfile.ZipFile(os.path.join(
            directory, f"errtext-{release.version}-winget.zip")) as archive:
        names = archive.namelist()
        zipped = sorted(archive.read(name).decode() for name in names)
    if not all(name.startswith(prefix) for name in names):
        problems.append(f"the winget zip's members are not in {prefix}")
    if zipped != sorted(files.values()):
        problems.append("the winget zip does not hold the folder's files")
    return problems


def replace(text: str, old: str, new: str) -> str:
    if old not in text:
        raise AssertionError(f"the manifest has no {old!r} to replace")
    return text.replace(old, new, 1)


# Wrong manifests: each edit of a good one must give at least one problem.
ScoopEdit = Callable[[dict], None]
SCOOP_WRONG: list[tuple[str, ScoopEdit]] = [
    ("a wrong hash",
     lambda m: m["architecture"]["64bit"].update(hash="0" * 64)),
    ("no license", lambda m: m.pop("license")),
    ("the architecture named amd64",
     lambda m: m["architecture"].update(amd64=m["architecture"].pop("64bit"))),
    ("the zips swapped", lambda m: m["architecture"].update(
        {"32bit": m["architecture"]["64bit"],
         "64bit": m["architecture"]["32bit"]})),
    ("an autoupdate url of another name",
     lambda m: m["autoupdate"]["architecture"]["32bit"].update(
         url=m["autoupdate"]["architecture"]["32bit"]["url"].replace(
             "win32", "x86"))),
    ("another version", lambda m: m.update(version="1.1")),
]
WingetEdit = Callable[[dict[str, str]], None]
WINGET_WRONG: list[tuple[str, WingetEdit]] = [
    ("a wrong hash", lambda f: f.update(installer=re.sub(
        r'InstallerSha256: "[0-9A-F]{8}', 'InstallerSha256: "00000000',
        f["installer"], count=1))),
    ("no license", lambda f: f.update(defaultLocale=re.sub(
        r"\nLicense: .*", "", f["defaultLocale"]))),
    ("the architecture named amd64", lambda f: f.update(installer=replace(
        f["installer"], 'Architecture: "x64"', 'Architecture: "amd64"'))),
    ("an unquoted version that a typing loader reads as a number",
     lambda f: f.update(version=re.sub(r'PackageVersion: "([^"]*)"',
                                       r"PackageVersion: \1",
                                       f["version"]))),
    ("the locale files disagree", lambda f: f.update(version=replace(
        f["version"], 'DefaultLocale: "en-US"', 'DefaultLocale: "en-GB"'))),
    ("another identifier in one file", lambda f: f.update(
        installer=replace(f["installer"], 'PackageIdentifier: "errtext.',
                          'PackageIdentifier: "other.'))),
    ("a schema line of another manifest version", lambda f: f.update(
        installer=re.sub(r"installer\.[0-9.]*\.schema",
                         "installer.1.6.0.schema", f["installer"]))),
    ("a scope on a portable package",
     lambda f: f.update(installer=f["installer"] + 'Scope: "user"\n')),
    ("no alias", lambda f: f.update(installer=re.sub(
        r"\n *PortableCommandAlias: .*", "", f["installer"]))),
]


def fixture_release(directory: str, version: str) -> Release:
    """Two small zips of a version, with their .sha256 files."""
    os.makedirs(directory)
    for arch in DOWNLOADS:
        name = os.path.join(directory, f"errtext-{version}-{arch}.zip")
        with zipfile.ZipFile(name, "w") as archive:
            archive.writestr("errtext.exe", arch)
        with open(name, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(name + ".sha256", "w", encoding="ascii") as f:
            f.write(f"{digest}  {os.path.basename(name)}\n")
    return read_release(directory, version)


def spoil_checksum(directory: str) -> None:
    with open(os.path.join(directory, "errtext-1.10-win64.zip.sha256"), "w",
              encoding="ascii") as f:
        f.write(f"{'0' * 64}  errtext-1.10-win64.zip\n")


def as_version(version: str) -> Callable[[str], None]:
    """The fixture's zips and checksum files renamed to another version."""
    def rename(directory: str) -> None:
        for arch in DOWNLOADS:
            old = os.path.join(directory, f"errtext-1.10-{arch}.zip")
            new = os.path.join(directory, f"errtext-{version}-{arch}.zip")
            os.rename(old, new)
            os.remove(old + ".sha256")
            with open(new, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            with open(new + ".sha256", "w", encoding="ascii") as f:
                f.write(f"{digest}  {os.path.basename(new)}\n")
    return rename


def checksum_form(form: str) -> Callable[[str], None]:
    """The win64 zip's checksum file in another form sha256sum -c reads."""
    def rewrite(directory: str) -> None:
        name = "errtext-1.10-win64.zip"
        with open(os.path.join(directory, name), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(directory, name + ".sha256"), "w",
                  encoding="ascii", newline="") as f:
            f.write(form.format(digest=digest, DIGEST=digest.upper(), name=name))
    return rewrite


# What the script must refuse: the arguments, and what is spoilt first.
REFUSED: list[tuple[str, list[str], Callable[[str], None]]] = [
    ("a tag that is not the zips' version", ["--tag", "v2.0.0"],
     lambda d: None),
    ("a repository name with a quote", ["--repository", 'a"b/errtext'],
     lambda d: None),
    *((f"the repository {name}", ["--repository", name], lambda d: None)
      for name in ("o/..", "o/.", "-/-", "o-/n", "o")),
    ("a version of 201 characters", [], as_version("1." + "1" * 199)),
    ("a version with a leading zero", [], as_version("01.2")),
    ("a .sha256 that is not the zip's", [], spoil_checksum),
    ("a zip missing", [],
     lambda d: os.remove(os.path.join(d, "errtext-1.10-win32.zip"))),
]


def copy_tree(source: str, tree: str) -> None:
    """What scripts/manifests reads of the source, in a tree of its own."""
    for part in ("scripts/manifests", "scripts/manifests.py",
                 "scripts/checksum.py", "cmake/make-zip.py",
                 "cmake/source-date.py", "CMakeLists.txt"):
        os.makedirs(os.path.dirname(os.path.join(tree, part)), exist_ok=True)
        shutil.copy(os.path.join(source, part), os.path.join(tree, part))


def read_bytes(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def verdict(good: bool, what: str, problems: list[str]) -> None:
    print(f"{'ok' if good else 'FAIL'}    {what}")
    if not good:
        problems.append(what)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--downloads", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--epoch", required=True)
    options = parser.parse_args()
    shutil.rmtree(options.work, ignore_errors=True)
    problems: list[str] = []

    # The build's own downloads, the conformance zips among them.
    directory = os.path.join(options.work, "release")
    os.makedirs(directory)
    for name in os.listdir(options.downloads):
        if name.endswith((".zip", ".zip.sha256")):
            shutil.copy(os.path.join(options.downloads, name), directory)
    release = read_release(directory, options.version)
    made = make(options.script, directory, options.epoch)
    print(made.stdout + made.stderr, end="")
    if made.returncode != 0:
        print(f"FAIL  scripts/manifests exits {made.returncode}")
        return 1
    found = check_made(directory, release)
    problems += found
    verdict(not found, f"errtext.json and the winget files for "
            f"{release.zips['win32']} and {release.zips['win64']}", problems)
    winget_zip = os.path.join(directory,
                              f"errtext-{options.version}-winget.zip")
    first = read_bytes(winget_zip)
    make(options.script, directory, options.epoch)
    verdict(read_bytes(winget_zip) == first,
            "a second run makes the same winget zip", problems)

    # In a source tree made by git archive, which has no .git, the
    # commit's time is the one git wrote into cmake/commit-time.
    source = os.path.dirname(os.path.dirname(os.path.abspath(options.script)))
    tree = os.path.join(options.work, "archive-tree")
    copy_tree(source, tree)
    with open(os.path.join(tree, "cmake", "commit-time"), "w",
              encoding="ascii") as f:
        f.write(options.epoch + "\n")
    archived = support.run(
        ["bash", os.path.join(tree, "scripts", "manifests"), directory],
        env={k: v for k, v in dict(os.environ, GITHUB_REPOSITORY=REPOSITORY)
             .items() if k != "SOURCE_DATE_EPOCH"})
    verdict(archived.returncode == 0 and read_bytes(winget_zip) == first,
            "in a tree from git archive, without SOURCE_DATE_EPOCH, the same "
            f"winget zip: status {archived.returncode} {archived.stderr.strip()}",
            problems)

    # GitHub's names need no escaping, in a URL in JSON or in YAML, but a
    # description may: one with CMake's escapes of a quote and a
    # backslash, and what YAML takes for a key or a comment.
    escaped = os.path.join(options.work, "escaped-tree")
    copy_tree(source, escaped)
    description = 'Says what "errno 2" means: \\ and #1'
    cmake_file = os.path.join(escaped, "CMakeLists.txt")
    with open(cmake_file, encoding="utf-8") as f:
        text = f.read()
    cmake_description = description.replace("\\", "\\\\").replace('"', '\\"')
    with open(cmake_file, "w", encoding="utf-8") as f:
        f.write(re.sub(r'(?m)^( *DESCRIPTION ).*$',
                       lambda m: f'{m.group(1)}"{cmake_description}"', text))
    where = os.path.join(options.work, "escaped")
    fixture = fixture_release(where, "1.10")
    made = make(os.path.join(escaped, "scripts", "manifests"), where,
                options.epoch)
    found = check_made(where, fixture) if made.returncode == 0 else [
        f"scripts/manifests exits {made.returncode}: {made.stderr}"]
    if made.returncode == 0:
        with open(os.path.join(where, "errtext.json"), encoding="utf-8") as f:
            written = {"Scoop": json.load(f)["description"],
                       "winget": yaml.load(
                           winget_files(where, "1.10")["defaultLocale"],
                           Loader=yaml.BaseLoader)["ShortDescription"]}
        found += [f"{kind} says {value!r}" for kind, value in written.items()
                  if value != description]
    problems += found
    verdict(not found, f"the description {description!r} written as it is"
            + "".join(f"; {problem}" for problem in found), problems)

    # A version that a loader typing values would read as the number 1.1;
    # the wrong manifests are edits of this one's.
    tens = os.path.join(options.work, "tens")
    fixture = fixture_release(tens, "1.10")
    made = make(options.script, tens, options.epoch)
    found = check_made(tens, fixture) if made.returncode == 0 else [
        f"scripts/manifests exits {made.returncode}: {made.stderr}"]
    problems += found
    verdict(not found, "version 1.10 stays 1.10", problems)
    if made.returncode != 0:
        return 1
    with open(os.path.join(tens, "errtext.json"), encoding="utf-8") as f:
        scoop = json.load(f)
    files = winget_files(tens, fixture.version)
    for label, scoop_edit in SCOOP_WRONG:
        wrong = copy.deepcopy(scoop)
        scoop_edit(wrong)
        found = scoop_problems(wrong, fixture)
        verdict(bool(found), f"wrong, Scoop, {label}: "
                f"{found[0] if found else 'taken'}", problems)
    for label, winget_edit in WINGET_WRONG:
        wrong_files = dict(files)
        winget_edit(wrong_files)
        if wrong_files == files:
            raise AssertionError(f"the edit {label!r} changed nothing")
        found = winget_problems(wrong_files, fixture)
        verdict(bool(found), f"wrong, winget, {label}: "
                f"{found[0] if found else 'taken'}", problems)

    # The forms of a checksum file that check-download reads, read alike;
    # a user's own files in DIR/winget stay.
    for index, (label, form) in enumerate((
            ("Windows' line end", "{digest}  {name}\r\n"),
            ("the BSD form", "SHA256 ({name}) = {digest}\n"),
            ("a binary mode's '*'", "{digest} *{name}\n"),
            ("upper-case digits", "{DIGEST}  {name}\n"))):
        where = os.path.join(options.work, f"form-{index}")
        fixture_release(where, "1.10")
        checksum_form(form)(where)
        mine = os.path.join(where, "winget", "mine.txt")
        os.makedirs(os.path.dirname(mine))
        open(mine, "w").close()
        taken = make(options.script, where, options.epoch)
        verdict(taken.returncode == 0 and os.path.exists(mine),
                f"a .sha256 with {label} is read, and DIR/winget's own files "
                f"stay: status {taken.returncode} {taken.stderr.strip()}",
                problems)

    # Each refusal with status 2 and nothing made.
    for index, (label, arguments, spoil) in enumerate(REFUSED):
        where = os.path.join(options.work, f"refused-{index}")
        fixture_release(where, "1.10")
        spoil(where)
        refused = make(options.script, where, options.epoch, *arguments)
        verdict(refused.returncode == 2 and not os.path.exists(
            os.path.join(where, "errtext.json")),
            f"refused, {label}: status {refused.returncode}: "
            f"{refused.stderr.strip()}", problems)

    print(f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
