// The pipes of a run's standard output and error, made for it, and their
// readers: both streams read as they come, through overlapped reads, by
// the one thread that waits for the run.
#ifndef ERRTEXT_CONFORMANCE_PIPES_H
#define ERRTEXT_CONFORMANCE_PIPES_H

#include <windows.h>

#include <array>
#include <string_view>

#include "base/buffer.h"
#include "base/handles.h"
#include "launch/launcher.h"
#include "launch/run.h"

// The child's ends of its streams, and ours.
struct Pipes {
	FileOwner hOutRead, hOutWrite, hErrRead, hErrWrite, hStderrFile;
	HANDLE hChildStderr = nullptr;
};

// Standard output's pipe, and standard error as the launch wants it; 0, or
// the error and what failed.
DWORD MakePipes(Launcher &Starts, const Launch &How, Pipes &Made, std::string_view &What);

// One stream of the child's, read into its buffer as it comes.
struct Reader {
	HANDLE hPipe = nullptr;
	Bytes *Into = nullptr;
	HandleOwner hEvent;
	OVERLAPPED Overlapped = {};
	std::array<char, 4096> Chunk{};
	bool bOpen = false;
	bool bPending = false;
	bool bTooMuch = false;
};

// Reads until a read has to wait or the stream ends; a failure's error,
// else 0.
DWORD Pump(Reader &Stream);
// A read that had to wait has ended; then as Pump.
DWORD Finish(Reader &Stream);
// A read still waiting is cancelled, and its end awaited, before its
// buffer goes.
void Abandon(Reader &Stream);

#endif
