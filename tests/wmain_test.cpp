// wmain against the recording platform: the usage text on a console and
// redirected, in the ANSI code pages that matter, and the one argument's
// way to the lookup.
#include "recorder_fixture.h"
#include "usage.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

// Runs wmain in-process and compares three things with table rows: its result, the ordered list of
// platform calls the recorder kept, and the text that came out. A row goes from its table through
// RunWmain, inside StderrDuring so that stream output is caught as bytes, while console output is
// read from the recorder. The recorder must be set up before wmain runs, and expected call lists
// are joined from small helpers that spell each call as the recorder does.
extern "C" int wmain(int argc, wchar_t *argv[], wchar_t *envp[]);

namespace
{

// Runs wmain with the arguments; returns its result.
int RunWmain(const std::vector<std::wstring> &arguments, bool noArguments = false)
{
	// argv needs writable characters, so it points into these copies, which must stay unchanged
	// until wmain returns.
	std::vector<std::wstring> copies = arguments;
	std::vector<wchar_t *> argv;
	argv.reserve(copies.size() + 1);
	// By reference: a copy per turn would die with the turn and leave its pointer in argv
	// dangling.
	for (std::wstring &argument : copies)
		argv.push_back(argument.data());
	// argv ends in null as the C runtime's does, so with an empty list argv[0] is readable and
	// null.
	argv.push_back(nullptr);
	std::vector<wchar_t *> envp = {nullptr};
	return wmain(noArguments ? 0 : static_cast<int>(copies.size()), argv.data(), envp.data());
}

// What the runtime's standard error stream gets while f runs: its
// descriptor points to a file meanwhile.
template <typename F> std::string StderrDuring(F f)
{
	// Text still buffered from before must reach the real stream, or it would count as output of
	// f.
	static_cast<void>(std::fflush(stderr));
	std::FILE *file = std::tmpfile();
	const int saved = dup(STDERR_FILENO);
	if (file == nullptr || saved < 0 || dup2(fileno(file), STDERR_FILENO) < 0) {
		// f has not run here, so what the caller expects f to set keeps its initial value.
		ADD_FAILURE() << "standard error cannot be captured";
		return "";
	}
	f();
	// The buffer has to be emptied while the descriptor still points to the file; after the switch
	// its text would miss the capture.
	static_cast<void>(std::fflush(stderr));
	if (dup2(saved, STDERR_FILENO) < 0)
		ADD_FAILURE() << "standard error cannot be given back";
	close(saved);
	std::string out;
	// The duplicated descriptor shares its offset with the file, which therefore stands at the end
	// of what f wrote.
	std::rewind(file);
	for (int c = 0; (c = std::fgetc(file)) != EOF;)
		out += static_cast<char>(c);
	static_cast<void>(std::fclose(file));
	return out;
}

// Six Greek letters that code page 1252 lacks: six question marks there, twelve bytes in UTF-8.
const std::wstring GREEK_NAME = L"C:\\\u03b4\u03bf\u03ba\u03b9\u03bc\u03ae\\errtext.exe";

// The lines errtext's source defines; the command-line table states them
// in words of its own, so that a fault in these is found there.
std::wstring Usage(const std::wstring &name)
{
	// The fixed parts hold 38 characters and the name comes twice, so a name of n gives 38 + 2n:
	// 80 for the 21 of GREEK_NAME, 52 for "errtext".
	return std::wstring(USAGE_BEFORE_NAME) + name + std::wstring(USAGE_AFTER_NAME) + name +
	       std::wstring(USAGE_END);
}

std::string Convert(std::size_t characters, const char *flags)
{
	return "WideCharToMultiByte(0, " + std::string(flags) + ", " + std::to_string(characters) +
	       " characters)";
}

Calls ConsoleWrites(std::size_t count, std::size_t characters)
{
	Calls writes(count, WriteConsole(characters));
	return writes;
}

// What the usage path calls before it splits into console and redirected output. Defined above the
// tables because they copy it during initialization, which runs from top to bottom.
const Calls START_CALLS = {STD_HANDLE_CALL, CONSOLE_MODE_CALL, "LocalAlloc(0x0)"};

struct UsageCase {
	const char *name;
	bool console;
	unsigned codePage;
	std::wstring invokedAs;
	// How many console writes succeed before the rest fail; 0 fails the first.
	std::size_t consoleWritesThatWork;
	Calls expected;
	std::string bytes;       // what a redirected stream gets
	std::wstring characters; // what a console gets
};

// GoogleTest finds this by argument type and shows the row's name instead of its raw bytes.
void PrintTo(const UsageCase &c, std::ostream *os)
{
	*os << c.name;
}

constexpr std::size_t ALL = ~std::size_t{0};

// A name of 8,184 letters and a pair: "Usage: " puts the pair's high half
// last in the first piece of 8,192 characters.
const std::wstring PAIR_AT_EDGE = std::wstring(8184, L'x') + L"\xd83d\xde00";
const std::wstring LONG_ARGUMENT = std::wstring(40000, L'e');

// The 40,000-character name gives 80,038 characters: nine pieces of 8,192 make 73,728 and 6,310
// remain. PAIR_AT_EDGE gives 16,410: the first piece stops at 8,191 to keep the pair together, the
// second takes 8,192 and 27 remain. Where one write works, two are expected but only the first
// piece's text arrives. UTF-8 expects flag 0x0 because WideCharToMultiByte rejects 0x400 for that
// code page.
const UsageCase USAGE_CASES[] = {
        {"code page 1252: the default character for what it lacks", false, 1252, GREEK_NAME, ALL,
         Join({START_CALLS, {"GetACP()", Convert(80, "0x400"), RELEASE_CALL}}),
         "Usage: C:\\??????\\errtext.exe <error number>\nExample: C:\\??????\\errtext.exe 1234\n",
         L""},
        {"UTF-8 as the ANSI code page: no flag, every character", false, CP_UTF8, GREEK_NAME, ALL,
         Join({START_CALLS, {"GetACP()", Convert(80, "0x0"), RELEASE_CALL}}),
         "Usage: C:\\\xce\xb4\xce\xbf\xce\xba\xce\xb9\xce\xbc\xce\xae\\errtext.exe <error "
         "number>\nExample: C:\\\xce\xb4\xce\xbf\xce\xba\xce\xb9\xce\xbc\xce\xae\\errtext.exe "
         "1234\n",
         L""},
        {"a console gets the characters in one write", true, 1252, GREEK_NAME, ALL,
         Join({START_CALLS, {WriteConsole(80), RELEASE_CALL}}), "", Usage(GREEK_NAME)},
        {"a 40,000-character name: pieces of 8,192 characters", true, 1252, LONG_ARGUMENT, ALL,
         Join({START_CALLS, ConsoleWrites(9, 8192), {WriteConsole(6310), RELEASE_CALL}}), "",
         Usage(LONG_ARGUMENT)},
        {"a surrogate pair at a piece's edge goes whole into the next", true, 1252, PAIR_AT_EDGE,
         ALL,
         Join({START_CALLS,
               {WriteConsole(8191), WriteConsole(8192), WriteConsole(27), RELEASE_CALL}}),
         "", Usage(PAIR_AT_EDGE)},
        {"a failed piece is the last one tried", true, 1252, LONG_ARGUMENT, 1,
         Join({START_CALLS, ConsoleWrites(2, 8192), {RELEASE_CALL}}), "",
         Usage(LONG_ARGUMENT).substr(0, 8192)},
        {"a failed console write: nothing else is written", true, 1252, L"errtext", 0,
         Join({START_CALLS, {WriteConsole(52), RELEASE_CALL}}), "", L""},
};

using UsageTest = RecorderTest<UsageCase>;

TEST_P(UsageTest, WritesBothLinesAndReleases)
{
	const UsageCase &c = GetParam();
	recorder.console = c.console;
	recorder.ansiCodePage = c.codePage;
	recorder.consoleWritesThatWork = c.consoleWritesThatWork;
	// Starts at 0, so the 1 expected below can only come from wmain.
	int status = 0;

	const std::string bytes = StderrDuring([&] { status = RunWmain({c.invokedAs}); });

	EXPECT_EQ(status, 1);
	EXPECT_EQ(recorder.calls, c.expected);
	EXPECT_EQ(bytes, c.bytes);
	// Compared as a bool so that a mismatch reports two sizes, not up to 80,038 characters.
	EXPECT_TRUE(recorder.writtenWide == c.characters)
	        << recorder.writtenWide.size() << " characters written, want "
	        << c.characters.size();
	EXPECT_EQ(recorder.written, "");
}

INSTANTIATE_TEST_SUITE_P(Usage, UsageTest, testing::ValuesIn(USAGE_CASES));

// The count decides between the usage text and the one lookup.
struct ArgumentCase {
	const char *name;
	std::vector<std::wstring> arguments;
	bool noArguments;
	int status;
	Calls expected;
};

void PrintTo(const ArgumentCase &c, std::ostream *os)
{
	*os << c.name;
}

// The tail of a successful run: the output handle and its mode are asked for just before the
// message. Flags 0x1b00 are 0x1300 plus 0x800, which makes FormatMessageA search the given module
// as well as the system.
Calls Lookup(const char *flags, const char *source, const char *id)
{
	return {STD_HANDLE_CALL, CONSOLE_MODE_CALL,
	        "FormatMessageA(" + std::string(flags) + ", " + source + ", " + id +
	                ", 0x400, size 0, no arguments)"};
}

// ArgumentTest sets neither console nor code page, so this list relies on the recorder starting
// out redirected and with a code page other than UTF-8.
Calls UsageCalls(std::size_t characters)
{
	return Join({START_CALLS, {"GetACP()", Convert(characters, "0x400"), RELEASE_CALL}});
}

// -1 becomes 4294967295 as an unsigned 32-bit value. The module is loaded before the lookup and
// freed after it. With no name at all, 50 characters leave 12 for two names, so a six-character
// one is used.
const ArgumentCase ARGUMENT_CASES[] = {
        {"one argument is converted and looked up",
         {L"errtext", L"2"},
         false,
         0,
         Join({{"_wtoi(2)"}, Lookup("0x1300", "null", "2")})},
        {"-1 asks for 0xFFFFFFFF",
         {L"errtext", L"-1"},
         false,
         0,
         Join({{"_wtoi(-1)"}, Lookup("0x1300", "null", "4294967295")})},
        {"2100 is offered to the network module",
         {L"errtext", L"2100"},
         false,
         0,
         Join({{"_wtoi(2100)", "GetSystemDirectoryW(260)",
                "LoadLibraryExW(C:\\Windows\\system32\\netmsg.dll, null, 0x2)"},
               Lookup("0x1b00", "module", "2100"),
               {"FreeLibrary(module)"}})},
        {"two arguments: no conversion, no lookup",
         {L"errtext", L"1234", L"5"},
         false,
         1,
         UsageCalls(52)},
        {"no argument", {L"errtext"}, false, 1, UsageCalls(52)},
        {"no arguments at all, not even a name", {}, true, 1, UsageCalls(50)},
};

using ArgumentTest = RecorderTest<ArgumentCase>;

TEST_P(ArgumentTest, LooksUpOnlyForOneArgument)
{
	const ArgumentCase &c = GetParam();
	int status = 0;

	// The text is dropped, since UsageTest checks it; capturing keeps it out of the test log.
	static_cast<void>(StderrDuring([&] { status = RunWmain(c.arguments, c.noArguments); }));

	EXPECT_EQ(status, c.status);
	// The whole list is compared, so a conversion or lookup in a usage row fails even if the
	// status is right.
	EXPECT_EQ(recorder.calls, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ArgumentTest, testing::ValuesIn(ARGUMENT_CASES));

} // namespace
