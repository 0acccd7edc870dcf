#!/usr/bin/env python3
"""Checks the hosted CI service's workflows without running them: each
passes the workflow validator, which is installed from the npm registry
into WORK_DIR and shown to refuse a workflow with a wrong key, and so
does each action of the tree (.github/actions/NAME/action.yml), whose
steps are checked as the steps that use them; every script of the tree
that a step runs, and every workflow and action of the tree that a job or
step uses, exists; every action from elsewhere is pinned to a full
commit, with its version in a comment, as the dependabot configuration
that keeps them current expects.  The release workflow publishes only
after the checks of what it publishes, asks first whether the release
exists, keeps the signed files that are not yet released a day at most,
and makes the release the latest one.

  check_workflows.py --npm npm --source SOURCE_DIR --work WORK_DIR
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

import yaml

import support

HERE = os.path.dirname(os.path.abspath(__file__))
# A path of the tree in a step's command.
TREE_PATH = re.compile(r"(?<![\w./-])((?:scripts|bench|tests)/[\w.-]+)")
# A uses: line, and the form a remote action must have there: OWNER/NAME
# (and a path within it) at a full commit, and the release in a comment.
USES = re.compile(r"^\s*(?:-\s*)?uses:\s*(\S+)(.*)$")
PINNED = re.compile(r"[\w.-]+/[\w.-]+(?:/[\w./-]+)?@[0-9a-f]{40}")
VERSION_COMMENT = re.compile(r"\s+#\s*v\d+(?:\.\d+)*\s*$")


def unpinned(text: str) -> list[str]:
    """The remote actions a workflow's text names otherwise than by a
    full commit with its version beside it."""
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        match = USES.match(line)
        if not match or match.group(1).strip("'\"").startswith("./"):
            continue
        action, rest = match.group(1).strip("'\""), match.group(2)
        if not PINNED.fullmatch(action) or not VERSION_COMMENT.fullmatch(rest):
            found.append(f"line {number}: {line.strip()}")
    return found


def dependabot_problems(path: str) -> list[str]:
    """The configuration that keeps the pins current: GitHub's format,
    version 2, the workflows' actions looked at each week."""
    if not os.path.isfile(path):
        return [".github/dependabot.yml is missing"]
    with open(path, encoding="utf-8") as f:
        config = yaml.safe_load(f)
    if not isinstance(config, dict) or config.get("version") != 2 or \
            not isinstance(config.get("updates"), list):
        return [".github/dependabot.yml is not version 2 with a list of updates"]
    known = {"package-ecosystem", "directory", "directories", "schedule",
             "open-pull-requests-limit", "groups", "labels",
             "commit-message", "reviewers", "assignees", "ignore"}
    problems = []
    actions = False
    for update in config["updates"]:
        if not isinstance(update, dict):
            problems.append("dependabot.yml: an update that is no mapping")
            continue
        extra = set(update) - known
        if extra:
            problems.append(f"dependabot.yml: unknown keys {sorted(extra)}")
        if update.get("package-ecosystem") == "github-actions" and \
                update.get("directory") == "/" and \
                (update.get("schedule") or {}).get("interval") == "weekly":
            actions = True
    if not actions:
        problems.append("dependabot.yml does not look at the workflows' "
                        "actions (github-actions, directory /) weekly")
    return problems


# Permissions newer than the validator's schema (0.6.0), which actions/attest
# v4 asks for: the validator is given the workflow without them.
NEWER_PERMISSIONS = re.compile(r"^\s+(?:artifact-metadata|attestations): write\n",
                               re.MULTILINE)


def validate(validator: str, workflow: str,
             work: str | None = None) -> subprocess.CompletedProcess:
    if work is not None:
        with open(workflow, encoding="utf-8") as f:
            text = f.read()
        if NEWER_PERMISSIONS.search(text):
            workflow = os.path.join(work, "for-validator-" +
                                    os.path.basename(workflow))
            with open(workflow, "w", encoding="utf-8") as f:
                f.write(NEWER_PERMISSIONS.sub("", text))
    return support.run([validator, workflow])


def pinned_and_valid(validator: str, path: str, source: str, work: str | None,
                     problems: list[str]) -> str:
    """A workflow's or an action's name in the tree, once its actions'
    pins are checked and the validator has read it (a workflow through
    WORK, for the permissions the validator does not know yet)."""
    name = os.path.relpath(path, source)
    with open(path, encoding="utf-8") as f:
        for where in unpinned(f.read()):
            problems.append(f"{name}, {where}: pin the action to its "
                            "full commit, with '# vX.Y.Z' after it")
    result = validate(validator, path, work)
    print(f"{name}: the validator exits {result.returncode}"
          f"{result.stdout}{result.stderr}")
    if result.returncode != 0:
        problems.append(f"{name} does not validate")
    return name


def local_action(source: str, uses: str | None) -> dict | None:
    """The action of the tree that a step uses, or None."""
    if not (uses or "").startswith("./"):
        return None
    path = os.path.join(source, uses, "action.yml")
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as f:
        return yaml.safe_load(f)


def job_steps(job: dict, source: str):
    """A job's steps, each followed by the steps of the tree's action that
    it uses."""
    for step in job.get("steps", []):
        yield step
        action = local_action(source, step.get("uses"))
        if action is not None:
            yield from action.get("runs", {}).get("steps", [])


def steps(workflow: dict, source: str):
    for job_name, job in workflow.get("jobs", {}).items():
        if "uses" in job:
            yield job_name, None, job["uses"]
        for step in job_steps(job, source):
            yield job_name, step.get("run"), step.get("uses")


def needed_before(jobs: dict, name: str) -> set[str]:
    """The jobs that a job waits for, directly or through others."""
    needs = jobs[name].get("needs", [])
    needs = [needs] if isinstance(needs, str) else needs
    found = set(needs)
    for need in needs:
        found |= needed_before(jobs, need)
    return found


def release_order(path: str, source: str) -> list[str]:
    """The job that publishes a release runs after a job that makes and
    checks the signed zips with scripts/release (which runs
    check-download on them) and one that runs the conformance program on
    the signed programs, and attests what it publishes."""
    with open(path, encoding="utf-8") as f:
        jobs = yaml.safe_load(f).get("jobs", {})

    def runs(name: str, text: str) -> bool:
        return any(text in (step.get("run") or "")
                   for step in job_steps(jobs[name], source))

    problems = []
    for name in jobs:
        if not runs(name, "gh release create"):
            continue
        earlier = needed_before(jobs, name)
        for what, text in (("checks the signed zips", "scripts/release"),
                           ("runs the conformance program on them",
                            "errtext-conformance.exe")):
            if not any(runs(job, text) for job in earlier):
                problems.append(f"release.yml, job {name}, publishes before "
                                f"a job that {what}")
        if not any((step.get("uses") or "").startswith("actions/attest@")
                   for step in jobs[name].get("steps", [])):
            problems.append(f"release.yml, job {name}, publishes files it "
                            "does not attest")
        print(f"release.yml, job {name}: publishes after "
              f"{', '.join(sorted(earlier))}")
    return problems


def release_guards(path: str) -> list[str]:
    """Before anything is built or signed, a first job (one that needs
    none) stops the run when the tag's release exists; the commit's
    default branch is named to scripts/release; every upload of the
    signed files is kept a day, not the default 90 (they may never be
    released); and the release is made the latest, never a pre-release
    or a draft."""
    with open(path, encoding="utf-8") as f:
        jobs = yaml.safe_load(f).get("jobs", {})

    def commands(name: str) -> list[str]:
        return [step.get("run") or "" for step in jobs[name].get("steps", [])]

    problems = []
    asking = sorted(name for name in jobs
                    if any("gh release view" in run for run in commands(name))
                    and not jobs[name].get("needs")
                    and not jobs[name].get("continue-on-error"))
    if not asking:
        problems.append("release.yml has no first job (one that needs "
                        "none) that asks whether the release exists "
                        "(gh release view)")
    signing = [name for name in jobs
               if any("scripts/release" in run for run in commands(name))]
    for name in signing:
        if not set(asking) & needed_before(jobs, name):
            problems.append(f"release.yml, job {name}, signs before a job "
                            "that asks whether the release exists")
        else:
            print(f"release.yml, job {name}: signs after "
                  f"{', '.join(sorted(set(asking) & needed_before(jobs, name)))}")
        for run in commands(name):
            if "scripts/release" in run and "--branch" not in run:
                problems.append(f"release.yml, job {name}, runs "
                                "scripts/release without --branch, the "
                                "default branch its commit must be on")
    for name in jobs:
        if name in signing or set(signing) & needed_before(jobs, name):
            for step in jobs[name].get("steps", []):
                if (step.get("uses") or "").startswith("actions/upload-artifact@") \
                        and (step.get("with") or {}).get("retention-days") != 1:
                    problems.append(f"release.yml, job {name}, keeps the "
                                    "signed files it uploads longer than a "
                                    "day (retention-days: 1)")
        for run in commands(name):
            for line in run.splitlines():
                if "gh release create" not in line:
                    continue
                words = line.split()
                if "--latest" not in words or {"--prerelease", "--draft",
                                               "-p", "-d"} & set(words):
                    problems.append(f"release.yml, job {name}, does not "
                                    "make the release the latest one "
                                    "(--latest, no --prerelease or --draft)")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--npm", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    shutil.copy(os.path.join(HERE, "workflows", "package.json"), options.work)
    installed = support.run([options.npm, "install", "--no-package-lock",
                             "--no-audit", "--no-fund"], cwd=options.work)
    if installed.returncode != 0:
        print(f"FAIL  npm could not install the validator:\n"
              f"{installed.stdout}{installed.stderr}")
        return 1
    validator = os.path.join(options.work, "node_modules", ".bin",
                             "action-validator")
    directory = os.path.join(options.source, ".github", "workflows")
    workflows = sorted(os.path.join(directory, name)
                       for name in os.listdir(directory)
                       if name.endswith((".yml", ".yaml")))
    actions = sorted(glob.glob(os.path.join(options.source, ".github", "actions",
                                            "*", "action.yml")))
    problems = []

    # The validator can fail: a job with a misspelt key is refused.
    with open(workflows[0], encoding="utf-8") as f:
        text = f.read()
    wrong = os.path.join(options.work, "wrong-key.yml")
    with open(wrong, "w", encoding="utf-8") as f:
        f.write(text.replace("runs-on:", "run-on:", 1))
    if validate(validator, wrong).returncode == 0:
        problems.append("the validator takes a job with run-on for runs-on")
    # And an action with a misspelt key, in a file named as an action's.
    if actions:
        with open(actions[0], encoding="utf-8") as f:
            text_of_action = f.read()
        wrong = os.path.join(options.work, "wrong-key", "action.yml")
        os.makedirs(os.path.dirname(wrong))
        with open(wrong, "w", encoding="utf-8") as f:
            f.write(text_of_action.replace("using:", "use:", 1))
        if validate(validator, wrong).returncode == 0:
            problems.append("the validator takes an action with use for using")

    # The pin check can fail: an action named by its tag is refused.
    if not unpinned(re.sub(r"@[0-9a-f]{40}", "@v7", text, count=1)) or \
            not unpinned("      - uses: actions/checkout@v7 # v7.0.1\n"):
        problems.append("the pin check takes an action named by its tag")

    problems += dependabot_problems(os.path.join(options.source, ".github",
                                                 "dependabot.yml"))
    for path in workflows:
        name = pinned_and_valid(validator, path, options.source, options.work, problems)
        with open(path, encoding="utf-8") as f:
            workflow = yaml.safe_load(f)
        for job_name, job in workflow.get("jobs", {}).items():
            # A job that calls a workflow takes the called one's limits.
            if "uses" not in job and "timeout-minutes" not in job:
                problems.append(f"{name}, job {job_name}, has no "
                                "timeout-minutes")
        for job, run, uses in steps(workflow, options.source):
            for tree_path in TREE_PATH.findall(run or ""):
                if not os.path.isfile(os.path.join(options.source, tree_path)):
                    problems.append(f"{name}, job {job}, runs {tree_path}, "
                                    "which the tree lacks")
                else:
                    print(f"{name}, job {job}: runs {tree_path}")
            # Where a workflow runs the conformance program, a check that
            # cannot run fails it, and only its last line, the tests' own
            # pattern of a pass, can pass it.
            if "errtext-conformance.exe --" in (run or "") and \
                    f"-notmatch '^{support.PASSED}$'" not in run:
                problems.append(f"{name}, job {job}, runs the conformance "
                                "program without requiring its last line")
            for line in (run or "").splitlines():
                if "errtext-conformance.exe" in line and line.lstrip().startswith("&"):
                    if "--no-skip" not in line:
                        problems.append(f"{name}, job {job}, runs the conformance "
                                        "program without --no-skip")
                    else:
                        print(f"{name}, job {job}: runs the conformance program "
                              "with --no-skip")
            if uses and uses.startswith("./"):
                if not os.path.isfile(os.path.join(options.source, uses)) and \
                        local_action(options.source, uses) is None:
                    problems.append(f"{name}, job {job}, uses {uses}, "
                                    "which the tree lacks")
                else:
                    print(f"{name}, job {job}: uses {uses}")

    for path in actions:
        pinned_and_valid(validator, path, options.source, None, problems)
    problems += release_order(os.path.join(directory, "release.yml"), options.source)
    problems += release_guards(os.path.join(directory, "release.yml"))
    for problem in problems:
        print(f"FAIL  {problem}")
    print(f"{len(workflows)} workflows, {len(actions)} actions, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
