#include "runs.h"

#include <array>
#include <span>

#include "console_state.h"
#include "guard.h"
#include "handles.h"
#include "report.h"
#include "start.h"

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

// Whether this program, started as the run was and asked only to exit,
// does not end within the run's time-out either.
bool PaceTimesOut(const Launch &How)
{
	std::array<WCHAR, MAX_PATH> szSelf{};
	const DWORD cch = GetModuleFileNameW(nullptr, szSelf.data(), MAX_PATH);
	WideText CommandLine;
	if (cch == 0 || cch >= MAX_PATH || !AppendArgument(CommandLine, szSelf.data()) ||
	    !AppendArgument(CommandLine, PACE_OPTION.data()))
		return false;
	Launch Pace;
	Pace.szProgram = szSelf.data();
	Pace.szDirectory = How.szDirectory;
	Pace.dwTimeoutMs = How.dwTimeoutMs;
	Outcome Result;
	return !RunProgram(Pace, CommandLine, Result) && Result.eEnded == Ended::TimedOut;
}

} // namespace

DWORD InitializeChecks(bool bNoSkip, DWORD dwTimeoutMs)
{
	InitializeReport(bNoSkip);
	InitializeProcesses(dwTimeoutMs);
	DWORD dwGuard = 0;
	RunChildrenAs(GuardFromChildren(dwGuard));
	InitializeLookups();
	return dwGuard;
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
	const bool bEnded = RunProgram(How, CommandLine, Result);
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
	       TooSlow();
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
