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

struct CliRow {
	LPCWSTR szName;
	LPCWSTR szReliesOn;
	int cArgs;
	const LPCWSTR *Args;
	DWORD dwStatus;
	// Standard error must hold the usage lines; otherwise the text of
	// the code that msvcrt's _wtoi makes of the argument.
	bool bUsage;
	// The code that Wine 8's and Wine 10's msvcrt make of the argument,
	// as the user documents say.
	DWORD dwWineCode;
	Streams eStreams;
	Module eModule;
};

struct FixtureText {
	DWORD dwCode;
	LPCWSTR szText;
};

#endif
