#include "checks/console.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/buffer.h"
#include "base/handles.h"
#include "base/options.h"
#include "base/report.h"
#include "checks/checks.h"
#include "checks/modules.h"
#include "launch/console_state.h"
#include "launch/guard.h"
#include "launch/process.h"
#include "launch/runs.h"
#include "oracle/oracle.h"

namespace
{

// Wide enough that no line of a text wraps: consoles differ exactly in
// how they wrap.
constexpr SHORT BUFFER_WIDTH = 400;
// As tall as a window is made at first, at least.
constexpr SHORT BUFFER_HEIGHT = 60;

constexpr std::wstring_view SECTION = L"console";
// The codes the console shows: texts with letters beyond ASCII in many
// languages; ERROR_BAD_EXE_FORMAT, whose text has an insert (%1); the
// network range, where the tests' module, in the system directory with
// --write-system-directory, has a text with an insert (2102) and one of
// two lines (2500), which Wine's table has neither of; E_ACCESSDENIED,
// the HRESULT form of 5, and TRUST_E_NOSIGNATURE, an HRESULT of the
// table's own; and no text.
constexpr std::array<LPCWSTR, 12> CONSOLE_CODES = {L"1",    L"2",           L"5",           L"87",
                                                   L"193",  L"1234",        L"2102",        L"2250",
                                                   L"2500", L"-2147024891", L"-2146762496", L"-1"};
// Its runs: the codes, and the usage lines twice.  Each may take the
// run's time-out, and the console's process one more to start.
constexpr DWORD CONSOLE_TIMEOUTS = CONSOLE_CODES.size() + 2 + 1;
// The console's process's status when the machine was too slow, and when
// it was not guarded from its runs, which its note says.
constexpr DWORD TOO_SLOW_STATUS = 3;
constexpr DWORD NOT_GUARDED_STATUS = 4;

// The text as a console shows it: lines without CR and without the spaces
// that pad a row of the buffer.
void AsShown(std::wstring_view Text, WideText &Shown)
{
	Shown.Clear();
	std::size_t cSpaces = 0;
	for (const WCHAR c : Text) {
		if (c == L'\r')
			continue;
		if (c == L' ') {
			cSpaces++;
			continue;
		}
		if (c != L'\n')
			for (; cSpaces != 0; cSpaces--)
				Shown.Append(L' ');
		cSpaces = 0;
		Shown.Append(c);
	}
}

// What the whole buffer holds, every row of it: a text that a program
// writes anywhere, not only up to the cursor, is what it shows.
bool ReadBack(HANDLE hConsole, WideText &Text)
{
	CONSOLE_SCREEN_BUFFER_INFO Info;
	if (GetConsoleScreenBufferInfo(hConsole, &Info) == FALSE || Info.dwSize.X > BUFFER_WIDTH)
		return false;
	std::array<WCHAR, BUFFER_WIDTH> Row{};
	WideText Raw;
	for (SHORT y = 0; y < Info.dwSize.Y; y++) {
		DWORD cchRead = 0;
		if (ReadConsoleOutputCharacterW(hConsole, Row.data(),
		                                static_cast<DWORD>(Info.dwSize.X), COORD{0, y},
		                                &cchRead) == FALSE)
			return false;
		if (!Raw.Append(Row.data(), cchRead) || !Raw.Append(L'\n'))
			return false;
	}
	AsShown(Raw.View(), Text);
	return true;
}

// The first cell whose colours are not those the console was given, as
// its row and column; false when every cell has them.
bool OtherColours(HANDLE hConsole, WORD wAttributes, COORD &Where)
{
	CONSOLE_SCREEN_BUFFER_INFO Info;
	if (GetConsoleScreenBufferInfo(hConsole, &Info) == FALSE || Info.dwSize.X > BUFFER_WIDTH)
		return false;
	std::array<WORD, BUFFER_WIDTH> Row{};
	for (SHORT y = 0; y < Info.dwSize.Y; y++) {
		DWORD cRead = 0;
		if (ReadConsoleOutputAttribute(hConsole, Row.data(),
		                               static_cast<DWORD>(Info.dwSize.X), COORD{0, y},
		                               &cRead) == FALSE)
			return false;
		const std::span<const WORD> Read(Row.data(), cRead);
		const auto Other = std::find_if(Read.begin(), Read.end(),
		                                [wAttributes](WORD w) { return w != wAttributes; });
		if (Other != Read.end()) {
			Where = COORD{static_cast<SHORT>(Other - Read.begin()), y};
			return true;
		}
	}
	return false;
}

// Empty, in the console's own colours, the cursor at the top.
bool Clear(HANDLE hConsole, WORD wAttributes)
{
	CONSOLE_SCREEN_BUFFER_INFO Info;
	DWORD cWritten = 0;
	return SetConsoleTextAttribute(hConsole, wAttributes) != FALSE &&
	       GetConsoleScreenBufferInfo(hConsole, &Info) != FALSE &&
	       FillConsoleOutputCharacterW(hConsole, L' ',
	                                   static_cast<DWORD>(Info.dwSize.X * Info.dwSize.Y),
	                                   COORD{0, 0}, &cWritten) != FALSE &&
	       FillConsoleOutputAttribute(hConsole, wAttributes,
	                                  static_cast<DWORD>(Info.dwSize.X * Info.dwSize.Y),
	                                  COORD{0, 0}, &cWritten) != FALSE &&
	       SetConsoleCursorPosition(hConsole, COORD{0, 0}) != FALSE;
}

// The shown text without the empty rows below it.
std::wstring_view WithoutEmptyRows(std::wstring_view Text)
{
	while (!Text.empty() && Text.back() == L'\n')
		Text.remove_suffix(1);
	return Text;
}

// The console the runs share: the screen buffer that errtext writes to,
// with the colours it is given, and the console's input.
struct Screen {
	HANDLE hConsole;
	HANDLE hInput;
	WORD wAttributes;
};

void CheckOne(const Screen &On, LPCWSTR szErrtext, LPCWSTR szCode, const Oracle &Texts,
              std::wstring_view Case)
{
	const HANDLE hConsole = On.hConsole;
	const WORD wAttributes = On.wAttributes;
	WideText Want;
	WideText WantShown;
	WideText Shown;
	const bool bWant = szCode == nullptr
	                           ? UsageWide(szErrtext, Want)
	                           : LookUpWide(Texts, static_cast<DWORD>(_wtoi(szCode)), Want);
	if (!bWant) {
		// A lookup without an answer is tallied; usage lines not made fail.
		if (szCode == nullptr)
			Check(false, SECTION, Case, USAGE_NOT_MADE);
		return;
	}
	AsShown(Want.View(), WantShown);

	Launch How;
	How.szProgram = szErrtext;
	How.eStderr = StderrTo::Console;
	How.hConsole = hConsole;
	// On this process's console, which is its own.
	How.dwCreationFlags = 0;
	Outcome Result;
	if (!Clear(hConsole, wAttributes)) {
		Check(false, SECTION, Case, "the console cannot be cleared");
		return;
	}
	const ConsoleState Before = StateOf(On.hConsole, On.hInput);
	const bool bEnded =
	        RunCase(std::span(&szCode, szCode == nullptr ? 0 : 1), How, Result, SECTION, Case);
	Bytes Changed;
	PutBack(On.hConsole, On.hInput, Before, Changed);
	if (!bEnded)
		return;
	Check(Changed.Size() == 0, SECTION, Case, Changed.View());
	Bytes Detail;
	if (Result.dwExitCode != (szCode == nullptr ? 1U : 0U)) {
		Detail.Append("exit status ");
		AppendNumber(Result.dwExitCode, Detail);
	} else if (Result.Stdout.Size() != 0) {
		Detail.Append("standard output holds ");
		Describe(Result.Stdout.View(), Detail);
	} else if (!ReadBack(hConsole, Shown)) {
		Detail.Append("the console cannot be read back");
	} else if (WithoutEmptyRows(Shown.View()) != WithoutEmptyRows(WantShown.View())) {
		Detail.Append("the console shows ");
		DescribeWide(WithoutEmptyRows(Shown.View()), Detail);
		Detail.Append(", want ");
		DescribeWide(WithoutEmptyRows(WantShown.View()), Detail);
	} else if (COORD Where{}; OtherColours(hConsole, wAttributes, Where)) {
		// Text in other colours may not be seen at all: black on black.
		Detail.Append(
		        std::string_view("the console's colours were changed, first at row "));
		AppendNumber(static_cast<DWORD>(Where.Y), Detail);
		Detail.Append(", column ");
		AppendNumber(static_cast<DWORD>(Where.X), Detail);
	}
	Check(Detail.Size() == 0, SECTION, Case, Detail.View());
}

// A FAIL line with the platform's error, and the status of a run that
// cannot check.
int CannotRun(std::string_view What)
{
	const DWORD dwError = GetLastError();
	Bytes Why;
	Why.Append(What);
	Why.Append(", error ");
	AppendNumber(dwError, Why);
	PrintLine("FAIL", SECTION, {}, Why.View());
	return 2;
}

// A decimal number at the start of the text, and what follows it.
std::string_view ReadCount(std::string_view Text, long &cCount)
{
	cCount = 0;
	std::size_t i = 0;
	for (; i < Text.size() && Text[i] >= '0' && Text[i] <= '9'; i++)
		cCount = cCount * 10 + (Text[i] - '0');
	return {Text.data() + i, Text.size() - i};
}

} // namespace

int ConsoleChild(std::span<wchar_t *const> Args)
{
	if (Args.size() != 6)
		return 2;
	const LPCWSTR szErrtext = Args[4];
	const LPCWSTR szForeignErrtext = Args[5];
	InitializeChecks(Args[3][0] == L'1', static_cast<DWORD>(_wtoi(Args[2])) * 1000);
	IgnoreInterrupts();
	// Its runs of errtext may not end it either.
	Bytes Guard;
	const bool bGuarded = GuardFromRuns(true, Guard);
	if (!bGuarded)
		NoteGuard(L"the console's process", false, Guard);
	SECURITY_ATTRIBUTES Inherited = {sizeof Inherited, nullptr, TRUE};
	const FileOwner hConsole(CreateConsoleScreenBuffer(
	        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherited,
	        CONSOLE_TEXTMODE_BUFFER, nullptr));
	if (!hConsole.Held())
		return CannotRun("no console screen buffer can be made here");
	// Never shorter than its window, which a console may make as tall as
	// the buffer it starts with.
	CONSOLE_SCREEN_BUFFER_INFO Info;
	if (GetConsoleScreenBufferInfo(hConsole.Get(), &Info) != FALSE &&
	    Info.srWindow.Bottom - Info.srWindow.Top + 1 > BUFFER_HEIGHT)
		Info.dwSize.Y = static_cast<SHORT>(Info.srWindow.Bottom - Info.srWindow.Top + 1);
	else
		Info.dwSize.Y = BUFFER_HEIGHT;
	if (SetConsoleScreenBufferSize(hConsole.Get(), COORD{BUFFER_WIDTH, Info.dwSize.Y}) == FALSE)
		return CannotRun("the console screen buffer cannot be made wide");
	// The colours a console is given, which errtext's text keeps.
	const WORD wAttributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
	Oracle Texts;
	Texts.Load();
	// The codes, and the usage lines with the program's path and with a
	// path the ANSI code page may not spell.
	const FileOwner hInput(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
	                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
	                                   OPEN_EXISTING, 0, nullptr));
	const Screen On = {hConsole.Get(), hInput.Get(), wAttributes};
	for (const LPCWSTR szCode : CONSOLE_CODES)
		CheckOne(On, szErrtext, szCode, Texts, szCode);
	CheckOne(On, szErrtext, nullptr, Texts, L"usage");
	CheckOne(On, szForeignErrtext, nullptr, Texts, L"usage from a folder named in Greek");
	if (TooSlow())
		return TOO_SLOW_STATUS;
	if (GivenUp())
		ReportGivenUp(szErrtext);
	ReportLookups(L"console lookups");
	PrintCounts();
	if (!bGuarded)
		return NOT_GUARDED_STATUS;
	return Failed() == 0 ? 0 : 1;
}

void CheckConsole(const Setup &Run)
{
	std::array<WCHAR, MAX_PATH> szSelf{};
	const DWORD cch = GetModuleFileNameW(nullptr, szSelf.data(), MAX_PATH);
	if (cch == 0 || cch >= MAX_PATH) {
		Check(false, SECTION, {}, "this program's path is too long");
		return;
	}
	WideText Timeout;
	AppendNumber(Run.options.dwTimeoutSeconds, Timeout);
	const std::array<LPCWSTR, 5> Args = {
	        CONSOLE_CHILD_OPTION.data(), Timeout.Data(), Run.options.bNoSkip ? L"1" : L"0",
	        Run.options.Errtext.Data(), Run.folders.ForeignErrtext.Data()};
	Launch How;
	How.szProgram = szSelf.data();
	How.dwCreationFlags = CREATE_NO_WINDOW;
	How.bGuarded = true;
	// In the run's own folder, as its runs of errtext are: what a faulty
	// one writes or removes there is ours.
	How.szDirectory = Run.folders.Work.Data();
	How.dwTimeoutMs = CONSOLE_TIMEOUTS * RunTimeout();
	// Its lookups find the module where errtext does.
	WideText SystemModule;
	const bool bPlaced = Run.options.bWriteSystem && Run.options.Module.Size() != 0 &&
	                     SystemModulePath(SystemModule) &&
	                     PlaceModule(Run.options, SystemModule);
	Outcome Result;
	const bool bEnded = RunCase(Args, How, Result, SECTION, {});
	if (bPlaced)
		RemovePlacedModule(SystemModule);
	if (!bEnded)
		return;
	// Its lines are ours; its last one gives its counts.
	std::string_view Output = Result.Stdout.View();
	const std::size_t iLast = Output.rfind('\n', Output.size() >= 2 ? Output.size() - 2 : 0);
	const std::string_view Last =
	        iLast == std::string_view::npos
	                ? Output
	                : std::string_view(Output.data() + iLast + 1, Output.size() - iLast - 1);
	long cPassed = 0;
	long cFailed = 0;
	const std::string_view Rest = ReadCount(Last, cPassed);
	constexpr std::string_view PASSED = " passed, ";
	const bool bCounted =
	        Rest.starts_with(PASSED) && ReadCount(std::string_view(Rest.data() + PASSED.size(),
	                                                               Rest.size() - PASSED.size()),
	                                              cFailed)
	                                            .starts_with(" failed");
	DWORD cbWritten = 0;
	const std::string_view Lines(Output.data(),
	                             bCounted ? Output.size() - Last.size() : Output.size());
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), Lines.data(), static_cast<DWORD>(Lines.size()),
	          &cbWritten, nullptr);
	if (Result.dwExitCode == TOO_SLOW_STATUS) {
		MarkTooSlow();
		return;
	}
	if (Result.dwExitCode == NOT_GUARDED_STATUS)
		MarkUnguarded();
	if (!bCounted || Result.dwExitCode == 2) {
		Check(false, SECTION, {}, "the console's process gave no counts");
		return;
	}
	AddCounts(cPassed, cFailed);
}
