#!/usr/bin/env python3
"""Signs the download with throwaway keys, through the settings a
maintainer uses, and checks the signature, its timestamp from a server on
the loopback, and that the signed program is still the program.

  check_signing.py --arch x86 --cpack cpack \\
      --cpack-config CPackConfig.cmake --work WORK_DIR \\
      --floor empty_wmain.exe --emulator wine --module netmsg.dll \\
      --version VERSION --openssl openssl --osslsigncode osslsigncode \\
      --conformance errtext-conformance.exe errtext.exe

The conformance program runs the signed program under Wine, in the
prefix WINEPREFIX names, whose server must be up.
"""

import argparse
import os
import re
import shutil
import socket
import sys

import signing
import support
import wine_prefix

HERE = os.path.dirname(os.path.abspath(__file__))


def closed_port() -> int:
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main() -> int:
    parser = argparse.ArgumentParser()
    for option in ("--arch", "--cpack", "--cpack-config", "--work",
                   "--floor", "--emulator", "--module", "--version",
                   "--openssl", "--osslsigncode", "--conformance"):
        parser.add_argument(option, required=True)
    parser.add_argument("exe")
    options = parser.parse_args()
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    keys = signing.Keys(options.openssl, os.path.join(work, "keys"))
    checks = support.Checks()
    expect, problems = checks.expect, checks.failed

    packager = signing.Packager(options.cpack, options.cpack_config, work)
    zipped = packager.zipped

    with signing.timestamp_server(keys) as url:
        signed_zip = zipped("signed", dict(keys.pkcs12(),
                                           ERRTEXT_TIMESTAMP_URL=url))
    unsigned_zip = zipped("unsigned", {})
    signed_exe = os.path.join(work, "errtext.exe")
    with open(signed_exe, "wb") as f:
        f.write(signing.member(signed_zip, "errtext.exe"))

    # The signature, and what it carries.
    verify = support.run([options.osslsigncode, "verify",
                          "-CAfile", keys.path("root.pem"),
                          "-TSA-CAfile", keys.path("root.pem"),
                          "-in", signed_exe])
    print(verify.stdout)
    report = verify.stdout
    expect("the signed program verifies against the throwaway root, "
           "timestamp included",
           verify.returncode == 0 and
           "\nSignature verification: ok" in report and
           "\nTimestamp Server Signature verification: ok" in report and
           "Text description: errtext" in report and
           "URL description: https://errtext.invalid/" in report and
           "Subject: /CN=errtext test codesign" in report,
           report + verify.stderr)
    # osslsigncode 2.5 says "The signature is timestamped: TIME", later
    # versions "Timestamp time: TIME"; 2.9 also names the authority.
    expect("the signature carries the loopback server's timestamp",
           "The signature is timestamped: " in report or
           "Timestamp time: " in report, report)
    expect("the timestamp verifies with the throwaway authority alone",
           support.run([options.osslsigncode, "verify",
                        "-CAfile", keys.path("root.pem"),
                        "-TSA-CAfile", keys.path("other-root.pem"),
                        "-in", signed_exe]).stdout.count(
               "Timestamp Server Signature verification: failed") == 1)

    with open(options.exe, "rb") as f:
        expect("without a certificate the download holds the program as "
               "built", signing.member(unsigned_zip, "errtext.exe") == f.read())
    # osslsigncode writes the signed program with the umask's mode; the
    # zip must not show it.
    first = zipped("pem-1", keys.pem(), umask=0o022)
    second = zipped("pem-2", keys.pem(), umask=0o077)
    with open(first, "rb") as one, open(second, "rb") as other:
        same = one.read() == other.read()
    expect("two signings with a PEM certificate and no timestamp, under "
           "umasks 022 and 077, give the same zip", same and
           signing.member(first, "errtext.exe") !=
           signing.member(unsigned_zip, "errtext.exe"))

    # A timestamp server that does not answer: signing fails, in one line
    # that names it, and leaves no download.
    dead = f"http://127.0.0.1:{closed_port()}/"
    failed = packager.run("dead-server", dict(keys.pem(),
                                         ERRTEXT_TIMESTAMP_URL=dead))
    lines = [line for line in (failed.stdout + failed.stderr).splitlines()
             if "timestamp" in line.lower() or "error" in line.lower()]
    expect("a timestamp server that does not answer fails the signing in "
           "one line naming it",
           failed.returncode != 0 and
           any(f"the timestamp server {dead} did not answer" in line
               for line in lines) and
           "BIO_connect" not in failed.stdout + failed.stderr and
           not any(name.endswith(".zip") for name in
                   os.listdir(os.path.join(work, "dead-server"))),
           failed.stdout + failed.stderr)

    # An empty timestamp setting, as a CI variable that nobody set gives:
    # signing stops, in a line that names it, rather than sign without the
    # timestamp that a release's signature needs to outlive its
    # certificate, and leaves no download.  Unset, it signs without one,
    # as the PEM signings above do.
    empty = packager.run("empty-timestamp", dict(keys.pem(),
                                                 ERRTEXT_TIMESTAMP_URL=""))
    said = " ".join((empty.stdout + empty.stderr).split())
    expect("an empty ERRTEXT_TIMESTAMP_URL stops the signing, in a line "
           "naming it, and leaves no download",
           empty.returncode != 0 and
           "ERRTEXT_TIMESTAMP_URL is set but empty" in said and
           "Signed " not in said and
           not any(name.endswith(".zip") for name in
                   os.listdir(os.path.join(work, "empty-timestamp"))),
           empty.stdout + empty.stderr)

    # The signed program is still the program.
    pe = support.run([sys.executable, os.path.join(HERE, "check_pe.py"),
                      "--signed", "--arch", options.arch,
                      "--version", options.version, "--floor", options.floor,
                      signed_exe])
    expect("the signed program passes the PE property test",
           pe.returncode == 0, pe.stdout + pe.stderr)
    conformance = support.run([options.emulator, options.conformance,
                               "--no-skip", "--codes", "0-100", "--module", options.module,
                               signed_exe], env=wine_prefix.environment())
    expect("the signed program passes the conformance program under Wine, "
           "its last line saying so",
           conformance.returncode == 0 and
           re.search(rf"^{support.PASSED}\s*\Z", conformance.stdout,
                     re.MULTILINE) is not None,
           conformance.stdout[-3000:] + conformance.stderr)

    print(f"{len(problems)} failed")
    if not problems:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
