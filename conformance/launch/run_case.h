// One run as a check of the whole run, and the tallies that end the
// whole run early.
#ifndef ERRTEXT_CONFORMANCE_RUN_CASE_H
#define ERRTEXT_CONFORMANCE_RUN_CASE_H

#include <windows.h>

#include <span>
#include <string_view>

#include "base/buffer.h"
#include "base/handles.h"
#include "base/report.h"
#include "launch/console_state.h"
#include "launch/launcher.h"
#include "launch/run.h"

// This program started only to exit, which a run that timed out is
// measured against.
constexpr std::wstring_view PACE_OPTION = L"--pace";

// What the runs of one process of this program share: the report their
// checks go to, the launcher that starts them, the user's console that
// each is put back after, and the tallies that end the whole run early.
// Made before any run.
struct Runs {
	Runs(Report &Into, DWORD dwTimeoutMs);
	Runs(const Runs &) = delete;
	Runs &operator=(const Runs &) = delete;
	Runs(Runs &&) = delete;
	Runs &operator=(Runs &&) = delete;
	~Runs();

	Report &report;
	Launcher launcher;
	UsersConsole console;

	// Runs that did not end, of which those that ended but left
	// processes running.
	LONG cTimeouts = 0;
	LONG cLeftBehind = 0;
	LONG cCrashes = 0;
	DWORD dwLastCrash = 0;
	// Runs that timed out where a start of this program did too.
	LONG cSlow = 0;
	LONG bInterrupted = 0;
	// The runs under way, and whether more may start: not while this
	// program is timed, which no run may hinder, one measure at a time.
	CRITICAL_SECTION csLive{};
	LONG cLive = 0;
	HandleOwner hNoneLive;
	HandleOwner hMayStart;
	CRITICAL_SECTION csPace{};
};

// Ctrl+C or Ctrl+Break on this program's console ends the runs under way,
// and the whole run with a line that says so, rather than the process at
// once with whatever status the system gives.  A process of this program
// that has a console of its own, which no one types into, takes no notice
// of them: only a run on that console can send them.
void StopOnInterrupt(Runs &All);
void IgnoreInterrupts();
bool Interrupted(Runs &All);
void ReportInterrupted(Report &Out);

// Runs How.szProgram with the arguments; false when it did not end
// normally, which is the case's failure, or when runs have been given up.
bool RunCase(Runs &All, std::span<const LPCWSTR> Args, const Launch &How, Outcome &Result,
             std::wstring_view Section, std::wstring_view Case);

// The checks of one run: its status, nothing on standard output (with
// bStdout), and standard error's bytes (with Want).  A failure names what
// the case relies on, where the table says.
void CheckRun(Report &Out, const Outcome &Result, DWORD dwStatus, const Bytes *Want, bool bStdout,
              std::wstring_view Section, std::wstring_view Case, std::wstring_view ReliesOn = {});

// After a few runs that did not end, the program does not exit: no more
// runs are made, and the whole run ends with a line that says so.  Where
// this program, started only to exit once no run is under way, so that
// none can hinder it, did not end in time either, the machine is too slow
// for the time-out, which says nothing of errtext: those runs are not
// checked, and after a few the whole run ends with status 2.  An
// interrupted whole run gives up too.
bool GivenUp(Runs &All);
bool TooSlow(Runs &All);
// What another process of this program found too slow.
void MarkTooSlow(Runs &All);
void ReportGivenUp(Runs &All, std::wstring_view Program);

#endif
