/*
 * Prints result lines and counts checks for several threads at once. Output and the progress
 * line's length are guarded by one critical section, while the two counts change by interlocked
 * calls outside it. A line is built before the lock is taken, then the progress line is blanked
 * and the text written. PrintCounts ends the output with a line that ReadCounts parses in the
 * parent process, which can then hand the other lines to PassOn and the numbers to AddCounts.
 */
#include "base/report.h"

#include <string_view>

#include "base/handles.h"

using namespace std::string_view_literals;

namespace
{

// Under the lock: standard output gets the bytes.
void Write(std::string_view Text)
{
	DWORD cbWritten = 0;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), Text.data(), static_cast<DWORD>(Text.size()),
	          &cbWritten, nullptr);
}

} // namespace

Report::Report(bool bNoSkip) : m_bSkipFails(bNoSkip)
{
	InitializeCriticalSection(&m_csPrint);
	DWORD dwMode = 0;
	// GetConsoleMode fails on a file or a pipe, which makes it the test for a console.
	m_bConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &dwMode) != FALSE;
}

Report::~Report()
{
	// No other thread may still be printing when the report goes.
	DeleteCriticalSection(&m_csPrint);
}

// Under the lock: the progress line, if one is shown, blanked.
void Report::EraseProgress()
{
	if (m_cchProgress == 0)
		return;
	WideText Blank;
	// The first return goes back to the line's start, the spaces cover the old text, and the
	// second return leaves the cursor where the next line begins.
	Blank.Append(L'\r');
	for (std::size_t i = 0; i < m_cchProgress; i++)
		Blank.Append(L' ');
	Blank.Append(L'\r');
	DWORD cchWritten = 0;
	WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), Blank.Data(),
	              static_cast<DWORD>(Blank.Size()), &cchWritten, nullptr);
	m_cchProgress = 0;
}

void Report::ShowProgress(std::wstring_view Section, DWORD cDone, DWORD cAll)
{
	if (!m_bConsole)
		return;
	WideText Line;
	Line.Append(L'\r');
	Line.Append(Section);
	Line.Append(L": "sv);
	AppendNumber(cDone, Line);
	Line.Append(L" of "sv);
	AppendNumber(cAll, Line);
	const Lock Held(m_csPrint);
	EraseProgress();
	DWORD cchWritten = 0;
	WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), Line.Data(), static_cast<DWORD>(Line.Size()),
	              &cchWritten, nullptr);
	// The leading return takes no column: "codes: 5 of 100" is 16 characters in Line, and 15 to
	// blank.
	m_cchProgress = Line.Size() - 1;
}

void Report::EndProgress()
{
	const Lock Held(m_csPrint);
	EraseProgress();
}

void Report::PrintLine(std::string_view Label, std::wstring_view Section, std::wstring_view Case,
                       std::string_view Detail)
{
	Bytes Line;
	Line.Append(Label);
	// Pads the label to six columns, so FAIL gets two spaces and the sections line up.
	for (std::size_t i = Label.size(); i < 6; i++)
		Line.Append(' ');
	AppendUtf8(Section, Line);
	if (!Case.empty()) {
		Line.Append(": "sv);
		AppendUtf8(Case, Line);
	}
	if (!Detail.empty()) {
		Line.Append(": "sv);
		Line.Append(Detail);
	}
	Line.Append("\r\n"sv);
	// A line cut short by an exhausted heap could say something else: the
	// label stands, and why the rest is missing.
	constexpr std::string_view LOST =
	        "  (the rest of this line was lost: the heap is exhausted)\r\n";
	const Lock Held(m_csPrint);
	EraseProgress();
	// Neither the label nor LOST needs the heap, so this much can be written even when it is
	// exhausted.
	if (!Line.Whole()) {
		Write(Label);
		Write(LOST);
		return;
	}
	Write(Line.View());
}

void Report::Unchecked(std::wstring_view Section, std::wstring_view Case, std::string_view Detail,
                       std::string_view Label)
{
	// As a failure it is counted and loses its own label; otherwise neither count changes.
	if (m_bSkipFails)
		Check(false, Section, Case, Detail);
	else
		PrintLine(Label, Section, Case, Detail);
}

void Report::Check(bool bOk, std::wstring_view Section, std::wstring_view Case,
                   std::string_view Detail)
{
	if (bOk) {
		InterlockedIncrement(&m_cPassed);
		return;
	}
	InterlockedIncrement(&m_cFailed);
	PrintLine("FAIL", Section, Case, Detail);
}

void Report::PassOn(std::string_view Lines)
{
	// The lines leave the counts alone; AddCounts brings in the numbers that belong to them.
	const Lock Held(m_csPrint);
	EraseProgress();
	Write(Lines);
}

void Report::AddCounts(long cMorePassed, long cMoreFailed)
{
	InterlockedExchangeAdd(&m_cPassed, cMorePassed);
	InterlockedExchangeAdd(&m_cFailed, cMoreFailed);
}

namespace
{

// Shared by PrintCounts and ReadCounts, so that what is written and what is parsed stay the same.
constexpr std::string_view PASSED = " passed, ";
constexpr std::string_view FAILED = " failed";

// A decimal number at the start of the text, and what follows it.
std::string_view ReadCount(std::string_view Text, long &cCount)
{
	cCount = 0;
	std::size_t i = 0;
	for (; i < Text.size() && Text[i] >= '0' && Text[i] <= '9'; i++)
		cCount = cCount * 10 + (Text[i] - '0');
	// Built from a pointer because substr can throw, which would link the C++ runtime. Text
	// without a leading digit comes back whole, with a count of 0.
	return {Text.data() + i, Text.size() - i};
}

} // namespace

void Report::PrintCounts()
{
	Bytes Counts;
	AppendNumber(static_cast<DWORD>(Passed()), Counts);
	Counts.Append(PASSED);
	AppendNumber(static_cast<DWORD>(Failed()), Counts);
	Counts.Append(FAILED);
	Counts.Append("\r\n"sv);
	const Lock Held(m_csPrint);
	EraseProgress();
	Write(Counts.View());
}

int Report::CannotRun(std::wstring_view Section, std::wstring_view Case, std::string_view Why)
{
	// Printed without passing through Check, so the failed count does not include it; the status
	// carries the outcome.
	PrintLine("FAIL", Section, Case, Why);
	return CANNOT_RUN_STATUS;
}

long Report::Passed()
{
	// Exchanging 0 for 0 changes nothing and returns the current value as one atomic read.
	return InterlockedCompareExchange(&m_cPassed, 0, 0);
}

long Report::Failed()
{
	return InterlockedCompareExchange(&m_cFailed, 0, 0);
}

bool ReadCounts(std::string_view Output, std::string_view &Lines, long &cPassed, long &cFailed)
{
	// Starting at the last character but one skips the final line feed. In "note  a\r\n3 passed, 1
	// failed\r\n" the search finds the line feed after "a", and Last begins at the 3.
	const std::size_t iLast = Output.rfind('\n', Output.size() >= 2 ? Output.size() - 2 : 0);
	const std::string_view Last =
	        iLast == std::string_view::npos
	                ? Output
	                : std::string_view(Output.data() + iLast + 1, Output.size() - iLast - 1);
	cPassed = 0;
	cFailed = 0;
	const std::string_view Rest = ReadCount(Last, cPassed);
	// The second count is read only once PASSED has matched, which keeps the view past it in
	// range. A last line such as "12 files" gives false but leaves 12 in cPassed, so the counts
	// mean something only with true.
	const bool bCounted = StartsWith(Rest, PASSED) &&
	                      StartsWith(ReadCount(std::string_view(Rest.data() + PASSED.size(),
	                                                            Rest.size() - PASSED.size()),
	                                           cFailed),
	                                 FAILED);
	// Lines is a view into Output and lasts no longer than it; without counts it is the whole
	// output.
	Lines = std::string_view(Output.data(),
	                         bCounted ? Output.size() - Last.size() : Output.size());
	return bCounted;
}
