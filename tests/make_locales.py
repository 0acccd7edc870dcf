#!/usr/bin/env python3
"""Makes the C library locales that the conformance runs under Wine take
their language from (Wine reads LC_ALL, and falls back to ASCII texts
where the C library lacks the locale), into a directory that LOCPATH
then names.

  make_locales.py DIR de_DE.UTF-8 fr_FR.UTF-8 ...
"""

import argparse
import os
import subprocess
import sys


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--localedef", required=True)
    parser.add_argument("directory")
    parser.add_argument("locales", nargs="+")
    options = parser.parse_args()
    os.makedirs(options.directory, exist_ok=True)
    for locale in options.locales:
        if os.path.isdir(os.path.join(options.directory, locale)):
            continue
        name, charset = locale.split(".")
        made = subprocess.run([options.localedef, "-i", name, "-f", charset,
                               os.path.join(options.directory, locale)],
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, check=False)
        if made.returncode != 0:
            print(f"localedef could not make {locale}: the tests need "
                  "Debian's locales")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
