// The parts of a conformance run, and what they share.
#ifndef ERRTEXT_CONFORMANCE_CHECKS_H
#define ERRTEXT_CONFORMANCE_CHECKS_H

#include <windows.h>

#include "base/folders.h"
#include "base/options.h"
#include "launch/process.h"
#include "oracle/message_table.h"
#include "oracle/oracle.h"

struct Setup {
	Options options;
	Folders folders;
	Oracle oracle;
	MessageTable table;
	// Under Wine, whose behaviour the user documents describe.
	bool bWine = false;
};

// A run of the program from the work folder.
inline Launch InWork(const Setup &Run, LPCWSTR szProgram)
{
	Launch How;
	How.szProgram = szProgram;
	How.szDirectory = Run.folders.Work.Data();
	return How;
}

// Checks that say when the oracle cannot be trusted; false ends the run
// with status 2.
bool CheckCanaries(const Setup &Run);

// Every code of the range, or a sample, by several workers at once.
void CheckCodes(const Setup &Run);
// The command-line table, with the module where each row wants it.
void CheckTable(Setup &Run);
// Standard error as NUL, a file, a broken pipe and absent.
void CheckStreams(const Setup &Run);
// A few texts pinned word for word.
void CheckAnchors(const Setup &Run);

#endif
