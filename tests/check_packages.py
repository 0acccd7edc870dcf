"""The Debian packages that the project needs are named once, in
scripts/packages.txt: each package in one group alone; every package
that CMake names for a missing tool or Python module, that the download
check names for a missing tool, and every python3-* and mingw-w64 package
that any file of the source names, is among them; and each run of
install-missing that a script, workflow or document has names groups of
the file.  Each check is first shown to refuse a wrong input.

  check_packages.py SOURCE_DIR
"""

import os
import re
import sys

import support

# CMake's requirements (cmake/require.cmake): a program's or a package's,
# whose second argument is the Debian package, and the Python modules',
# each MODULE:PACKAGE.
REQUIRE = re.compile(r"errtext_require_(?:program|package)\(\s*\S+\s+([^\s)]+)")
REQUIRE_PYTHON = re.compile(r"errtext_require_python\(([^)]*)\)")
# check-download's tools, each named with its package.
TOOL = re.compile(r"""\btool\("[^"]+",\s*"([^"]+)"\)""")
# Package names of the families that prose and messages name.
NAMED = re.compile(r"(?<![\w-])(python3-[a-z0-9][a-z0-9.+-]*[a-z0-9]|"
                   r"(?:g\+\+|gcc|binutils)-mingw-w64-[a-z0-9_-]*[a-z0-9])")
# A command that runs scripts/install-missing (a line of a script, of a
# document's block or a workflow's run:), with the words it is given up to
# the end of the command.
INSTALL = re.compile(r"^[ \t]*(?:run:[ \t]*)?(?:bash[ \t]+)?scripts/install-missing"
                     r"((?:[ \t]+[a-z0-9][\w:.+-]*)+)", re.MULTILINE)


def groups_of(text: str) -> tuple[dict[str, list[str]], list[str]]:
    """The file's groups, and what is wrong with it: a line that is no
    group, a group or a package named twice."""
    groups: dict[str, list[str]] = {}
    problems = []
    seen: dict[str, str] = {}
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        name, colon, packages = line.partition(":")
        if not colon or not re.fullmatch(r"[a-z][a-z-]*", name) or not packages.split():
            problems.append(f"line {number} is not 'group: package ...': {line}")
            continue
        if name in groups:
            problems.append(f"line {number}: the group {name} again")
        groups[name] = packages.split()
        for package in packages.split():
            if package in seen:
                problems.append(f"line {number}: {package} again, "
                                f"already in {seen[package]}")
            seen[package] = name
    return groups, problems


def required(text: str) -> list[str]:
    """The Debian packages that a CMake file's requirements name."""
    found = REQUIRE.findall(text)
    for arguments in REQUIRE_PYTHON.findall(text):
        found += [pair.split(":")[1] for pair in arguments.split() if ":" in pair]
    return found


def installs(text: str) -> list[list[str]]:
    """The groups that each scripts/install-missing of a text names, up
    to the end of its command (&&, ||, a line's end)."""
    return [words.split() for words in INSTALL.findall(text)]


def unknown(text: str, groups: dict[str, list[str]]) -> list[str]:
    return [name for names in installs(text) for name in names
            if name not in groups]


def main() -> int:
    source = sys.argv[1]
    checks = support.Checks()
    with open(os.path.join(source, "scripts", "packages.txt"), encoding="ascii") as f:
        listed = f.read()
    groups, problems = groups_of(listed)
    packages = {p for names in groups.values() for p in names}

    # Each check refuses what it must.
    wrong_groups, wrong_problems = groups_of("a: x y\nb: y\na: z\nc d\n")
    checks.expect("the file's check refuses a package twice, a group twice "
                  "and a line without a group",
                  len(wrong_problems) == 3 and set(wrong_groups) == {"a", "b"},
                  "\n".join(wrong_problems))
    checks.expect("the requirements are read from CMake's calls",
                  required('errtext_require_program(NPM npm npm)\n'
                           'errtext_require_package(GTest libgtest-dev)\n'
                           'errtext_require_python(yaml:python3-yaml\n'
                           '    pefile:python3-pefile)')
                  == ["npm", "libgtest-dev", "python3-yaml", "python3-pefile"])
    checks.expect("an install of a group the file lacks is refused",
                  unknown("run: bash scripts/install-missing build nothing-such && x",
                          groups) == ["nothing-such"])

    checks.expect("scripts/packages.txt names each package once, a group a line",
                  not problems, "\n".join(problems))
    files = support.source_files("git", source)
    cmake = [n for n in files if n.endswith((".cmake", "CMakeLists.txt"))]
    missing = sorted({f"{name}: {p}" for name in cmake
                      for p in required(open(os.path.join(source, name),
                                             encoding="utf-8").read())
                      if p not in packages})
    checks.expect(f"every package that CMake's requirements name ({len(cmake)} "
                  "files) is listed", not missing, "\n".join(missing))
    with open(os.path.join(source, "scripts", "checkdownload", "tools.py"),
              encoding="utf-8") as f:
        tools = TOOL.findall(f.read())
    checks.expect(f"check-download's tools' packages ({', '.join(tools)}) are listed",
                  bool(tools) and set(tools) <= packages)
    named, runs, bad_installs = set(), 0, []
    # The change log says what was, in its own words.
    for name in files:
        if name == "CHANGELOG.md":
            continue
        try:
            with open(os.path.join(source, name), encoding="utf-8") as f:
                text = f.read()
        except (UnicodeDecodeError, IsADirectoryError):
            continue
        named |= {(name, p) for p in NAMED.findall(text)}
        runs += len(installs(text))
        bad_installs += [f"{name}: {g}" for g in unknown(text, groups)]
    unlisted = sorted(f"{name}: {p}" for name, p in named if p not in packages)
    checks.expect(f"the python3-* and mingw-w64 packages that the source names "
                  f"({len({p for _, p in named})}) are listed",
                  bool(named) and not unlisted, "\n".join(unlisted))
    checks.expect(f"every scripts/install-missing of the source ({runs}) names "
                  "groups of scripts/packages.txt", bool(runs) and not bad_installs,
                  "\n".join(bad_installs))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
