// The program's folder in the temporary directory: the runs' current
// directory ("work", which holds files named 2 and 5 for the wildcard
// row), a copy of errtext for the rows that plant a module beside it, and
// a copy in a folder whose name Windows-1252 cannot spell.
#ifndef ERRTEXT_CONFORMANCE_FOLDERS_H
#define ERRTEXT_CONFORMANCE_FOLDERS_H

#include <windows.h>

#include "base/buffer.h"
#include "base/report.h"

struct Folders {
	WideText Root, Work, Copy, CopiedErrtext, StderrFile, Foreign, ForeignErrtext;
};

// Makes them, with the copies of errtext; a folder of the same name that
// an interrupted run of this program left is removed first, and so are
// those of other runs whose processes are gone, never following a link.
// The reason, with the system's error, when they cannot be made, or when
// a link takes their place.
bool MakeFolders(Report &Out, LPCWSTR szErrtext, Folders &Into, Bytes &Why);
void RemoveFolders(const Folders &Made);

#endif
