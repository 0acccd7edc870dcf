#include "base/report.h"

#include <array>
#include <span>
#include <type_traits>

#include "base/handles.h"

namespace
{

struct Report {
	CRITICAL_SECTION csPrint;
	bool bSkipFails;
	LONG cPassed;
	LONG cFailed;
	// Standard output is a console, where a long part shows how far it
	// got on a line of its own, which the next line printed replaces.
	bool bConsole;
	std::size_t cchProgress;
};

Report &State()
{
	static Report Shared{};
	return Shared;
}

} // namespace

void InitializeReport(bool bNoSkip)
{
	InitializeCriticalSection(&State().csPrint);
	State().bSkipFails = bNoSkip;
	DWORD dwMode = 0;
	State().bConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &dwMode) != FALSE;
}

namespace
{

// Under the lock: the progress line, if one is shown, blanked.
void EraseProgress()
{
	Report &Shared = State();
	if (Shared.cchProgress == 0)
		return;
	WideText Blank;
	Blank.Append(L'\r');
	for (std::size_t i = 0; i < Shared.cchProgress; i++)
		Blank.Append(L' ');
	Blank.Append(L'\r');
	DWORD cchWritten = 0;
	WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), Blank.Data(),
	              static_cast<DWORD>(Blank.Size()), &cchWritten, nullptr);
	Shared.cchProgress = 0;
}

} // namespace

void ShowProgress(std::wstring_view Section, DWORD cDone, DWORD cAll)
{
	if (!State().bConsole)
		return;
	WideText Line;
	Line.Append(L'\r');
	Line.Append(Section);
	Line.Append(L": ");
	AppendNumber(cDone, Line);
	Line.Append(L" of ");
	AppendNumber(cAll, Line);
	const Lock Held(State().csPrint);
	EraseProgress();
	DWORD cchWritten = 0;
	WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), Line.Data(), static_cast<DWORD>(Line.Size()),
	              &cchWritten, nullptr);
	State().cchProgress = Line.Size() - 1;
}

void EndProgress()
{
	const Lock Held(State().csPrint);
	EraseProgress();
}

void PrintLine(std::string_view Label, std::wstring_view Section, std::wstring_view Case,
               std::string_view Detail)
{
	Bytes Line;
	Line.Append(Label);
	for (std::size_t i = Label.size(); i < 6; i++)
		Line.Append(' ');
	AppendUtf8(Section, Line);
	if (!Case.empty()) {
		Line.Append(": ");
		AppendUtf8(Case, Line);
	}
	if (!Detail.empty()) {
		Line.Append(": ");
		Line.Append(Detail);
	}
	Line.Append("\r\n");
	// A line cut short by an exhausted heap could say something else: the
	// label stands, and why the rest is missing.
	constexpr std::string_view LOST =
	        "  (the rest of this line was lost: the heap is exhausted)\r\n";
	DWORD cbWritten = 0;
	const Lock Held(State().csPrint);
	EraseProgress();
	if (!Line.Whole()) {
		WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), Label.data(),
		          static_cast<DWORD>(Label.size()), &cbWritten, nullptr);
		WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), LOST.data(),
		          static_cast<DWORD>(LOST.size()), &cbWritten, nullptr);
		return;
	}
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), Line.Data(), static_cast<DWORD>(Line.Size()),
	          &cbWritten, nullptr);
}

void Unchecked(std::wstring_view Section, std::wstring_view Case, std::string_view Detail,
               std::string_view Label)
{
	if (State().bSkipFails)
		Check(false, Section, Case, Detail);
	else
		PrintLine(Label, Section, Case, Detail);
}

void Check(bool bOk, std::wstring_view Section, std::wstring_view Case, std::string_view Detail)
{
	if (bOk) {
		InterlockedIncrement(&State().cPassed);
		return;
	}
	InterlockedIncrement(&State().cFailed);
	PrintLine("FAIL", Section, Case, Detail);
}

void AddCounts(long cMorePassed, long cMoreFailed)
{
	InterlockedExchangeAdd(&State().cPassed, cMorePassed);
	InterlockedExchangeAdd(&State().cFailed, cMoreFailed);
}

void PrintCounts()
{
	Bytes Counts;
	AppendNumber(static_cast<DWORD>(Passed()), Counts);
	Counts.Append(" passed, ");
	AppendNumber(static_cast<DWORD>(Failed()), Counts);
	Counts.Append(" failed\r\n");
	DWORD cbWritten = 0;
	const Lock Held(State().csPrint);
	EraseProgress();
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), Counts.Data(), static_cast<DWORD>(Counts.Size()),
	          &cbWritten, nullptr);
}

long Passed()
{
	return InterlockedCompareExchange(&State().cPassed, 0, 0);
}

long Failed()
{
	return InterlockedCompareExchange(&State().cFailed, 0, 0);
}
