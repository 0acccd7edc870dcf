// Starting errtext as a user's shell would, and collecting what it wrote.
#ifndef ERRTEXT_CONFORMANCE_PROCESS_H
#define ERRTEXT_CONFORMANCE_PROCESS_H

#include <windows.h>

#include "buffer.h"

// Where the started program's standard error goes.
enum class StderrTo { Pipe, Nul, File, BrokenPipe, Absent, Console };

struct Launch {
	LPCWSTR szProgram = nullptr;   // the file to run
	LPCWSTR szDirectory = nullptr; // its current directory; null: ours
	StderrTo eStderr = StderrTo::Pipe;
	LPCWSTR szStderrFile = nullptr; // for StderrTo::File
	HANDLE hConsole = nullptr;      // for StderrTo::Console
	bool bNoStdinStdout = false;    // standard input and output absent
	DWORD dwCreationFlags = 0;
};

struct Outcome {
	DWORD dwExitCode = 0;
	Bytes Stderr;
	Bytes Stdout;
};

// Appends one argument to a command line, quoted so that msvcrt's start-up
// gives it back unchanged.
bool AppendArgument(WideText &CommandLine, LPCWSTR szArgument);

// Runs the command line; false, with the reason in szWhy, when the program
// could not be started, did not end in time or its output could not be
// read.  Safe to call from several threads at once.
bool RunProgram(const Launch &How, WideText &CommandLine, Outcome &Result, LPCSTR &szWhy);

void InitializeProcesses();

// A whole file's bytes; false when it cannot be read.
bool ReadWholeFile(LPCWSTR szPath, Bytes &Into);

// The machine a program is made for (IMAGE_FILE_MACHINE_*), 0 when the
// file is not a program; this program's own for null.
WORD MachineOf(LPCWSTR szPath);

#endif
