// The rows the conformance program runs: the command-line table's rows
// that Windows can run, and the tests' message module's texts, which a
// generated header (tables.h) fills in.
#ifndef ERRTEXT_CONFORMANCE_CASES_H
#define ERRTEXT_CONFORMANCE_CASES_H

#include <windows.h>

// The streams a row starts the program with.
enum class Streams {
	Usual,
	StderrNul,
	StderrFile,
	StderrAbsent,
	StderrBrokenPipe,
	StdinStdoutAbsent
};

// Where the tests' network message module lies for a row.
enum class Module { None, System, Planted, OtherSystem };

// The pointers first and the flag last, so that no field needs padding
// before it.
struct CliRow {
	LPCWSTR szName;
	LPCWSTR szReliesOn;
	const LPCWSTR *Args;
	int cArgs;
	DWORD dwStatus;
	// The code that Wine 8's and Wine 10's msvcrt make of the argument,
	// as the user documents say.
	DWORD dwWineCode;
	Streams eStreams;
	Module eModule;
	// Standard error must hold the usage lines; otherwise the text of
	// the code that msvcrt's _wtoi makes of the argument.
	bool bUsage;
};

struct FixtureText {
	DWORD dwCode;
	LPCWSTR szText;
};

#endif
