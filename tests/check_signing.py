#!/usr/bin/env python3
"""Signs the download with throwaway keys and checks the signature, the
signed program, and scripts/check-download's verdicts on good and bad
downloads.  No real key is used and nothing goes to the network: a root,
a code-signing and a timestamping certificate are made with openssl in
WORK_DIR, and osslsigncode's own timestamp responder stands in for a
server.

  check_signing.py --arch x86 --cpack-config CPackConfig.cmake \\
      --source SOURCE_DIR --work WORK_DIR --floor empty_wmain.exe \\
      --emulator wine --module netmsg.dll --version 1.0.0 \\
      --epoch SOURCE_DATE_EPOCH errtext.exe

The command-line table runs on the signed program under Wine, in the
prefix WINEPREFIX names, whose server must be up.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))

EXTENSIONS = """\
[codesign]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def run(command, **kwargs):
    return subprocess.run(command, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, **kwargs)


def checked(command, **kwargs):
    result = run(command, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed: {result.stdout}{result.stderr}")
    return result


def make_keys(work):
    """The throwaway root, code-signing and timestamping certificates, the
    code-signing pair also as a PKCS#12 file with a password file."""
    keys = os.path.join(work, "keys")
    os.makedirs(keys)
    path = lambda name: os.path.join(keys, name)  # noqa: E731
    with open(path("extensions.cnf"), "w") as f:
        f.write(EXTENSIONS)
    checked(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
             "-keyout", path("root.key"), "-out", path("root.pem"),
             "-days", "30", "-subj", "/CN=errtext test root",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    for name in ("codesign", "tsa"):
        checked(["openssl", "req", "-newkey", "rsa:2048", "-nodes",
                 "-keyout", path(name + ".key"), "-out", path(name + ".csr"),
                 "-subj", f"/CN=errtext test {name}"])
        checked(["openssl", "x509", "-req", "-in", path(name + ".csr"),
                 "-CA", path("root.pem"), "-CAkey", path("root.key"),
                 "-CAcreateserial", "-days", "30", "-out", path(name + ".pem"),
                 "-extfile", path("extensions.cnf"), "-extensions", name])
    with open(path("password"), "w") as f:
        f.write("throwaway password\n")
    checked(["openssl", "pkcs12", "-export", "-inkey", path("codesign.key"),
             "-in", path("codesign.pem"), "-certfile", path("root.pem"),
             "-out", path("codesign.p12"), "-passout",
             "file:" + path("password")])
    return path


def package(cpack_config, out, env):
    """Runs cpack with the signing settings; returns the zip's path."""
    shutil.rmtree(out, ignore_errors=True)
    checked(["cpack", "--config", cpack_config, "-B", out],
            cwd=os.path.dirname(cpack_config), env=dict(os.environ, **env))
    shutil.rmtree(os.path.join(out, "_CPack_Packages"), ignore_errors=True)
    return next(os.path.join(out, name) for name in os.listdir(out)
                if name.endswith(".zip"))


def member(archive, name):
    with zipfile.ZipFile(archive) as z:
        return z.read(name)


def rezip(archive, out, changes):
    """A copy of the zip with some members' bytes changed, and a checksum
    file that matches it, so that only the change is wrong."""
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with zipfile.ZipFile(archive) as source, \
            zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            data = source.read(info)
            target.writestr(info, changes.get(info.filename, lambda d: d)(data))
    write_checksum(out)
    return out


def write_checksum(archive, digest=None):
    if digest is None:
        with open(archive, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
    with open(archive + ".sha256", "w") as f:
        f.write(f"{digest}  {os.path.basename(archive)}\n")


def flip_code_byte(data):
    """One bit flipped in the program's code, past the headers."""
    data = bytearray(data)
    data[0x500] ^= 0x01
    return bytes(data)


def changed_source_build(source, work, epoch, name, env):
    """The same commit with one byte of the usage text changed, built,
    packaged and signed by the packaging command, as the real one is;
    returns its download of the given name."""
    copy = os.path.join(work, "changed-source")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns(
        "build", ".git"))
    path = os.path.join(copy, "src", "errtext.cpp")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace('L"Usage: "', 'L"Usage; "', 1))
    out = os.path.join(work, "changed-package")
    checked(["bash", os.path.join(copy, "scripts", "package"), out],
            env=dict(os.environ, SOURCE_DATE_EPOCH=epoch, **env))
    return os.path.join(out, name)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--arch", "--cpack-config", "--source", "--work",
                   "--floor", "--emulator", "--module", "--version",
                   "--epoch"):
        parser.add_argument(option, required=True)
    parser.add_argument("exe")
    options = parser.parse_args()
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    key = make_keys(work)
    check_download = [os.path.join(options.source, "scripts",
                                   "check-download"),
                      "--ca", key("root.pem"),
                      "--work", os.path.join(work, "check-download")]
    problems = []

    def expect(what, ok, detail=""):
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            print("        " + detail.replace("\n", "\n        "))
            problems.append(what)

    timestamped = {"ERRTEXT_SIGN_PKCS12": key("codesign.p12"),
                   "ERRTEXT_SIGN_PASSWORD_FILE": key("password"),
                   "ERRTEXT_SIGN_URL": "https://errtext.invalid/",
                   "ERRTEXT_TIMESTAMP_CERT": key("tsa.pem"),
                   "ERRTEXT_TIMESTAMP_KEY": key("tsa.key")}
    pem = {"ERRTEXT_SIGN_CERT": key("codesign.pem"),
           "ERRTEXT_SIGN_KEY": key("codesign.key")}
    signed_zip = package(options.cpack_config, os.path.join(work, "signed"),
                         timestamped)
    unsigned_zip = package(options.cpack_config,
                           os.path.join(work, "unsigned"), {})
    signed_exe = os.path.join(work, "errtext.exe")
    with open(signed_exe, "wb") as f:
        f.write(member(signed_zip, "errtext.exe"))

    # The signature, and what it carries.
    verify = run(["osslsigncode", "verify", "-CAfile", key("root.pem"),
                  "-TSA-CAfile", key("root.pem"), "-in", signed_exe])
    print(verify.stdout)
    expect("the signed program verifies against the throwaway root, "
           "timestamp included",
           verify.returncode == 0 and
           "\nSignature verification: ok" in verify.stdout and
           "\nTimestamp Server Signature verification: ok" in verify.stdout
           and "Text description: errtext" in verify.stdout and
           "URL description: https://errtext.invalid/" in verify.stdout,
           verify.stdout + verify.stderr)
    with open(options.exe, "rb") as f:
        expect("without a certificate the download holds the program as "
               "built", member(unsigned_zip, "errtext.exe") == f.read())
    first = package(options.cpack_config, os.path.join(work, "pem-1"), pem)
    second = package(options.cpack_config, os.path.join(work, "pem-2"), pem)
    expect("two signings with a PEM certificate and no timestamp give the "
           "same bytes", member(first, "errtext.exe") ==
           member(second, "errtext.exe") !=
           member(unsigned_zip, "errtext.exe"))

    # The signed program is still the program.
    pe = run([sys.executable, os.path.join(HERE, "check_pe.py"), "--signed",
              "--arch", options.arch, "--version", options.version,
              "--floor", options.floor, signed_exe])
    expect("the signed program passes the PE property test",
           pe.returncode == 0, pe.stdout + pe.stderr)
    cli = run([sys.executable, os.path.join(HERE, "run_cli.py"),
               "--platform", "windows", "--emulator", options.emulator,
               "--module", options.module, signed_exe])
    expect("the signed program passes the command-line table under Wine",
           cli.returncode == 0, cli.stdout[-3000:] + cli.stderr)

    # scripts/check-download on good and bad downloads.
    epoch = options.epoch
    bad = os.path.join(work, "bad")
    wrong_checksum = os.path.join(bad, "checksum", os.path.basename(signed_zip))
    os.makedirs(os.path.dirname(wrong_checksum))
    shutil.copyfile(signed_zip, wrong_checksum)
    write_checksum(wrong_checksum, "0" * 64)
    rows = [
        ("the signed download", signed_zip, 0,
         ["signed by /CN=errtext test codesign, timestamped ",
          "errtext.exe: byte for byte the build, its signature removed",
          "is what this commit makes"]),
        ("the unsigned download", unsigned_zip, 0,
         ["errtext.exe: unsigned", "errtext.exe: byte for byte the build",
          "is what this commit makes"]),
        ("a flipped byte in the program",
         rezip(signed_zip, os.path.join(bad, "flipped",
                                        os.path.basename(signed_zip)),
               {"errtext.exe": flip_code_byte}), 1,
         ["FAIL  errtext.exe: the signature does not verify"]),
        ("a program from one changed source byte, signed again",
         changed_source_build(options.source, work, epoch,
                              os.path.basename(signed_zip), timestamped), 1,
         ["errtext.exe: signed by", "FAIL  errtext.exe differs from the "
          "build, its signature removed"]),
        ("a changed README.txt",
         rezip(signed_zip, os.path.join(bad, "readme",
                                        os.path.basename(signed_zip)),
               {"README.txt": lambda d: d.replace(b"errtext", b"errtekst", 1)}),
         1, ["FAIL  README.txt differs from the build"]),
        ("a wrong .sha256", wrong_checksum, 1,
         ["the checksum does not match"]),
    ]
    for what, archive, status, wants in rows:
        result = run(["bash"] + check_download + [archive])
        output = result.stdout + result.stderr
        print(f"--- scripts/check-download on {what}:\n{output}")
        expect(f"check-download, {what}: exit status {status}",
               result.returncode == status and
               all(want in output for want in wants), output)

    print(f"{len(problems)} failed")
    if not problems:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
