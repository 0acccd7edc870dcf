#include "launch/runs.h"

#include <array>
#include <span>

#include "base/handles.h"
#include "base/report.h"
#include "launch/console_state.h"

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

struct Tallies {
	// Runs that did not end, of which those that ended but left
	// processes running.
	LONG cTimeouts;
	LONG cLeftBehind;
	LONG cCrashes;
	DWORD dwLastCrash;
	// Runs that timed out where a start of this program did too.
	LONG cSlow;
	LONG bInterrupted;
	// The runs under way, and whether more may start: not while this
	// program is timed, which no run may hinder, one measure at a time.
	CRITICAL_SECTION csLive;
	LONG cLive;
	HANDLE hNoneLive;
	HANDLE hMayStart;
	CRITICAL_SECTION csPace;
};

Tallies &State()
{
	static Tallies Shared{};
	return Shared;
}

void Count(LONG &cCount, LONG cLimit)
{
	if (InterlockedIncrement(&cCount) == cLimit)
		StopRuns();
}

void EnterRun()
{
	Tallies &Shared = State();
	for (;;) {
		WaitForSingleObject(Shared.hMayStart, INFINITE);
		const Lock Held(Shared.csLive);
		// Without the event, as with it set, runs start.
		if (WaitForSingleObject(Shared.hMayStart, 0) != WAIT_TIMEOUT) {
			if (Shared.cLive++ == 0)
				ResetEvent(Shared.hNoneLive);
			return;
		}
	}
}

void LeaveRun()
{
	Tallies &Shared = State();
	const Lock Held(Shared.csLive);
	if (--Shared.cLive == 0)
		SetEvent(Shared.hNoneLive);
}

// Whether this program, started as the run was and asked only to exit,
// does not end within the run's time-out either, once every run under way
// has ended.  A run could otherwise stop it (its threads are the user's
// to suspend, as a run's are), and have its own time-out excused.
bool PaceTimesOut(const Launch &How)
{
	Tallies &Shared = State();
	const Lock Measuring(Shared.csPace);
	{
		const Lock Held(Shared.csLive);
		ResetEvent(Shared.hMayStart);
	}
	// Each ends within its time-out, or when the runs are given up.
	WaitForSingleObject(Shared.hNoneLive, INFINITE);
	Launch Pace;
	Pace.szDirectory = How.szDirectory;
	Pace.dwTimeoutMs = How.dwTimeoutMs;
	const std::array<LPCWSTR, 1> Args = {PACE_OPTION.data()};
	Outcome Result;
	const bool bSlow = !RunSelf(Args, Pace, Result) && Result.eEnded == Ended::TimedOut;
	SetEvent(Shared.hMayStart);
	return bSlow;
}

BOOL WINAPI OnInterrupt(DWORD dwEvent)
{
	// A closed console, a logoff or a shutdown end the process once this
	// returns, and its job its runs.
	if (dwEvent != CTRL_C_EVENT && dwEvent != CTRL_BREAK_EVENT)
		return FALSE;
	InterlockedExchange(&State().bInterrupted, 1);
	StopRuns();
	return TRUE;
}

BOOL WINAPI OnRunsInterrupt(DWORD dwEvent)
{
	return dwEvent == CTRL_C_EVENT || dwEvent == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

} // namespace

void InitializeChecks(bool bNoSkip, DWORD dwTimeoutMs)
{
	InitializeReport(bNoSkip);
	InitializeProcesses(dwTimeoutMs);
	Tallies &Shared = State();
	InitializeCriticalSection(&Shared.csLive);
	InitializeCriticalSection(&Shared.csPace);
	Shared.hNoneLive = CreateEventW(nullptr, TRUE, TRUE, nullptr);
	Shared.hMayStart = CreateEventW(nullptr, TRUE, TRUE, nullptr);
	InitializeLookups();
}

void StopOnInterrupt()
{
	SetConsoleCtrlHandler(OnInterrupt, TRUE);
}

void IgnoreInterrupts()
{
	SetConsoleCtrlHandler(OnRunsInterrupt, TRUE);
}

bool Interrupted()
{
	return InterlockedCompareExchange(&State().bInterrupted, 0, 0) != 0;
}

void ReportInterrupted()
{
	PrintLine("FAIL", L"interrupted", {},
	          "Ctrl+C or Ctrl+Break: the runs under way were ended, and the checks left were "
	          "not made");
}

bool RunCase(std::span<const LPCWSTR> Args, const Launch &How, Outcome &Result,
             std::wstring_view Section, std::wstring_view Case)
{
	if (GivenUp())
		return false;
	WideText CommandLine;
	bool bOk = AppendArgument(CommandLine, How.szProgram);
	for (const LPCWSTR szArgument : Args)
		bOk = bOk && AppendArgument(CommandLine, szArgument);
	if (!bOk) {
		Check(false, Section, Case, "the command line is too long");
		return false;
	}
	EnterRun();
	const bool bEnded = RunProgram(How, CommandLine, Result);
	LeaveRun();
	PutUsersConsoleBack();
	if (bEnded && Crashed(Result.dwExitCode)) {
		State().dwLastCrash = Result.dwExitCode;
		Count(State().cCrashes, CRASHES_TO_GIVE_UP);
	}
	if (bEnded)
		return true;
	if (Result.eEnded == Ended::TimedOut) {
		if (PaceTimesOut(How)) {
			Count(State().cSlow, SLOW_TO_GIVE_UP);
			Unchecked(Section, Case,
			          "not checked: it did not end within the time-out, nor did this "
			          "program started only to exit: the machine is too slow for it");
			return false;
		}
		// Given up meanwhile as too slow, when its measure was cut short.
		if (TooSlow())
			return false;
	}
	if (Result.eEnded == Ended::LeftBehind)
		InterlockedIncrement(&State().cLeftBehind);
	if (Result.eEnded == Ended::TimedOut || Result.eEnded == Ended::LeftBehind)
		Count(State().cTimeouts, TIMEOUTS_TO_GIVE_UP);
	// A run ended because the runs were given up says nothing more.
	if (Result.eEnded != Ended::Stopped)
		Check(false, Section, Case, Result.Why.View());
	return false;
}

void CheckRun(const Outcome &Result, DWORD dwStatus, const Bytes *Want, bool bStdout,
              std::wstring_view Section, std::wstring_view Case, std::wstring_view ReliesOn)
{
	Bytes Detail;
	if (Result.dwExitCode != dwStatus) {
		Detail.Append("exit status ");
		AppendStatus(Result.dwExitCode, Detail);
		Detail.Append(", want ");
		AppendNumber(dwStatus, Detail);
	} else if (bStdout && Result.Stdout.Size() != 0) {
		Detail.Append("standard output holds ");
		Describe(Result.Stdout.View(), Detail);
	} else if (Want != nullptr && Result.Stderr.View() != Want->View()) {
		Detail.Append("standard error holds ");
		Describe(Result.Stderr.View(), Detail);
		Detail.Append(", want ");
		Describe(Want->View(), Detail);
	}
	if (Detail.Size() != 0 && !ReliesOn.empty()) {
		Detail.Append(" (relies on: ");
		AppendUtf8(ReliesOn, Detail);
		Detail.Append(')');
	}
	Check(Detail.Size() == 0, Section, Case, Detail.View());
}

bool GivenUp()
{
	return InterlockedCompareExchange(&State().cTimeouts, 0, 0) >= TIMEOUTS_TO_GIVE_UP ||
	       InterlockedCompareExchange(&State().cCrashes, 0, 0) >= CRASHES_TO_GIVE_UP ||
	       TooSlow() || Interrupted();
}

void MarkTooSlow()
{
	InterlockedExchange(&State().cSlow, SLOW_TO_GIVE_UP);
	StopRuns();
}

bool TooSlow()
{
	return InterlockedCompareExchange(&State().cSlow, 0, 0) >= SLOW_TO_GIVE_UP;
}

void ReportGivenUp(std::wstring_view Program)
{
	Bytes Detail;
	if (TooSlow()) {
		AppendNumber(static_cast<DWORD>(InterlockedCompareExchange(&State().cSlow, 0, 0)),
		             Detail);
		Detail.Append(std::string_view(
		        " runs, and as many starts of this program that only exits, did not end "
		        "within "));
		AppendNumber(RunTimeout() / 1000, Detail);
		Detail.Append(std::string_view(
		        " s: the machine is too slow for the time-out (give a longer --timeout); "
		        "the checks left were not made"));
		PrintLine("FAIL", L"cannot run", Program, Detail.View());
		return;
	}
	const LONG cTimedOut = InterlockedCompareExchange(&State().cTimeouts, 0, 0);
	if (cTimedOut >= TIMEOUTS_TO_GIVE_UP) {
		const LONG cLeft = InterlockedCompareExchange(&State().cLeftBehind, 0, 0);
		if (cLeft != cTimedOut) {
			AppendNumber(static_cast<DWORD>(cTimedOut - cLeft), Detail);
			Detail.Append(" runs did not end within ");
			AppendNumber(RunTimeout() / 1000, Detail);
			Detail.Append(" s");
		}
		if (cLeft != 0) {
			if (cLeft != cTimedOut)
				Detail.Append(", and ");
			AppendNumber(static_cast<DWORD>(cLeft), Detail);
			Detail.Append(std::string_view(
			        cLeft == cTimedOut ? " runs ended but left processes running"
			                           : " ended but left processes running"));
		}
		Detail.Append(": the program does not exit");
	} else {
		AppendNumber(
		        static_cast<DWORD>(InterlockedCompareExchange(&State().cCrashes, 0, 0)),
		        Detail);
		Detail.Append(" runs crashed, the last with ");
		AppendStatus(State().dwLastCrash, Detail);
		Detail.Append(": the program crashes");
	}
	Detail.Append("; the checks left were not made");
	Check(false, L"cannot run", Program, Detail.View());
}
