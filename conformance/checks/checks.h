// The parts of a whole run, and the one context they share.
#ifndef ERRTEXT_CONFORMANCE_CHECKS_H
#define ERRTEXT_CONFORMANCE_CHECKS_H

#include <windows.h>

#include "base/folders.h"
#include "base/options.h"
#include "base/report.h"
#include "launch/run.h"
#include "launch/run_case.h"
#include "oracle/lookups.h"
#include "oracle/message_table.h"
#include "oracle/oracle.h"

// All that one process of this program shares while it checks: the
// options it was given, the report, its runs (their launcher, tallies and
// the user's console), the oracle and its lookups, its folder in the
// temporary directory and the system's message table.  Made by main (and
// by the console's process) once the options are read; what it holds is
// ready when it is made, and released when it goes.
struct Context {
	explicit Context(const Options &Given)
	    : options(Given), report(Given.bNoSkip), runs(report, Given.dwTimeoutSeconds * 1000),
	      lookups(oracle)
	{
	}

	const Options &options;
	Report report;
	Runs runs;
	Oracle oracle;
	Lookups lookups;
	Folders folders;
	MessageTable table;
	// Under Wine, whose behaviour the user documents describe.
	bool bWine = false;
};

// A run of the program from the work folder.
inline Launch InWork(const Context &Ctx, LPCWSTR szProgram)
{
	Launch How;
	How.szProgram = szProgram;
	How.szDirectory = Ctx.folders.Work.Data();
	return How;
}

// Checks that say when the oracle cannot be trusted; false ends the whole
// run with status 2.
bool CheckCanaries(Context &Ctx);

// Every code of the range, or a sample, by several workers at once.
void CheckCodes(Context &Ctx);
// The command-line table, with the module and the streams that each row
// wants.
void CheckTable(Context &Ctx);
// The usage lines from a folder named in Greek.
void CheckStreams(Context &Ctx);
// A few texts pinned word for word.
void CheckAnchors(Context &Ctx);

#endif
