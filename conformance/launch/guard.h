// What keeps a run of errtext from ending the program that checks it, or
// taking it over: a program that could would leave it with whatever
// status it gave, and whatever counts it wrote.
#ifndef ERRTEXT_CONFORMANCE_GUARD_H
#define ERRTEXT_CONFORMANCE_GUARD_H

#include <windows.h>

#include <span>
#include <string_view>

#include "base/buffer.h"
#include "base/report.h"
#include "launch/launcher.h"

// This program started as its runs are, to try what they could do to the
// process that started it:
//   errtext-conformance --probe PROCESS-ID
constexpr std::wstring_view PROBE_OPTION = L"--probe";
int ProbeChecker(std::span<wchar_t *const> Args);

// Lets no process but an administrator's open this one or its threads to
// end it, write into it, steer it or change who may: every process may
// only wait for them and ask their state.  Its runs are started from then
// on with its own token without its privileges, and with the groups that
// may own an object held for deny only: one of them owns this process
// where its token has one.  With bAsRuns, this process of the program
// already has that token, and the guard from its start: its runs have
// its own token.  Then a run started so tries what it could do to this
// process.  True when it could do none of that; Found says what it tried
// and was refused, or what it was granted, or why the guard was not set.
bool GuardFromRuns(Launcher &Starts, bool bAsRuns, Bytes &Found);
// The note line of what was found, for the case named (empty: this whole run).
void NoteGuard(Report &Out, std::wstring_view Case, bool bGuarded, const Bytes &Found);
// The guard of this process, for a thread of its own or a process of this
// program that runs errtext, from its start; null where it was not set.
LPSECURITY_ATTRIBUTES GuardedThreads(Launcher &Starts);

// CreateProcessW, or with the runs' token CreateProcessAsUserW; bGuarded
// puts the child, a process of this program, under this one's guard.
BOOL CreateAs(Launcher &Starts, bool bGuarded, LPCWSTR szProgram, LPWSTR szCommandLine,
              BOOL bInherit, DWORD dwFlags, LPCWSTR szDirectory, LPSTARTUPINFOW pStartup,
              LPPROCESS_INFORMATION pProcess);

#endif
