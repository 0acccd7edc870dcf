// What the conformance program prints: a line for each failure, naming
// its case, and the counts last.  Safe from several threads.
#ifndef ERRTEXT_CONFORMANCE_REPORT_H
#define ERRTEXT_CONFORMANCE_REPORT_H

#include <windows.h>

#include <string_view>

#include "base/buffer.h"
#include "base/text.h"

class Report
{
public:
	// With bNoSkip, what would be skipped fails instead.
	explicit Report(bool bNoSkip);
	Report(const Report &) = delete;
	Report &operator=(const Report &) = delete;
	Report(Report &&) = delete;
	Report &operator=(Report &&) = delete;
	~Report();

	// A line of its own, with a label ("note", "skip", "FAIL").
	void PrintLine(std::string_view Label, std::wstring_view Section, std::wstring_view Case,
	               std::string_view Detail = {});

	// How far a long part has got, on a console alone, on a line that the
	// next line printed replaces; and that line blanked.
	void ShowProgress(std::wstring_view Section, DWORD cDone, DWORD cAll);
	void EndProgress();

	// A check that the options ask for and that cannot run: a line with
	// the label ("skip", "note"), or with --no-skip a failure.
	void Unchecked(std::wstring_view Section, std::wstring_view Case, std::string_view Detail,
	               std::string_view Label = "skip");

	// Counts a check, and prints a FAIL line for one that does not hold.
	void Check(bool bOk, std::wstring_view Section, std::wstring_view Case,
	           std::string_view Detail = {});

	// Lines that another process of this program printed, as they are;
	// and the checks it made.
	void PassOn(std::string_view Lines);
	void AddCounts(long cMorePassed, long cMoreFailed);
	long Passed();
	long Failed();

	// The last line: "N passed, N failed".
	void PrintCounts();

	// The whole run cannot go on: a FAIL line, and the status that says
	// so.
	static constexpr int CANNOT_RUN_STATUS = 2;
	int CannotRun(std::wstring_view Section, std::wstring_view Case, std::string_view Why);

private:
	void EraseProgress();

	CRITICAL_SECTION m_csPrint{};
	bool m_bSkipFails;
	LONG m_cPassed = 0;
	LONG m_cFailed = 0;
	// Standard output is a console, where a long part shows how far it
	// got on a line of its own, which the next line printed replaces.
	bool m_bConsole;
	std::size_t m_cchProgress = 0;
};

// The counts that PrintCounts wrote as the output's last line, read back
// by the process that started this one; the lines before them are Lines.
// False when the output does not end with them.
bool ReadCounts(std::string_view Output, std::string_view &Lines, long &cPassed, long &cFailed);

#endif
