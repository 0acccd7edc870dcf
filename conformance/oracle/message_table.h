// The codes that the system's message table holds: what a lookup from the
// system reads, found in the modules themselves, so that the codes checked
// are the platform's list and not ours.
#ifndef ERRTEXT_CONFORMANCE_MESSAGE_TABLE_H
#define ERRTEXT_CONFORMANCE_MESSAGE_TABLE_H

#include <windows.h>

#include "base/buffer.h"

// A run of codes that have an entry, first to last.
struct CodeRange {
	DWORD dwFirst;
	DWORD dwLast;
};

struct MessageTable {
	// In order, none touching another.
	Buffer<CodeRange> Ranges;
	// The modules read, as "kernelbase.dll", with the languages of their
	// tables in hexadecimal, for the whole run's notes.
	WideText Modules;
	Bytes Languages;
};

// Reads the message tables of the modules that the lookup from the system
// takes its texts from: of those that hold FormatMessageW and kernel32,
// each whose table answers as the lookup does.  Every language of a table
// is read, so that the codes are those of any language; the texts are the
// lookup's.  False, with why, when no module holds the table.
bool ReadMessageTable(MessageTable &Into, Bytes &Why);

// Whether the table holds the code.
bool Holds(const MessageTable &Table, DWORD dwCode);

#endif
