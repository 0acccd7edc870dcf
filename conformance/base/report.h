// What the conformance program prints: a line for each failure, naming
// its case, and the counts last.  Safe from several threads.
#ifndef ERRTEXT_CONFORMANCE_REPORT_H
#define ERRTEXT_CONFORMANCE_REPORT_H

#include <windows.h>

#include <string_view>

#include "base/buffer.h"
#include "base/text.h"

// With bNoSkip, what would be skipped fails instead.
void InitializeReport(bool bNoSkip);

// A line of its own, with a label ("note", "skip", "FAIL").
void PrintLine(std::string_view Label, std::wstring_view Section, std::wstring_view Case,
               std::string_view Detail = {});

// How far a long part has got, on a console alone, on a line that the
// next line printed replaces; and that line blanked.
void ShowProgress(std::wstring_view Section, DWORD cDone, DWORD cAll);
void EndProgress();

// A check that the options ask for and that cannot run: a line with the
// label ("skip", "note"), or with --no-skip a failure.
void Unchecked(std::wstring_view Section, std::wstring_view Case, std::string_view Detail,
               std::string_view Label = "skip");

// Counts a check, and prints a FAIL line for one that does not hold.
void Check(bool bOk, std::wstring_view Section, std::wstring_view Case,
           std::string_view Detail = {});

// Checks made elsewhere, by another process.
void AddCounts(long cMorePassed, long cMoreFailed);
long Passed();
long Failed();

// The last line: "N passed, N failed".
void PrintCounts();

#endif
