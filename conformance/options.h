// The conformance program's command line.
#ifndef ERRTEXT_CONFORMANCE_OPTIONS_H
#define ERRTEXT_CONFORMANCE_OPTIONS_H

#include <windows.h>

#include <span>

#include "buffer.h"

// The most runs at once, and the longest time-out.
constexpr DWORD MOST_WORKERS = 64;
constexpr DWORD MOST_TIMEOUT_SECONDS = 3600;
// What --full checks every code of: the Win32 codes.
constexpr DWORD FULL_LAST = 0xFFFF;
// The most codes --every-code runs: at a hundred runs a second, three hours.
constexpr DWORD EVERY_CODE_MOST = 0x100000;

struct Options {
	// Any 32-bit code: the system's table holds HRESULTs too.
	DWORD dwFirst = 0;
	DWORD dwLast = MAXDWORD;
	bool bEveryCode = false;
	// Every Win32 code too, besides the table's.
	bool bFull = false;
	// Under Wine a run waits mostly on the server: eight runs at once take
	// two thirds of the time four do, for the same work.
	LONG cWorkers = 8;
	DWORD dwTimeoutSeconds = 60;
	bool bWriteSystem = false;
	// A check that the options ask for and that cannot run fails.
	bool bNoSkip = false;
	WideText Module;
	WideText Errtext;
};

// False, after a line naming the wrong argument and the usage lines on
// standard error, when the command line is not one the program takes.
bool ParseOptions(std::span<wchar_t *const> Args, Options &Into);

// A path as Windows names it.  Under Wine a caller on the host may give a
// host path, which Wine itself turns into its drive letter's.
bool WindowsPath(LPCWSTR szGiven, WideText &Path);

#endif
