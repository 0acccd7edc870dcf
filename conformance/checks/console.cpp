#include "checks/console.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "base/buffer.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/options.h"
#include "base/report.h"
#include "checks/checks.h"
#include "checks/modules.h"
#include "launch/console_state.h"
#include "launch/guard.h"
#include "launch/run.h"
#include "launch/run_case.h"
#include "launch/screen.h"
#include "oracle/oracle.h"

using namespace std::string_view_literals;

namespace
{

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

void CheckOne(Context &Ctx, const Screen &On, LPCWSTR szErrtext, LPCWSTR szCode,
              std::wstring_view Case)
{
	WideText Want;
	WideText WantShown;
	WideText Shown;
	const bool bWant =
	        szCode == nullptr ? UsageWide(szErrtext, Want)
	                          : Ctx.lookups.LookUpWide(static_cast<DWORD>(_wtoi(szCode)), Want);
	if (!bWant) {
		// A lookup without an answer is tallied; usage lines not made fail.
		if (szCode == nullptr)
			Ctx.report.Check(false, SECTION, Case, USAGE_NOT_MADE);
		return;
	}
	AsShown(Want.View(), WantShown);

	Launch How;
	How.szProgram = szErrtext;
	How.eStderr = StderrTo::Console;
	How.hConsole = On.Output();
	// On this process's console, which is its own.
	How.dwCreationFlags = 0;
	Outcome Result;
	if (!On.Clear()) {
		Ctx.report.Check(false, SECTION, Case, "the console cannot be cleared");
		return;
	}
	const ConsoleState Before = StateOf(On.Output(), On.Input());
	const bool bEnded = RunCase(Ctx.runs, std::span(&szCode, szCode == nullptr ? 0 : 1), How,
	                            Result, SECTION, Case);
	Bytes Changed;
	PutBack(On.Output(), On.Input(), Before, Changed);
	if (!bEnded)
		return;
	Ctx.report.Check(Changed.Size() == 0, SECTION, Case, Changed.View());
	Bytes Detail;
	if (Result.dwExitCode != (szCode == nullptr ? 1U : 0U)) {
		Detail.Append("exit status "sv);
		AppendNumber(Result.dwExitCode, Detail);
	} else if (Result.Stdout.Size() != 0) {
		Detail.Append("standard output holds "sv);
		Describe(Result.Stdout.View(), Detail);
	} else if (!On.ReadBack(Shown)) {
		Detail.Append("the console cannot be read back"sv);
	} else if (WithoutEmptyRows(Shown.View()) != WithoutEmptyRows(WantShown.View())) {
		Detail.Append("the console shows "sv);
		DescribeWide(WithoutEmptyRows(Shown.View()), Detail);
		Detail.Append(", want "sv);
		DescribeWide(WithoutEmptyRows(WantShown.View()), Detail);
	} else if (COORD Where{}; On.OtherColours(Where)) {
		// Text in other colours may not be seen at all: black on black.
		Detail.Append(
		        std::string_view("the console's colours were changed, first at row "));
		AppendNumber(static_cast<DWORD>(Where.Y), Detail);
		Detail.Append(", column "sv);
		AppendNumber(static_cast<DWORD>(Where.X), Detail);
	}
	Ctx.report.Check(Detail.Size() == 0, SECTION, Case, Detail.View());
}

// A FAIL line with the platform's error, and the status of a whole run
// that cannot check.
int WithoutConsole(Report &Out, std::string_view What)
{
	const DWORD dwError = GetLastError();
	Bytes Why;
	Why.Append(What);
	Why.Append(", error "sv);
	AppendNumber(dwError, Why);
	return Out.CannotRun(SECTION, {}, Why.View());
}

} // namespace

int ConsoleChild(std::span<wchar_t *const> Args)
{
	if (Args.size() != 6)
		return 2;
	const LPCWSTR szErrtext = Args[4];
	const LPCWSTR szForeignErrtext = Args[5];
	Options Given;
	Given.bNoSkip = Args[3][0] == L'1';
	Given.dwTimeoutSeconds = static_cast<DWORD>(_wtoi(Args[2]));
	Context Ctx(Given);
	IgnoreInterrupts();
	// Its runs of errtext may not end it either.
	Bytes Guard;
	const bool bGuarded = GuardFromRuns(Ctx.runs.launcher, true, Guard);
	if (!bGuarded)
		NoteGuard(Ctx.report, L"the console's process", false, Guard);
	Screen On;
	if (std::string_view What; !On.Make(What))
		return WithoutConsole(Ctx.report, What);
	Ctx.oracle.Load();
	// The codes, and the usage lines with the program's path and with a
	// path the ANSI code page may not spell.
	for (const LPCWSTR szCode : CONSOLE_CODES)
		CheckOne(Ctx, On, szErrtext, szCode, szCode);
	CheckOne(Ctx, On, szErrtext, nullptr, L"usage");
	CheckOne(Ctx, On, szForeignErrtext, nullptr, L"usage from a folder named in Greek");
	if (TooSlow(Ctx.runs))
		return TOO_SLOW_STATUS;
	if (GivenUp(Ctx.runs))
		ReportGivenUp(Ctx.runs, szErrtext);
	Ctx.lookups.Say(Ctx.report, L"console lookups");
	Ctx.report.PrintCounts();
	if (!bGuarded)
		return NOT_GUARDED_STATUS;
	return Ctx.report.Failed() == 0 ? 0 : 1;
}

void CheckConsole(Context &Ctx)
{
	WideText Self;
	if (!OwnPath(Self)) {
		Ctx.report.Check(false, SECTION, {}, "this program's path is too long");
		return;
	}
	WideText Timeout;
	AppendNumber(Ctx.options.dwTimeoutSeconds, Timeout);
	const std::array<LPCWSTR, 5> Args = {
	        CONSOLE_CHILD_OPTION.data(), Timeout.Data(), Ctx.options.bNoSkip ? L"1" : L"0",
	        Ctx.options.Errtext.Data(), Ctx.folders.ForeignErrtext.Data()};
	Launch How;
	How.szProgram = Self.Data();
	How.dwCreationFlags = CREATE_NO_WINDOW;
	How.bGuarded = true;
	// In the whole run's own folder, as its runs of errtext are: what a faulty
	// one writes or removes there is ours.
	How.szDirectory = Ctx.folders.Work.Data();
	How.dwTimeoutMs = CONSOLE_TIMEOUTS * Ctx.runs.launcher.dwTimeoutMs;
	// Its lookups find the module where errtext does.
	WideText SystemModule;
	const bool bPlaced = Ctx.options.bWriteSystem && Ctx.options.Module.Size() != 0 &&
	                     SystemModulePath(SystemModule) &&
	                     PlaceModule(Ctx.options, SystemModule);
	Outcome Result;
	const bool bEnded = RunCase(Ctx.runs, Args, How, Result, SECTION, {});
	if (bPlaced)
		RemovePlacedModule(SystemModule);
	if (!bEnded)
		return;
	// Its lines are ours; its last one gives its counts.
	std::string_view Lines;
	long cPassed = 0;
	long cFailed = 0;
	const bool bCounted = ReadCounts(Result.Stdout.View(), Lines, cPassed, cFailed);
	Ctx.report.PassOn(Lines);
	if (Result.dwExitCode == TOO_SLOW_STATUS) {
		MarkTooSlow(Ctx.runs);
		return;
	}
	if (Result.dwExitCode == NOT_GUARDED_STATUS)
		Ctx.runs.launcher.bGuarded = false;
	if (!bCounted || Result.dwExitCode == 2) {
		Ctx.report.Check(false, SECTION, {}, "the console's process gave no counts");
		return;
	}
	Ctx.report.AddCounts(cPassed, cFailed);
}
