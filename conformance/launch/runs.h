// One run of errtext as a check, and the tallies that end the run early.
#ifndef ERRTEXT_CONFORMANCE_RUNS_H
#define ERRTEXT_CONFORMANCE_RUNS_H

#include <windows.h>

#include <span>
#include <string_view>

#include "base/buffer.h"
#include "launch/process.h"
#include "oracle/lookups.h"
#include "oracle/oracle.h"

// This program started only to exit, which a run that timed out is
// measured against.
constexpr std::wstring_view PACE_OPTION = L"--pace";

// What every process of this program that runs errtext sets up first:
// the report (with --no-skip or not), the run time-out, and the tallies.
void InitializeChecks(bool bNoSkip, DWORD dwTimeoutMs);

// Ctrl+C or Ctrl+Break on this program's console ends the runs under way,
// and the run with a line that says so, rather than the process at once
// with whatever status the system gives.  A process of this program that
// has a console of its own, which no one types into, takes no notice of
// them: only a run on that console can send them.
void StopOnInterrupt();
void IgnoreInterrupts();
bool Interrupted();
void ReportInterrupted();

// Runs How.szProgram with the arguments; false when it did not end
// normally, which is the case's failure, or when runs have been given up.
bool RunCase(std::span<const LPCWSTR> Args, const Launch &How, Outcome &Result,
             std::wstring_view Section, std::wstring_view Case);

// The checks of one run: its status, nothing on standard output (with
// bStdout), and standard error's bytes (with Want).  A failure names what
// the case relies on, where the table says.
void CheckRun(const Outcome &Result, DWORD dwStatus, const Bytes *Want, bool bStdout,
              std::wstring_view Section, std::wstring_view Case, std::wstring_view ReliesOn = {});

// After a few runs that did not end, the program does not exit: no more
// runs are made, and the run ends with a line that says so.  Where this
// program, started only to exit once no run is under way, so that none
// can hinder it, did not end in time either, the machine is too slow for
// the time-out, which says nothing of errtext: those runs are not
// checked, and after a few the run ends with status 2.  An interrupted
// run gives up too.
bool GivenUp();
bool TooSlow();
// What another process of this program found too slow.
void MarkTooSlow();
void ReportGivenUp(std::wstring_view Program);

#endif
