// What a run may change of a console that it shares, and must not: its
// code pages and modes.  The console's process puts back its own after
// each run; the console that this program was started in, the user's,
// which its runs share, is put back as it was found after every run and
// when the program ends, however the whole run ended.
#ifndef ERRTEXT_CONFORMANCE_CONSOLE_STATE_H
#define ERRTEXT_CONFORMANCE_CONSOLE_STATE_H

#include <windows.h>

#include "base/buffer.h"
#include "base/handles.h"
#include "base/report.h"

struct ConsoleState {
	UINT uOutputPage;
	UINT uInputPage;
	DWORD dwOutputMode;
	DWORD dwInputMode;
};

// Of the console whose screen buffer and input these are.
ConsoleState StateOf(HANDLE hOutput, HANDLE hInput);

// Puts the console back as it was; the first thing that had changed,
// said in Detail, if nothing is said there yet.
void PutBack(HANDLE hOutput, HANDLE hInput, const ConsoleState &Before, Bytes &Detail);

// The user's console, if this program has one: noted once, before any
// run; put back after each run (from any thread) and when its keeper
// goes, however the whole run ended; and whether a run changed it, as a
// check.  Without a console, or never kept, nothing.
class UsersConsole
{
public:
	UsersConsole() = default;
	UsersConsole(const UsersConsole &) = delete;
	UsersConsole &operator=(const UsersConsole &) = delete;
	UsersConsole(UsersConsole &&) = delete;
	UsersConsole &operator=(UsersConsole &&) = delete;
	~UsersConsole();

	void Keep();
	void PutBack();
	void Check(Report &Out);

private:
	bool m_bKept = false;
	FileOwner m_hOutput;
	FileOwner m_hInput;
	ConsoleState m_Found{};
	CRITICAL_SECTION m_Section{};
	// The first change that a run made to it.
	bool m_bChanged = false;
	ConsoleState m_Changed{};
};

#endif
