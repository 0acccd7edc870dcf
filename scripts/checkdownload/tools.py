"""The programs the check runs: git on the checkout, with none of the
caller's settings, and the tools that verify."""

import dataclasses
import os
import shutil
import subprocess

from checkdownload.verdict import cannot


def tool(name: str, package: str) -> str:
    found = shutil.which(name)
    if found is None:
        raise cannot(f"{name} not found: install Debian's {package}")
    return found


class Git:
    """git on the checkout with none of the caller's git settings or
    variables and no replacement objects; the caller's safe.directory
    entries alone are kept, since they are the caller's word that a
    checkout another user owns may be read."""

    def __init__(self, program: str, checkout: str):
        self.program = program
        self.checkout = checkout
        safe = subprocess.run([program, "config", "--global", "--get-all",
                               "safe.directory"], capture_output=True,
                              text=True, check=False, stdin=subprocess.DEVNULL)
        self.settings = ["--no-replace-objects", "-c", "core.autocrlf=false",
                         "-c", "core.fsmonitor=false", "-c", "core.eol=lf"]
        for directory in safe.stdout.splitlines() if safe.returncode == 0 else []:
            self.settings += ["-c", f"safe.directory={directory}"]
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("GIT_")}
        self.env.update(GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull,
                        GIT_NO_REPLACE_OBJECTS="1", LC_ALL="C")

    def run(self, *args: str, **kwargs) -> subprocess.CompletedProcess:
        return subprocess.run([self.program, *self.settings, "-C",
                               self.checkout, *args], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              check=False, timeout=600, **kwargs)


@dataclasses.dataclass
class Tools:
    git: str
    osslsigncode: str
    openssl: str


def tools() -> Tools:
    """The tools found, each on PATH; cmake, which the build runs, too."""
    found = Tools(tool("git", "git"), tool("osslsigncode", "osslsigncode"),
                  tool("openssl", "openssl"))
    tool("cmake", "cmake")
    return found
