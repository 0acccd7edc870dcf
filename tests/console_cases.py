"""What errtext shows on a Windows console and what a redirect gets, in
languages whose console (OEM) code page is not their ANSI one.

A row gives the locale Wine runs in, the language id of Wine's own texts
for it, the ANSI code page of that locale, the program's arguments, and
the platform behaviour the row relies on.  A number as the arguments is
looked up, and the expected text is Wine's own for that language; None
runs the program with no argument, from a directory whose name the
ANSI code page cannot spell, and the expected text is the usage lines.
"""

from collections import namedtuple

# The directory the usage rows copy the program into, under drive C.
FOREIGN_DIRECTORY = "\u03b4\u03bf\u03ba\u03b9\u03bc\u03ae"  # Greek "test"

Case = namedtuple("Case", "name locale language codepage number relies_on")

CASES = [Case(*row) for row in [
    ("German, invalid function", "de_DE.UTF-8", 0x407, "cp1252", 1,
     "the console shows a u with umlaut from WriteConsoleW, not the ANSI "
     "byte read in code page 850"),
    ("German, invalid parameter", "de_DE.UTF-8", 0x407, "cp1252", 87,
     "the same, in another text"),
    ("French, access denied", "fr_FR.UTF-8", 0x40C, "cp1252", 5,
     "e with grave and acute accents, which code page 850 places elsewhere"),
    ("German, usage from a Greek directory", "de_DE.UTF-8", 0x407, "cp1252",
     None,
     "the invoked name is written whole; redirected, its Greek letters "
     "become the code page's default character"),
    ("Hindi, usage from a Greek directory", "hi_IN.UTF-8", 0x439, "utf-8",
     None,
     "Wine makes UTF-8 the ANSI code page for a locale that has no other, "
     "as Windows does when a user chooses it; redirected, the Greek "
     "letters come out as their UTF-8 bytes"),
]]
