// A run: a program started as a user's shell would start it, and what it
// wrote collected, until it ends or its time-out, whatever it does: it
// may never end, write without end, crash or leave processes of its own
// behind.
#ifndef ERRTEXT_CONFORMANCE_RUN_H
#define ERRTEXT_CONFORMANCE_RUN_H

#include <windows.h>

#include <span>

#include "base/buffer.h"
#include "launch/launcher.h"

// Where the started program's standard error goes.
enum class StderrTo { Pipe, Nul, File, BrokenPipe, Absent, Console };

struct Launch {
	LPCWSTR szProgram = nullptr;   // the file to run
	LPCWSTR szDirectory = nullptr; // its current directory; null: ours
	StderrTo eStderr = StderrTo::Pipe;
	LPCWSTR szStderrFile = nullptr; // for StderrTo::File
	HANDLE hConsole = nullptr;      // for StderrTo::Console
	bool bNoStdinStdout = false;    // standard input and output absent
	// Without the console of this program, whose control events (Ctrl+C)
	// a run could send it; only a run that writes to a console has one.
	DWORD dwCreationFlags = DETACHED_PROCESS;
	DWORD dwTimeoutMs = 0; // 0: the run time-out
	// A process of this program that runs errtext: under this one's guard
	// from its start.
	bool bGuarded = false;
};

// How a run ended.
enum class Ended {
	Normally,   // it ended, with every stream read to its end
	NotStarted, // it could not be started, or its streams made
	TimedOut,   // it was still running at the time-out
	LeftBehind, // it ended, but a process it started still held its output
	Failed,     // it wrote too much, or its output could not be read
	Stopped,    // it was ended because the runs were given up
};

struct Outcome {
	Ended eEnded = Ended::Normally;
	DWORD dwExitCode = 0;
	Bytes Stderr;
	Bytes Stdout;
	// Why it did not end normally.
	Bytes Why;
};

// More than any text errtext could rightly write to a stream.
constexpr std::size_t OUTPUT_LIMIT = 65536;

// Ends the runs under way and every run after, which then end as Stopped.
void StopRuns(Launcher &Starts);

// Whether the exit status is the system's for a process that crashed (an
// NTSTATUS error), not one that the program chose.
constexpr bool Crashed(DWORD dwExitCode)
{
	return dwExitCode >= 0xC0000000;
}

// Appends one argument to a command line, quoted so that msvcrt's start-up
// gives it back unchanged.
bool AppendArgument(WideText &CommandLine, LPCWSTR szArgument);

// Runs the command line and waits for it, its streams and every process it
// started, until the time-out; ends all of them that are still running
// then.  True when it ended normally.  Safe from several threads at once.
bool StartAndWait(Launcher &Starts, const Launch &How, WideText &CommandLine, Outcome &Result);

// StartAndWait with this program itself, and the arguments.
bool StartSelfAndWait(Launcher &Starts, std::span<const LPCWSTR> Args, Launch How, Outcome &Result);

#endif
