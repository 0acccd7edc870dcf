"""Writes a release's notes for scripts/release: each zip's SHA-256 and the
signing certificate's thumbprint, how a user checks a download, and the
change log's section of the version.

  release_notes.py --version VERSION --tag TAG --signer SHA256 [--ca]
      [--repository OWNER/NAME] --changelog CHANGELOG.md --notes NOTES
      [--winget ZIP] ZIP...

Each ZIP's SHA-256 is the one its .sha256 file holds, read as
scripts/check-download reads it, and must be the zip's own, under the
zip's name: the notes give users what the checksum files say.  The winget
zip, which scripts/manifests makes without a checksum file, is hashed
itself.  --ca puts --ca ROOTS.pem into the user's check, for a signer
that is not publicly trusted.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from checksum import Mismatch, checked_digest, file_digest  # noqa: E402


def die(message: str) -> None:
    sys.exit(f"scripts/release: {message}")


def listed_digest(path: str) -> str:
    """The digest of the zip's .sha256, which must be the zip's."""
    try:
        return checked_digest(path)
    except Mismatch as e:
        die(str(e))


def section(changelog: str, version: str) -> str:
    """The version's section of the change log: the lines after its
    '## <version> - YYYY-MM-DD' heading, up to the next '## ' heading."""
    lines = changelog.splitlines(keepends=True)
    heading = re.compile(rf"## {re.escape(version)} - [0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}}")
    starts = [i for i, line in enumerate(lines)
              if heading.fullmatch(line.rstrip("\n"))]
    if len(starts) != 1:
        die(f"CHANGELOG.md must have exactly one section '## {version} - "
            "YYYY-MM-DD'")
    taken = []
    for line in lines[starts[0] + 1:]:
        if line.startswith("## "):
            break
        taken.append(line)
    return "".join(taken)


def main() -> None:
    parser = argparse.ArgumentParser(prog="release_notes.py")
    for option in ("--version", "--tag", "--signer", "--changelog",
                   "--notes"):
        parser.add_argument(option, required=True)
    parser.add_argument("--repository", default="")
    parser.add_argument("--ca", action="store_true")
    parser.add_argument("--winget")
    parser.add_argument("zips", nargs="+")
    options = parser.parse_args()

    digests = {os.path.basename(z): listed_digest(z) for z in options.zips}
    if options.winget:
        digests[os.path.basename(options.winget)] = file_digest(options.winget)
    with open(options.changelog, encoding="utf-8") as f:
        changes = section(f.read(), options.version)
    signer = options.signer.lower()
    ca = " --ca ROOTS.pem" if options.ca else ""
    version, tag = options.version, options.tag
    sums = "".join(f"{digests[n]}  {n}\n" for n in sorted(digests))
    notes = f"""\
Each zip's SHA-256, and the signing certificate's SHA-256 thumbprint:

```
{sums}signer  {signer}
```

To check that a program zip is what this tag makes, in a clone of the repository:

```
scripts/check-download --commit {tag} --signer {signer}{ca} errtext-{version}-win32.zip
```

and the same for errtext-{version}-win64.zip; to check which workflow run made a file:

```
gh attestation verify FILE --repo {options.repository or "OWNER/NAME"}
```

## What changed

{changes}"""
    with open(options.notes, "w", encoding="utf-8") as f:
        f.write(notes)


if __name__ == "__main__":
    main()
