#include "launch/run_case.h"

#include <array>
#include <span>
#include <string_view>

#include "base/handles.h"
#include "base/report.h"
#include "launch/console_state.h"

using namespace std::string_view_literals;

namespace
{

// Runs that may time out or leave processes running, or crash, before
// the rest are given up: enough that one run starved by a loaded machine
// is not taken for a program that hangs, few enough that a program that
// hangs ends the whole run in about two time-outs.  Every crash starts
// Wine's debugger, for a second or two.
constexpr LONG TIMEOUTS_TO_GIVE_UP = 2;
constexpr LONG CRASHES_TO_GIVE_UP = 3;
constexpr LONG SLOW_TO_GIVE_UP = 2;

// The one global: a console's control handler is given no context, and
// reaches the runs it ends through this, set before the handler is and
// never changed after.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
Runs *g_pInterruptible = nullptr;

void Count(Runs &All, LONG &cCount, LONG cLimit)
{
	if (InterlockedIncrement(&cCount) == cLimit)
		StopRuns(All.launcher);
}

void EnterRun(Runs &Shared)
{
	for (;;) {
		WaitForSingleObject(Shared.hMayStart.Get(), INFINITE);
		const Lock Held(Shared.csLive);
		// Without the event, as with it set, runs start.
		if (WaitForSingleObject(Shared.hMayStart.Get(), 0) != WAIT_TIMEOUT) {
			if (Shared.cLive++ == 0)
				ResetEvent(Shared.hNoneLive.Get());
			return;
		}
	}
}

void LeaveRun(Runs &Shared)
{
	const Lock Held(Shared.csLive);
	if (--Shared.cLive == 0)
		SetEvent(Shared.hNoneLive.Get());
}

// Whether this program, started as the run was and asked only to exit,
// does not end within the run's time-out either, once every run under way
// has ended.  A run could otherwise stop it (its threads are the user's
// to suspend, as a run's are), and have its own time-out excused.
bool PaceTimesOut(Runs &Shared, const Launch &How)
{
	const Lock Measuring(Shared.csPace);
	{
		const Lock Held(Shared.csLive);
		ResetEvent(Shared.hMayStart.Get());
	}
	// Each ends within its time-out, or when the runs are given up.
	WaitForSingleObject(Shared.hNoneLive.Get(), INFINITE);
	Launch Pace;
	Pace.szDirectory = How.szDirectory;
	Pace.dwTimeoutMs = How.dwTimeoutMs;
	const std::array<LPCWSTR, 1> Args = {PACE_OPTION.data()};
	Outcome Result;
	const bool bSlow = !StartSelfAndWait(Shared.launcher, Args, Pace, Result) &&
	                   Result.eEnded == Ended::TimedOut;
	SetEvent(Shared.hMayStart.Get());
	return bSlow;
}

BOOL WINAPI OnInterrupt(DWORD dwEvent)
{
	// A closed console, a logoff or a shutdown end the process once this
	// returns, and its job its runs.
	if (dwEvent != CTRL_C_EVENT && dwEvent != CTRL_BREAK_EVENT)
		return FALSE;
	InterlockedExchange(&g_pInterruptible->bInterrupted, 1);
	StopRuns(g_pInterruptible->launcher);
	return TRUE;
}

BOOL WINAPI OnRunsInterrupt(DWORD dwEvent)
{
	return dwEvent == CTRL_C_EVENT || dwEvent == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

} // namespace

Runs::Runs(Report &Into, DWORD dwTimeoutMs)
    : report(Into), launcher(dwTimeoutMs), hNoneLive(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      hMayStart(CreateEventW(nullptr, TRUE, TRUE, nullptr))
{
	InitializeCriticalSection(&csLive);
	InitializeCriticalSection(&csPace);
}

Runs::~Runs()
{
	// No interrupt may reach runs that are gone.
	if (g_pInterruptible == this) {
		SetConsoleCtrlHandler(OnInterrupt, FALSE);
		g_pInterruptible = nullptr;
	}
	DeleteCriticalSection(&csPace);
	DeleteCriticalSection(&csLive);
}

void StopOnInterrupt(Runs &All)
{
	g_pInterruptible = &All;
	SetConsoleCtrlHandler(OnInterrupt, TRUE);
}

void IgnoreInterrupts()
{
	SetConsoleCtrlHandler(OnRunsInterrupt, TRUE);
}

bool Interrupted(Runs &All)
{
	return InterlockedCompareExchange(&All.bInterrupted, 0, 0) != 0;
}

void ReportInterrupted(Report &Out)
{
	Out.PrintLine(
	        "FAIL", L"interrupted", {},
	        "Ctrl+C or Ctrl+Break: the runs under way were ended, and the checks left were "
	        "not made");
}

bool RunCase(Runs &All, std::span<const LPCWSTR> Args, const Launch &How, Outcome &Result,
             std::wstring_view Section, std::wstring_view Case)
{
	if (GivenUp(All))
		return false;
	WideText CommandLine;
	bool bOk = AppendArgument(CommandLine, How.szProgram);
	for (const LPCWSTR szArgument : Args)
		bOk = bOk && AppendArgument(CommandLine, szArgument);
	if (!bOk) {
		All.report.Check(false, Section, Case, "the command line is too long");
		return false;
	}
	EnterRun(All);
	const bool bEnded = StartAndWait(All.launcher, How, CommandLine, Result);
	LeaveRun(All);
	All.console.PutBack();
	if (bEnded && Crashed(Result.dwExitCode)) {
		All.dwLastCrash = Result.dwExitCode;
		Count(All, All.cCrashes, CRASHES_TO_GIVE_UP);
	}
	if (bEnded)
		return true;
	if (Result.eEnded == Ended::TimedOut) {
		if (PaceTimesOut(All, How)) {
			Count(All, All.cSlow, SLOW_TO_GIVE_UP);
			All.report.Unchecked(
			        Section, Case,
			        "not checked: it did not end within the time-out, nor did this "
			        "program started only to exit: the machine is too slow for it");
			return false;
		}
		// Given up meanwhile as too slow, when its measure was cut short.
		if (TooSlow(All))
			return false;
	}
	if (Result.eEnded == Ended::LeftBehind)
		InterlockedIncrement(&All.cLeftBehind);
	if (Result.eEnded == Ended::TimedOut || Result.eEnded == Ended::LeftBehind)
		Count(All, All.cTimeouts, TIMEOUTS_TO_GIVE_UP);
	// A run ended because the runs were given up says nothing more.
	if (Result.eEnded != Ended::Stopped)
		All.report.Check(false, Section, Case, Result.Why.View());
	return false;
}

void CheckRun(Report &Out, const Outcome &Result, DWORD dwStatus, const Bytes *Want, bool bStdout,
              std::wstring_view Section, std::wstring_view Case, std::wstring_view ReliesOn)
{
	Bytes Detail;
	if (Result.dwExitCode != dwStatus) {
		Detail.Append("exit status "sv);
		AppendStatus(Result.dwExitCode, Detail);
		Detail.Append(", want "sv);
		AppendNumber(dwStatus, Detail);
	} else if (bStdout && Result.Stdout.Size() != 0) {
		Detail.Append("standard output holds "sv);
		Describe(Result.Stdout.View(), Detail);
	} else if (Want != nullptr && Result.Stderr.View() != Want->View()) {
		Detail.Append("standard error holds "sv);
		Describe(Result.Stderr.View(), Detail);
		Detail.Append(", want "sv);
		Describe(Want->View(), Detail);
	}
	if (Detail.Size() != 0 && !ReliesOn.empty()) {
		Detail.Append(" (relies on: "sv);
		AppendUtf8(ReliesOn, Detail);
		Detail.Append(')');
	}
	Out.Check(Detail.Size() == 0, Section, Case, Detail.View());
}

bool GivenUp(Runs &All)
{
	return InterlockedCompareExchange(&All.cTimeouts, 0, 0) >= TIMEOUTS_TO_GIVE_UP ||
	       InterlockedCompareExchange(&All.cCrashes, 0, 0) >= CRASHES_TO_GIVE_UP ||
	       TooSlow(All) || Interrupted(All);
}

void MarkTooSlow(Runs &All)
{
	InterlockedExchange(&All.cSlow, SLOW_TO_GIVE_UP);
	StopRuns(All.launcher);
}

bool TooSlow(Runs &All)
{
	return InterlockedCompareExchange(&All.cSlow, 0, 0) >= SLOW_TO_GIVE_UP;
}

void ReportGivenUp(Runs &All, std::wstring_view Program)
{
	Bytes Detail;
	if (TooSlow(All)) {
		AppendNumber(static_cast<DWORD>(InterlockedCompareExchange(&All.cSlow, 0, 0)),
		             Detail);
		Detail.Append(std::string_view(
		        " runs, and as many starts of this program that only exits, did not end "
		        "within "));
		AppendNumber(All.launcher.dwTimeoutMs / 1000, Detail);
		Detail.Append(std::string_view(
		        " s: the machine is too slow for the time-out (give a longer --timeout); "
		        "the checks left were not made"));
		All.report.PrintLine("FAIL", L"cannot run", Program, Detail.View());
		return;
	}
	const LONG cTimedOut = InterlockedCompareExchange(&All.cTimeouts, 0, 0);
	if (cTimedOut >= TIMEOUTS_TO_GIVE_UP) {
		const LONG cLeft = InterlockedCompareExchange(&All.cLeftBehind, 0, 0);
		if (cLeft != cTimedOut) {
			AppendNumber(static_cast<DWORD>(cTimedOut - cLeft), Detail);
			Detail.Append(" runs did not end within "sv);
			AppendNumber(All.launcher.dwTimeoutMs / 1000, Detail);
			Detail.Append(" s"sv);
		}
		if (cLeft != 0) {
			if (cLeft != cTimedOut)
				Detail.Append(", and "sv);
			AppendNumber(static_cast<DWORD>(cLeft), Detail);
			Detail.Append(std::string_view(
			        cLeft == cTimedOut ? " runs ended but left processes running"
			                           : " ended but left processes running"));
		}
		Detail.Append(": the program does not exit"sv);
	} else {
		AppendNumber(static_cast<DWORD>(InterlockedCompareExchange(&All.cCrashes, 0, 0)),
		             Detail);
		Detail.Append(" runs crashed, the last with "sv);
		AppendStatus(All.dwLastCrash, Detail);
		Detail.Append(": the program crashes"sv);
	}
	Detail.Append("; the checks left were not made"sv);
	All.report.Check(false, L"cannot run", Program, Detail.View());
}
