"""The command lines that matter, as a user types them.

One table for every platform: run_cli.py runs it on the POSIX build, and
the conformance program on Windows, from a header that
conformance/make_tables.py writes from this file; both take it from here,
apart from either.  A row gives the arguments after the program's name, the exit status, and what standard error must hold:
USAGE for the two usage lines, or the number whose text (possibly none)
must appear, byte for byte.  Then the platform behaviour that the row
relies on, and where the tests' module (a network message module) lies
for the row: nowhere (None), in the system directory (SYSTEM), planted in
the current directory and beside the program (PLANTED), or in the system
directory of the other architecture on 64-bit Windows (OTHER_SYSTEM: the
64-bit system32 for a 32-bit program, which WoW64 sends to SysWOW64, and
SysWOW64 for a 64-bit one; a row that runs only where there is one).  Standard output
must stay empty in every row.

A few rows say more: a number per platform where the platforms' runtimes
convert differently (the row's note says how; on Windows the conformance
program takes the number from msvcrt itself, and checks the one written
here under Wine, whose behaviour the user documents quote); the streams the program
starts with, when they are not the usual ones; the name it is invoked by;
or the one platform the row can run on, and the note says why.
"""

import enum
from collections import namedtuple

# Standard error holds the two usage lines.
USAGE = "usage"


class Module(enum.Enum):
    """Where the tests' module lies for a row."""
    SYSTEM = "system"
    PLANTED = "planted"
    OTHER_SYSTEM = "other system"


class Streams(enum.Enum):
    """The streams a row can start the program with.  A file's bytes are
    checked as a pipe's are; where standard error is neither, its bytes
    go unchecked; the exit status still counts, and a signal's death is a
    wrong exit status."""
    STDERR_CLOSED = "standard error closed"
    STDERR_NUL = "standard error on the null device"
    STDERR_FILE = "standard error into a file"
    STDERR_FULL = "standard error on /dev/full"
    STDERR_BROKEN_PIPE = "standard error into a pipe without a reader"
    STDIN_STDOUT_CLOSED = "standard input and standard output closed"


class Platform(enum.Enum):
    POSIX = "posix"
    WINDOWS = "windows"


# Short names for the table's rows.
POSIX = Platform.POSIX
WINDOWS = Platform.WINDOWS
SYSTEM = Module.SYSTEM
PLANTED = Module.PLANTED
OTHER_SYSTEM = Module.OTHER_SYSTEM


def usage(name: bytes, line_end: bytes) -> bytes:
    """The two usage lines, for the name the program was started by."""
    return b"".join([b"Usage: ", name, b" <error number>", line_end,
                     b"Example: ", name, b" 1234", line_end])

# Wine's msvcrt reads many Unicode decimal digits as digits (Arabic-Indic
# and fullwidth ones among them, though not all: NKo and Tamil digits read
# as 0) and the no-break space as white space, Wine 8 and Wine 10 alike;
# the POSIX layer knows the ASCII ones only.
UNICODE_DIGITS = ("_wtoi on Windows reads many Unicode digits and the "
                  "no-break space, as its runtime decides (Wine 8 and 10 "
                  "read the same ones); the POSIX layer only ASCII ones")
# CreateProcess takes a command line of at most 32,767 characters, so
# Wine does not start the program with a longer one.
LONG_LINE = "a command line this long exists on POSIX hosts only"

Case = namedtuple("Case",
                  "name args status stderr relies_on module streams "
                  "invoked_as only",
                  defaults=[None, None, None, None])

CASES = [
    Case("no argument", [], 1, USAGE,
     "the start-up passes the invoked name as element 0"),
    Case("two numbers", ["1234", "5"], 1, USAGE,
     "nothing is looked up when the count is wrong"),
    Case("three arguments", ["2", "2", "2"], 1, USAGE,
     "any count but one is wrong"),
    Case("an empty second argument", ["2", ""], 1, USAGE,
     "an empty argument still counts"),
    Case("a known code", ["2"], 0, 2,
     "the system table has a text for 2"),
    Case("the example's code", ["1234"], 0, 1234,
     "the system table's text for 1234, or none"),
    Case("not a number", ["abc"], 0, 0,
     "_wtoi gives 0 when there is no number"),
    Case("spaces, digits, letters", ["  42abc"], 0, 42,
     "_wtoi skips white space and stops at a letter"),
    Case("tab before digits", ["\t2"], 0, 2,
     "_wtoi skips a tab"),
    Case("white space inside", ["2 5"], 0, 2,
     "_wtoi stops at a space after digits"),
    Case("hexadecimal", ["0x1F"], 0, 0,
     "_wtoi stops at the x"),
    Case("exponent", ["2e3"], 0, 2,
     "_wtoi reads no exponent"),
    Case("wildcard", ["*"], 0, 0,
     "the start-up expands no wildcard (files 2 and 5 lie in the "
     "current directory)"),
    Case("minus one", ["-1"], 0, 0xFFFFFFFF,
     "-1 taken bit for bit is 0xFFFFFFFF, which has no text"),
    Case("plus sign", ["+2"], 0, 2,
     "_wtoi takes one plus sign"),
    Case("two signs", ["--2"], 0, 0,
     "_wtoi takes one sign only"),
    Case("negative zero", ["-0"], 0, 0,
     "-0 is 0"),
    Case("leading zeros", ["0002"], 0, 2,
     "_wtoi reads leading zeros as decimal, not octal"),
    Case("empty argument", [""], 0, 0,
     "an empty argument converts to 0"),
    Case("INT_MAX", ["2147483647"], 0, 0x7FFFFFFF,
     "the largest int converts exactly"),
    Case("one past INT_MAX", ["2147483648"], 0, 0x7FFFFFFF,
     "_wtoi saturates at INT_MAX"),
    Case("INT_MIN", ["-2147483648"], 0, 0x80000000,
     "the smallest int converts exactly"),
    Case("one past INT_MIN", ["-2147483649"], 0, 0x80000000,
     "_wtoi saturates at INT_MIN"),
    Case("an HRESULT as its signed decimal", ["-2147024891"], 0, 0x80070005,
     "the bits of E_ACCESSDENIED, HRESULT_FROM_WIN32(5), whose text the "
     "system table holds or not (Wine 8 and 10: their text for 5)"),
    Case("an HRESULT as its unsigned decimal", ["2147942405"], 0, 0x7FFFFFFF,
     "_wtoi saturates at INT_MAX, so 0x80070005 typed as unsigned is not "
     "read"),
    Case("an HRESULT in hexadecimal", ["0x80070005"], 0, 0,
     "_wtoi stops at the x: code 0's text"),
    Case("below the network range", ["2099"], 0, 2099,
     "2099 is looked up in the system table alone"),
    Case("lower bound of the network range", ["2100"], 0, 2100,
     "2100 is offered to netmsg.dll first"),
    Case("upper bound of the network range", ["2999"], 0, 2999,
     "2999 is offered to netmsg.dll first"),
    Case("above the network range", ["3000"], 0, 3000,
     "3000 is looked up in the system table alone"),

    # The network message module.  A POSIX host has none, so there these
    # rows could not differ from the rows above them: Windows only.
    Case("module's text at the lower bound", ["2100"], 0, 2100,
     "the module is searched before the system table", module=SYSTEM, only=WINDOWS),
    Case("module's text at the upper bound", ["2999"], 0, 2999,
     "the module is searched before the system table", module=SYSTEM, only=WINDOWS),
    Case("module's text of two lines", ["2500"], 0, 2500,
     "a text is written whole, with its own line ends", module=SYSTEM, only=WINDOWS),
    Case("nothing from the module below the range", ["2099"], 0, 2099,
     "the module is not loaded for 2099", module=SYSTEM, only=WINDOWS),
    Case("nothing from the module above the range", ["3000"], 0, 3000,
     "the module is not loaded for 3000", module=SYSTEM, only=WINDOWS),
    Case("module wins over the system table", ["2250"], 0, 2250,
     "the system table has a text for 2250 too", module=SYSTEM, only=WINDOWS),
    Case("insert sequence unexpanded", ["2102"], 0, 2102,
     "FORMAT_MESSAGE_IGNORE_INSERTS leaves %1 as it stands", module=SYSTEM, only=WINDOWS),
    Case("in the range, in no table", ["2998"], 0, 2998,
     "neither table has a text for 2998", module=SYSTEM, only=WINDOWS),
    Case("module absent: the system table's text", ["2250"], 0, 2250,
     "the lookup goes on without the module"),
    Case("planted modules are not used", ["2250"], 0, 2250,
     "only the system directory's module is loaded", module=PLANTED, only=WINDOWS),
    Case("planted modules give no text", ["2100"], 0, 2100,
     "only the system directory's module is loaded", module=PLANTED, only=WINDOWS),
    Case("the other architecture's module is not used", ["2250"], 0, 2250,
     "WoW64's redirection more than errtext: errtext asks for the system "
     "directory, and Wine, as 64-bit Windows does, gives a 32-bit program "
     "SysWOW64 and a 64-bit one system32", module=OTHER_SYSTEM, only=WINDOWS),

    # Hostile input: whatever the argument, one lookup and status 0.
    Case("only white space", ["   "], 0, 0,
     "_wtoi gives 0 when white space has no number after it"),
    Case("a lone minus", ["-"], 0, 0,
     "_wtoi gives 0 for a sign without digits"),
    Case("a lone plus", ["+"], 0, 0,
     "_wtoi gives 0 for a sign without digits"),
    Case("plus then minus", ["+-2"], 0, 0,
     "_wtoi takes one sign only"),
    Case("a sign after white space", ["  +2"], 0, 2,
     "_wtoi takes the sign after the white space"),
    Case("minus after white space", [" \t-2"], 0, 0xFFFFFFFE,
     "-2 taken bit for bit is 0xFFFFFFFE"),
    Case("digits then text", ["2abc"], 0, 2,
     "_wtoi stops at the first letter"),
    Case("30 digits", ["9" * 30], 0, 0x7FFFFFFF,
     "_wtoi saturates at INT_MAX however long the number"),
    Case("minus 30 digits", ["-" + "9" * 30], 0, 0x80000000,
     "_wtoi saturates at INT_MIN however long the number"),
    Case("4294967295", ["4294967295"], 0, 0x7FFFFFFF,
     "_wtoi saturates rather than reading an unsigned value"),
    Case("4294967298 does not wrap to 2", ["4294967298"], 0, 0x7FFFFFFF,
     "_wtoi saturates rather than wrapping"),
    Case("30,000 spaces, then 2", [" " * 30000 + "2"], 0, 2,
     "_wtoi skips any amount of white space"),
    Case("99,999 spaces, then 2", [" " * 99999 + "2"], 0, 2,
     LONG_LINE, only=POSIX),
    Case("2, then 99,999 letters", ["2" + "x" * 99999], 0, 2,
     LONG_LINE, only=POSIX),
    Case("100,000 digits", ["1" * 100000], 0, 0x7FFFFFFF,
     LONG_LINE, only=POSIX),
    Case("a non-ASCII letter", ["\u00e9"], 0, 0,
     "_wtoi gives 0 for a letter"),
    Case("a superscript two", ["\u00b2"], 0, 0,
     "_wtoi takes no superscript for a digit"),
    Case("an Arabic-Indic digit", ["\u0662"], 0, {POSIX: 0, WINDOWS: 2},
     UNICODE_DIGITS),
    Case("a fullwidth digit", ["\uff12"], 0, {POSIX: 0, WINDOWS: 2},
     UNICODE_DIGITS),
    Case("a no-break space, then 2", ["\u00a02"], 0, {POSIX: 0, WINDOWS: 2},
     UNICODE_DIGITS),
    Case("2, then an Arabic-Indic 2", ["2\u0662"], 0, {POSIX: 2, WINDOWS: 22},
     UNICODE_DIGITS),
] + [
    # The documents name these: the digits Wine's msvcrt reads as digits,
    # and the ones it does not.
    Case(f"{name} five", [five], 0, {POSIX: 0, WINDOWS: windows},
         UNICODE_DIGITS)
    for name, five, windows in [
        ("a Devanagari", "\u096b", 5),
        ("a Thai", "\u0e55", 5),
        ("a Mongolian", "\u1815", 5),
        ("a fullwidth", "\uff15", 5),
        ("an NKo", "\u07c5", 0),
        ("a Tamil", "\u0beb", 0),
        ("a Limbu", "\u194b", 0),
        ("a mathematical bold", "\U0001d7d3", 0),
    ]
] + [
    Case("a next-line control, then 2", ["\u00852"], 0, 0,
         "U+0085 is white space to neither runtime"),
    Case("bytes that are not UTF-8", [b"\xff2"], 0, 0,
     "the start-up keeps a bad byte as a character that is no digit "
     "(a Windows command line is UTF-16)", only=POSIX),
    Case("digits, then a bad byte", [b"2\xff\xc3"], 0, 2,
     "_wtoi stops at a bad byte (a Windows command line is UTF-16)",
     only=POSIX),
    Case("an invoked name that is not UTF-8", [], 1, USAGE,
     "the start-up gives back the name's bytes (Wine names the program "
     "by its path)", invoked_as=b"./err\xfftext\xc3\xa9\xed\xa0\x80", only=POSIX),
    Case("an invoked name of 5,000 characters", [], 1, USAGE,
     "the usage lines show the whole name (Wine names the program by its "
     "path)", invoked_as=b"errtext-" + b"\xc3\xa9" * 4996, only=POSIX),
    Case("an empty invoked name", [], 1, USAGE,
     "the start-up passes an empty name as it is (Wine names the program "
     "by its path)", invoked_as=b"", only=POSIX),
    Case("an invoked name beyond the BMP", [], 1, USAGE,
     "the start-up gives back a four-byte character whole (Wine names the "
     "program by its path)", invoked_as="err\U0001F600".encode(), only=POSIX),
    Case("a thousand arguments", ["2"] * 1000, 1, USAGE,
     "any count but one is wrong"),

    # Standard error as a file and as the null device: the same bytes
    # as into a pipe, which the file's are checked against, and the same
    # exit status.  The file's rows come first: a program that writes
    # without end takes the null device's rows to their time-out, and
    # after two such runs the conformance program gives up.
    Case("lookup, standard error into a file", ["2"], 0, 2,
     "a file takes the text as a pipe does", streams=Streams.STDERR_FILE),
    Case("usage, standard error into a file", [], 1, USAGE,
     "a file takes the usage lines as a pipe does", streams=Streams.STDERR_FILE),
    Case("lookup, standard error on the null device", ["2"], 0, 2,
     "a write to the null device succeeds", streams=Streams.STDERR_NUL),
    Case("usage, standard error on the null device", [], 1, USAGE,
     "a write to the null device succeeds", streams=Streams.STDERR_NUL),

    # Broken streams: the same exit status, and no signal.
    Case("lookup, standard error closed", ["2"], 0, 2,
     "a write to a closed handle fails quietly", streams=Streams.STDERR_CLOSED),
    Case("usage, standard error closed", [], 1, USAGE,
     "a write to a closed stream fails quietly", streams=Streams.STDERR_CLOSED),
    Case("lookup, standard error full", ["2"], 0, 2,
     "a write to a full device fails quietly", streams=Streams.STDERR_FULL),
    Case("usage, standard error full", [], 1, USAGE,
     "a write to a full device fails quietly", streams=Streams.STDERR_FULL),
    Case("lookup, broken pipe", ["2"], 0, 2,
     "a write to a pipe without a reader fails, with no SIGPIPE",
     streams=Streams.STDERR_BROKEN_PIPE),
    Case("usage, broken pipe", [], 1, USAGE,
     "a write to a pipe without a reader fails, with no SIGPIPE",
     streams=Streams.STDERR_BROKEN_PIPE),
    Case("lookup, standard input and output closed", ["2"], 0, 2,
     "the program needs neither", streams=Streams.STDIN_STDOUT_CLOSED),
    Case("usage, standard input and output closed", [], 1, USAGE,
     "the program needs neither", streams=Streams.STDIN_STDOUT_CLOSED),
]
