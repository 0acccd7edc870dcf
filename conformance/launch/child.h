// Starting a child with its standard handles alone, in a job of its own.
#ifndef ERRTEXT_CONFORMANCE_CHILD_H
#define ERRTEXT_CONFORMANCE_CHILD_H

#include <windows.h>

#include "base/buffer.h"
#include "base/handles.h"
#include "launch/run.h"

// Puts this process into a job that ends every process in it when this
// one ends, however it ends: each child is in it from its creation, so
// that a whole run that is killed leaves nothing running.  0, or the error.
DWORD JoinOwnJob();

// A child started, and the job that holds it and all it starts; the job
// is empty where the system nests no jobs and this program is in one.
struct Child {
	HandleOwner hProcess;
	HandleOwner hJob;
};

// Starts the command line with the standard handles of Startup, retrying
// the start that Wine's loader now and then fails under load.  0, or the
// system's error.
DWORD StartChild(Launcher &Starts, const Launch &How, WideText &CommandLine, STARTUPINFOW &Startup,
                 Child &Started);

// Ends the child and all it started.
void EndChild(const Child &Started);

#endif
