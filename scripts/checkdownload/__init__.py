"""Checks a downloaded errtext zip against a commit of this checkout; run
as scripts/check-download, which says how.

Everything a download holds is untrusted: the zip's directory and local
headers are read with struct from its bytes, the programs' PE fields with
pefile, their signatures' structure (how many, nested or not, the
signer's certificate, the timestamp) from the PKCS#7 itself with
asn1crypto.  osslsigncode is asked only what it alone answers, whether
the chain and the digest verify, and is judged by its exit status; openssl
verify's exit status says why a chain does not, and which certificates
issued which, and openssl ts's whether the timestamp verifies.  No text of
the download's or a signer's reaches the terminal but through shown(), and
what none of the checks foresaw ends in a FAIL line, not a traceback.

One module for each concern: verdict (the lines and statuses), cli (the
options), tools (the programs it runs, git among them), sums (the
checksum file and what a download's name says), zipreader (the zip),
authenticode (the programs and their signatures), trust (whether a
signature verifies, and why not), rebuild (the build and the work
folder) and check (the phases, and main).
"""

import importlib
import sys

# Debian's modules that the others read a download with, looked for first.
try:
    for module in ("pefile", "asn1crypto"):
        importlib.import_module(module)
except ImportError as missing:
    print(f"ERROR cannot check: {missing.name} not found: install Debian's "
          "python3-pefile and python3-asn1crypto", flush=True)
    sys.exit(2)
