"""Makes the manifests that install a release's downloads with Scoop and
with winget, beside the zips that scripts/package made in DIR:

  scripts/manifests [--repository OWNER/NAME] [--tag TAG] DIR

  DIR/errtext.json                     Scoop's manifest
  DIR/winget/manifests/e/...           winget's three files, in the folder
                                       the community repository keeps them in
  DIR/errtext-<version>-winget.zip     that folder, for the release

Both point at the release's downloads, by URL and SHA-256:
https://github.com/OWNER/NAME/releases/download/TAG/<zip>.  OWNER/NAME is
GITHUB_REPOSITORY unless --repository names it; TAG is v<version> unless
--tag names it, and must be that.  The version is the zips'; each zip's
hash is checked against its .sha256 file, which Scoop's autoupdate reads.
The files are written by json and yaml, which escape what needs it.
"""

import json
import os
import re
import shutil
import subprocess
import sys

import yaml

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from checksum import Mismatch, checked_digest  # noqa: E402

# What the manifests say of errtext, in one place.  The description is the
# project's own, from CMakeLists.txt.
IDENTIFIER = "errtext.errtext"  # Publisher.Name, for winget
PUBLISHER = "The errtext authors"
LICENSE = "MIT"
LOCALE = "en-US"
# The winget manifest version that the community repository's tooling
# writes.
WINGET_VERSION = "1.10.0"
# The downloads' architectures, as winget names them.
ARCHITECTURES = {"x86": "win32", "x64": "win64"}

# GitHub's own rules: an owner of letters, digits and single hyphens
# inside, a name of letters, digits, '.', '_' and '-' but not '.' or '..'.
OWNER = re.compile(r"[A-Za-z0-9]([A-Za-z0-9]|-[A-Za-z0-9]){0,38}")
NAME = re.compile(r"[A-Za-z0-9._-]{1,100}")
# CMake's quoted argument, of which only \" and \\ are taken as escapes.
DESCRIPTION = re.compile(r' *DESCRIPTION "((?:[^"\\]|\\["\\])*)"')
USAGE = "usage: scripts/manifests [--repository OWNER/NAME] [--tag TAG] DIR"


def die(message: str):
    print(f"scripts/manifests: {message}", file=sys.stderr)
    sys.exit(2)


def printable(text: str) -> str:
    return "".join(c if " " <= c <= "~" else "?" for c in text)


class Quoted(str):
    """A value that winget reads as a string, quoted so that a loader
    that types values reads a string too (1.10 is not the number 1.1)."""


class Dumper(yaml.SafeDumper):
    """Lists indented under their key, as winget's own tools write them."""

    def increase_indent(self, flow=False, indentless=False):
        return super().increase_indent(flow, False)


Dumper.add_representer(Quoted, lambda dumper, value: dumper.represent_scalar(
    "tag:yaml.org,2002:str", value, style='"'))


def quoted(value):
    """The value with every string in it quoted, the mappings' keys not."""
    if isinstance(value, dict):
        return {key: quoted(item) for key, item in value.items()}
    if isinstance(value, list):
        return [quoted(item) for item in value]
    return Quoted(value)


def write(path: str, text: str) -> None:
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def parse(arguments: list[str]) -> tuple[str, str, str]:
    repository, tag = os.environ.get("GITHUB_REPOSITORY", ""), ""
    while arguments and arguments[0].startswith("--"):
        option = arguments[0]
        if option not in ("--repository", "--tag"):
            die(f"unknown option {option}")
        if len(arguments) < 2:
            die(f"{option} needs a value")
        if option == "--repository":
            repository = arguments[1]
        else:
            tag = arguments[1]
        arguments = arguments[2:]
    if len(arguments) != 1:
        die(USAGE)
    return repository, tag, arguments[0]


def read_description(source: str) -> str:
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as f:
        found = [DESCRIPTION.fullmatch(line.rstrip("\n")) for line in f]
    found = [match for match in found if match]
    if len(found) != 1 or not found[0].group(1):
        die("CMakeLists.txt has no project DESCRIPTION")
    return re.sub(r"\\(.)", r"\1", found[0].group(1))


def read_zip(directory: str, arch: str) -> tuple[str, str, str]:
    """The zip of the architecture: its name, version and SHA-256."""
    # errtext-<version>-<arch>.zip, not the conformance program's zip.
    pattern = re.compile(
        rf"errtext-((?:0|[1-9][0-9]*)(?:\.(?:0|[1-9][0-9]*))*)-{arch}\.zip")
    try:
        names = os.listdir(directory)
    except OSError:
        names = []
    found = [name for name in names if pattern.fullmatch(name)]
    if len(found) != 1:
        die(f"{directory} must hold exactly one errtext-<version>-{arch}.zip")
    name = found[0]
    version = pattern.fullmatch(name).group(1)
    # winget takes a version of at most 128 characters.
    if len(version) > 128:
        die(f"the version {version} is longer than the 128 characters winget "
            "takes")
    path = os.path.join(directory, name)
    if not os.path.isfile(path + ".sha256"):
        die(f"{name} has no .sha256 beside it")
    # Read as check-download reads it.
    try:
        return name, version, checked_digest(path)
    except Mismatch as e:
        die(str(e))


def winget_file(kind: str, fields: dict) -> str:
    return (f"# yaml-language-server: $schema=https://aka.ms/winget-manifest."
            f"{kind}.{WINGET_VERSION}.schema.json\n\n" +
            yaml.dump(quoted(fields), Dumper=Dumper, sort_keys=False,
                      allow_unicode=True, width=float("inf")))


def main() -> None:
    repository, tag, directory = parse(sys.argv[1:])
    source = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    owner, slash, project = repository.partition("/")
    if not (slash and OWNER.fullmatch(owner) and NAME.fullmatch(project)
            and project not in (".", "..")):
        die("name the repository as OWNER/NAME (--repository, or "
            f"GITHUB_REPOSITORY): '{printable(repository)}' is not one")
    description = read_description(source)

    zips, hashes, version = {}, {}, ""
    for arch in ARCHITECTURES.values():
        name, this, digest = read_zip(directory, arch)
        if version and version != this:
            die(f"the zips are of two versions: {version} and {this}")
        version = this
        zips[arch], hashes[arch] = name, digest
    tag = tag or f"v{version}"
    if tag != f"v{version}":
        die(f"the tag {tag} is not that of the zips' version, v{version}")

    home = f"https://github.com/{repository}"
    download = f"{home}/releases/download"
    scoop = {
        "version": version,
        "description": description,
        "homepage": home,
        "license": LICENSE,
        "architecture": {
            "64bit": {"url": f"{download}/{tag}/{zips['win64']}",
                      "hash": hashes["win64"]},
            "32bit": {"url": f"{download}/{tag}/{zips['win32']}",
                      "hash": hashes["win32"]},
        },
        "bin": "errtext.exe",
        "checkver": "github",
        "autoupdate": {
            "architecture": {
                "64bit": {"url": f"{download}/v$version/"
                                 "errtext-$version-win64.zip"},
                "32bit": {"url": f"{download}/v$version/"
                                 "errtext-$version-win32.zip"},
            },
            "hash": {"url": "$url.sha256"},
        },
    }
    write(os.path.join(directory, "errtext.json"),
          json.dumps(scoop, indent=4, ensure_ascii=False) + "\n")

    head = {"PackageIdentifier": IDENTIFIER, "PackageVersion": version}
    files = {
        f"{IDENTIFIER}.yaml": winget_file("version", {
            **head,
            "DefaultLocale": LOCALE,
            "ManifestType": "version",
            "ManifestVersion": WINGET_VERSION,
        }),
        f"{IDENTIFIER}.locale.{LOCALE}.yaml": winget_file("defaultLocale", {
            **head,
            "PackageLocale": LOCALE,
            "Publisher": PUBLISHER,
            "PackageName": "errtext",
            "PackageUrl": home,
            "License": LICENSE,
            "LicenseUrl": f"{home}/blob/{tag}/LICENSE",
            "ShortDescription": description,
            "Moniker": "errtext",
            "ManifestType": "defaultLocale",
            "ManifestVersion": WINGET_VERSION,
        }),
        f"{IDENTIFIER}.installer.yaml": winget_file("installer", {
            **head,
            "InstallerType": "zip",
            "NestedInstallerType": "portable",
            "NestedInstallerFiles": [{"RelativeFilePath": "errtext.exe",
                                      "PortableCommandAlias": "errtext"}],
            "Commands": ["errtext"],
            "Installers": [
                {"Architecture": windows,
                 "InstallerUrl": f"{download}/{tag}/{zips[arch]}",
                 "InstallerSha256": hashes[arch].upper()}
                for windows, arch in ARCHITECTURES.items()],
            "ManifestType": "installer",
            "ManifestVersion": WINGET_VERSION,
        }),
    }
    folder = "/".join(["manifests", IDENTIFIER[0], *IDENTIFIER.split("."),
                       version])
    # Only the folder made here is made anew: whatever else DIR/winget
    # holds stays.
    winget = os.path.join(directory, "winget")
    shutil.rmtree(os.path.join(winget, folder), ignore_errors=True)
    os.makedirs(os.path.join(winget, folder))
    for name, text in files.items():
        write(os.path.join(winget, folder, name), text)

    # The folder as a zip for the release, made as the other downloads are.
    epoch = subprocess.run(
        [sys.executable, os.path.join(source, "cmake", "source-date.py"),
         source], stdout=subprocess.PIPE, text=True, check=False)
    if epoch.returncode != 0:
        die("the commit's time is not known")
    archive = os.path.realpath(
        os.path.join(directory, f"errtext-{version}-winget.zip"))
    zipped = subprocess.run(
        [sys.executable, os.path.join(source, "cmake", "make-zip.py"),
         "--epoch", epoch.stdout.strip(), "--paths", "--out", archive,
         *(f"{folder}/{name}" for name in files)], cwd=winget, check=False)
    if zipped.returncode != 0:
        die("the winget zip could not be made")
    for path in [os.path.join(directory, "errtext.json"),
                 *(os.path.join(winget, folder, name) for name in files),
                 archive]:
        print(path)


if __name__ == "__main__":
    main()
