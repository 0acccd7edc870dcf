"""The command lines that matter, as a user types them.

One table for every platform.  A row gives the arguments after the
program's name, the exit status, and what standard error must hold:
USAGE for the two usage lines, or the number whose text (possibly none)
must appear, byte for byte.  Then the platform behaviour that the row
relies on, and where the tests' own network message module lies for the
row: nowhere (None), in the system directory (SYSTEM), or planted in the
current directory and beside the program (PLANTED).  Standard output
must stay empty in every row.

A few rows say more: a number per platform where the platforms' runtimes
convert differently (the row's note says how); the streams the program
starts with, when they are not the usual ones; the name it is invoked by;
or the one platform the row can run on, and the note says why.
"""

from collections import namedtuple

USAGE = "usage"
SYSTEM = "system"
PLANTED = "planted"

# The streams a row can start the program with.  Where standard error is
# not captured, its bytes go unchecked; the exit status still counts, and
# a signal's death is a wrong exit status.
STDERR_CLOSED = "standard error closed"
STDERR_FULL = "standard error on /dev/full"
STDERR_BROKEN_PIPE = "standard error into a pipe without a reader"
STDIN_STDOUT_CLOSED = "standard input and standard output closed"

POSIX = "posix"
WINDOWS = "windows"

# Wine's msvcrt reads any Unicode decimal digit as a digit and any Unicode
# space as white space, as the Windows runtime does; the POSIX layer knows
# the ASCII ones only.
UNICODE_DIGITS = ("_wtoi on Windows reads Unicode digits and spaces; "
                  "the POSIX layer only ASCII ones")
# CreateProcess takes a command line of at most 32,767 characters, so
# Wine does not start the program with a longer one.
LONG_LINE = "a command line this long exists on POSIX hosts only"

Case = namedtuple("Case",
                  "name args status stderr relies_on module streams "
                  "invoked_as only",
                  defaults=[None, None, None, None])

CASES = [Case(*row) for row in [
    ("no argument", [], 1, USAGE,
     "the start-up passes the invoked name as element 0"),
    ("two numbers", ["1234", "5"], 1, USAGE,
     "nothing is looked up when the count is wrong"),
    ("three arguments", ["2", "2", "2"], 1, USAGE,
     "any count but one is wrong"),
    ("an empty second argument", ["2", ""], 1, USAGE,
     "an empty argument still counts"),
    ("a known code", ["2"], 0, 2,
     "the system table has a text for 2"),
    ("the example's code", ["1234"], 0, 1234,
     "the system table's text for 1234, or none"),
    ("not a number", ["abc"], 0, 0,
     "_wtoi gives 0 when there is no number"),
    ("spaces, digits, letters", ["  42abc"], 0, 42,
     "_wtoi skips white space and stops at a letter"),
    ("tab before digits", ["\t2"], 0, 2,
     "_wtoi skips a tab"),
    ("white space inside", ["2 5"], 0, 2,
     "_wtoi stops at a space after digits"),
    ("hexadecimal", ["0x1F"], 0, 0,
     "_wtoi stops at the x"),
    ("exponent", ["2e3"], 0, 2,
     "_wtoi reads no exponent"),
    ("wildcard", ["*"], 0, 0,
     "the start-up expands no wildcard (files 2 and 5 lie in the "
     "current directory)"),
    ("minus one", ["-1"], 0, 0xFFFFFFFF,
     "-1 taken bit for bit is 0xFFFFFFFF, which has no text"),
    ("plus sign", ["+2"], 0, 2,
     "_wtoi takes one plus sign"),
    ("two signs", ["--2"], 0, 0,
     "_wtoi takes one sign only"),
    ("negative zero", ["-0"], 0, 0,
     "-0 is 0"),
    ("leading zeros", ["0002"], 0, 2,
     "_wtoi reads leading zeros as decimal, not octal"),
    ("empty argument", [""], 0, 0,
     "an empty argument converts to 0"),
    ("INT_MAX", ["2147483647"], 0, 0x7FFFFFFF,
     "the largest int converts exactly"),
    ("one past INT_MAX", ["2147483648"], 0, 0x7FFFFFFF,
     "_wtoi saturates at INT_MAX"),
    ("INT_MIN", ["-2147483648"], 0, 0x80000000,
     "the smallest int converts exactly"),
    ("one past INT_MIN", ["-2147483649"], 0, 0x80000000,
     "_wtoi saturates at INT_MIN"),
    ("below the network range", ["2099"], 0, 2099,
     "2099 is looked up in the system table alone"),
    ("lower bound of the network range", ["2100"], 0, 2100,
     "2100 is offered to netmsg.dll first"),
    ("upper bound of the network range", ["2999"], 0, 2999,
     "2999 is offered to netmsg.dll first"),
    ("above the network range", ["3000"], 0, 3000,
     "3000 is looked up in the system table alone"),

    # The network message module.  A POSIX host has none, so there these
    # rows give the system table's text alone.
    ("module's text at the lower bound", ["2100"], 0, 2100,
     "the module is searched before the system table", SYSTEM),
    ("module's text at the upper bound", ["2999"], 0, 2999,
     "the module is searched before the system table", SYSTEM),
    ("module's text of two lines", ["2500"], 0, 2500,
     "a text is written whole, with its own line ends", SYSTEM),
    ("nothing from the module below the range", ["2099"], 0, 2099,
     "the module is not loaded for 2099", SYSTEM),
    ("nothing from the module above the range", ["3000"], 0, 3000,
     "the module is not loaded for 3000", SYSTEM),
    ("module wins over the system table", ["2250"], 0, 2250,
     "the system table has a text for 2250 too", SYSTEM),
    ("insert sequence unexpanded", ["2102"], 0, 2102,
     "FORMAT_MESSAGE_IGNORE_INSERTS leaves %1 as it stands", SYSTEM),
    ("in the range, in no table", ["2998"], 0, 2998,
     "neither table has a text for 2998", SYSTEM),
    ("module absent: the system table's text", ["2250"], 0, 2250,
     "the lookup goes on without the module"),
    ("planted modules are not used", ["2250"], 0, 2250,
     "only the system directory's module is loaded", PLANTED),
    ("planted modules give no text", ["2100"], 0, 2100,
     "only the system directory's module is loaded", PLANTED),

    # Hostile input: whatever the argument, one lookup and status 0.
    ("only white space", ["   "], 0, 0,
     "_wtoi gives 0 when white space has no number after it"),
    ("a lone minus", ["-"], 0, 0,
     "_wtoi gives 0 for a sign without digits"),
    ("a lone plus", ["+"], 0, 0,
     "_wtoi gives 0 for a sign without digits"),
    ("plus then minus", ["+-2"], 0, 0,
     "_wtoi takes one sign only"),
    ("a sign after white space", ["  +2"], 0, 2,
     "_wtoi takes the sign after the white space"),
    ("minus after white space", [" \t-2"], 0, 0xFFFFFFFE,
     "-2 taken bit for bit is 0xFFFFFFFE"),
    ("digits then text", ["2abc"], 0, 2,
     "_wtoi stops at the first letter"),
    ("30 digits", ["9" * 30], 0, 0x7FFFFFFF,
     "_wtoi saturates at INT_MAX however long the number"),
    ("minus 30 digits", ["-" + "9" * 30], 0, 0x80000000,
     "_wtoi saturates at INT_MIN however long the number"),
    ("4294967295", ["4294967295"], 0, 0x7FFFFFFF,
     "_wtoi saturates rather than reading an unsigned value"),
    ("4294967298 does not wrap to 2", ["4294967298"], 0, 0x7FFFFFFF,
     "_wtoi saturates rather than wrapping"),
    ("30,000 spaces, then 2", [" " * 30000 + "2"], 0, 2,
     "_wtoi skips any amount of white space"),
    ("99,999 spaces, then 2", [" " * 99999 + "2"], 0, 2,
     LONG_LINE, None, None, None, POSIX),
    ("2, then 99,999 letters", ["2" + "x" * 99999], 0, 2,
     LONG_LINE, None, None, None, POSIX),
    ("100,000 digits", ["1" * 100000], 0, 0x7FFFFFFF,
     LONG_LINE, None, None, None, POSIX),
    ("a non-ASCII letter", ["\u00e9"], 0, 0,
     "_wtoi gives 0 for a letter"),
    ("a superscript two", ["\u00b2"], 0, 0,
     "_wtoi takes no superscript for a digit"),
    ("an Arabic-Indic digit", ["\u0662"], 0, {POSIX: 0, WINDOWS: 2},
     UNICODE_DIGITS),
    ("a fullwidth digit", ["\uff12"], 0, {POSIX: 0, WINDOWS: 2},
     UNICODE_DIGITS),
    ("a no-break space, then 2", ["\u00a02"], 0, {POSIX: 0, WINDOWS: 2},
     UNICODE_DIGITS),
    ("2, then an Arabic-Indic 2", ["2\u0662"], 0, {POSIX: 2, WINDOWS: 22},
     UNICODE_DIGITS),
    ("bytes that are not UTF-8", [b"\xff2"], 0, 0,
     "the start-up keeps a bad byte as a character that is no digit "
     "(a Windows command line is UTF-16)", None, None, None, POSIX),
    ("digits, then a bad byte", [b"2\xff\xc3"], 0, 2,
     "_wtoi stops at a bad byte (a Windows command line is UTF-16)",
     None, None, None, POSIX),
    ("an invoked name that is not UTF-8", [], 1, USAGE,
     "the start-up gives back the name's bytes (Wine names the program "
     "by its path)", None, None, b"./err\xfftext\xc3\xa9\xed\xa0\x80", POSIX),
    ("an invoked name of 5,000 characters", [], 1, USAGE,
     "the usage lines show the whole name (Wine names the program by its "
     "path)", None, None, b"errtext-" + b"\xc3\xa9" * 4996, POSIX),
    ("an empty invoked name", [], 1, USAGE,
     "the start-up passes an empty name as it is (Wine names the program "
     "by its path)", None, None, b"", POSIX),
    ("an invoked name beyond the BMP", [], 1, USAGE,
     "the start-up gives back a four-byte character whole (Wine names the "
     "program by its path)", None, None, "err\U0001F600".encode(), POSIX),
    # The layer's output goes out in chunks of 1,021 ASCII bytes: with
    # these names a usage line's line end is a chunk of its own.
    ("a usage line of 1,022 bytes", [], 1, USAGE,
     "a line's last byte is written too (Wine names the program by its "
     "path)", None, None, b"e" * 999, POSIX),
    ("an example line of 1,022 bytes", [], 1, USAGE,
     "a line's last byte is written too (Wine names the program by its "
     "path)", None, None, b"e" * 1007, POSIX),
    ("a thousand arguments", ["2"] * 1000, 1, USAGE,
     "any count but one is wrong"),

    # Broken streams: the same exit status, and no signal.
    ("lookup, standard error closed", ["2"], 0, 2,
     "a write to a closed handle fails quietly", None, STDERR_CLOSED),
    ("usage, standard error closed", [], 1, USAGE,
     "a write to a closed stream fails quietly", None, STDERR_CLOSED),
    ("lookup, standard error full", ["2"], 0, 2,
     "a write to a full device fails quietly", None, STDERR_FULL),
    ("usage, standard error full", [], 1, USAGE,
     "a write to a full device fails quietly", None, STDERR_FULL),
    ("lookup, broken pipe", ["2"], 0, 2,
     "a write to a pipe without a reader fails, with no SIGPIPE", None,
     STDERR_BROKEN_PIPE),
    ("usage, broken pipe", [], 1, USAGE,
     "a write to a pipe without a reader fails, with no SIGPIPE", None,
     STDERR_BROKEN_PIPE),
    ("lookup, standard input and output closed", ["2"], 0, 2,
     "the program needs neither", None, STDIN_STDOUT_CLOSED),
    ("usage, standard input and output closed", [], 1, USAGE,
     "the program needs neither", None, STDIN_STDOUT_CLOSED),
]]
