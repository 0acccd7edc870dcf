/*
 * Turns check results into printed lines and keeps the pass and fail counts for the whole run. A
 * failed check is counted and then printed, and a passed one is only counted. An unchecked case
 * becomes a failure or a plain labelled line, depending on a flag set at start. Threads share one
 * state: counts change by interlocked operations, while output and the progress line are
 * serialized by one lock. InitializeReport must come before anything that prints, since it creates
 * that lock.
 */
#include "report.h"

#include <array>
#include <span>
#include <type_traits>

#include "handles.h"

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
	// Characters the progress line occupies, 0 when none is shown; changed only under csPrint.
	std::size_t cchProgress;
};

Report &State()
{
	static Report Shared{};
	return Shared;
}

// Longer texts are cut here in a FAIL line.
constexpr std::size_t DESCRIBED_UNITS = 160;

} // namespace

void AppendUtf8(std::wstring_view Text, Bytes &Into)
{
	if (Text.empty())
		return;
	const int cb = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()),
	                                   nullptr, 0, nullptr, nullptr);
	// Taken before the buffer grows, so that the second conversion writes behind what was already
	// there. If measuring gives 0, Into stays as it was.
	const std::size_t iStart = Into.Size();
	if (cb > 0 && Into.AppendZeros(static_cast<std::size_t>(cb)))
		WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()),
		                    Into.Data() + iStart, cb, nullptr, nullptr);
}

namespace
{

// Highest digit first; bits above cDigits digits are dropped. 0x1B with two digits gives 1 from
// the shift by 4, then B from the shift by 0.
void AppendHex(unsigned long Value, int cDigits, Bytes &Into)
{
	constexpr std::string_view Digits = "0123456789ABCDEF";
	for (int i = cDigits - 1; i >= 0; i--)
		static_cast<void>(Into.Append(Digits[(Value >> (4 * i)) & 0xF]));
}

template <typename Char> void DescribeUnits(std::basic_string_view<Char> Text, Bytes &Into)
{
	static_cast<void>(Into.Append('"'));
	std::size_t i = 0;
	for (; i < Text.size() && i < DESCRIBED_UNITS; i++) {
		const auto c = static_cast<unsigned long>(
		        static_cast<std::make_unsigned_t<Char>>(Text[i]));
		if (c == '\r')
			static_cast<void>(Into.Append("\\r"));
		else if (c == '\n')
			static_cast<void>(Into.Append("\\n"));
		else if (c == '\\')
			static_cast<void>(Into.Append("\\\\"));
		else if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
			static_cast<void>(Into.Append(static_cast<char>(c)));
		else {
			static_cast<void>(
			        Into.Append(std::string_view(sizeof(Char) == 1 ? "\\x" : "\\u")));
			AppendHex(c, sizeof(Char) == 1 ? 2 : 4, Into);
		}
	}
	static_cast<void>(Into.Append('"'));
	if (i < Text.size())
		static_cast<void>(Into.Append("..."));
}

} // namespace

void InitializeReport(bool bNoSkip)
{
	InitializeCriticalSection(&State().csPrint);
	State().bSkipFails = bNoSkip;
	DWORD dwMode = 0;
	// GetConsoleMode fails for a file or pipe, so redirected output never receives progress lines.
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
	static_cast<void>(Blank.Append(L'\r'));
	// Spaces overwrite the old text, and the second carriage return puts the next line at the left
	// edge.
	for (std::size_t i = 0; i < Shared.cchProgress; i++)
		static_cast<void>(Blank.Append(L' '));
	static_cast<void>(Blank.Append(L'\r'));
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
	static_cast<void>(Line.Append(L'\r') && Line.Append(Section) && Line.Append(L": "));
	AppendNumber(cDone, Line);
	static_cast<void>(Line.Append(L" of "));
	AppendNumber(cAll, Line);
	const Lock Held(State().csPrint);
	EraseProgress();
	DWORD cchWritten = 0;
	WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), Line.Data(), static_cast<DWORD>(Line.Size()),
	              &cchWritten, nullptr);
	// The leading carriage return takes up no column, so it is not counted.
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
	static_cast<void>(Line.Append(Label));
	// Pads to six columns: "FAIL" gets two spaces, a label of six or more gets none.
	for (std::size_t i = Label.size(); i < 6; i++)
		static_cast<void>(Line.Append(' '));
	AppendUtf8(Section, Line);
	if (!Case.empty()) {
		static_cast<void>(Line.Append(": "));
		AppendUtf8(Case, Line);
	}
	if (!Detail.empty()) {
		static_cast<void>(Line.Append(": "));
		static_cast<void>(Line.Append(Detail));
	}
	static_cast<void>(Line.Append("\r\n"));
	DWORD cbWritten = 0;
	// The line is complete before the lock is taken, and goes out in one write, so lines from
	// different threads do not mix.
	const Lock Held(State().csPrint);
	EraseProgress();
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), Line.Data(), static_cast<DWORD>(Line.Size()),
	          &cbWritten, nullptr);
}

void Unchecked(std::wstring_view Section, std::wstring_view Case, std::string_view Detail,
               std::string_view Label)
{
	// Through Check the case counts as failed and Label gives way to "FAIL"; otherwise it enters
	// neither count.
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

void Describe(std::string_view Text, Bytes &Into)
{
	DescribeUnits(Text, Into);
}

void DescribeWide(std::wstring_view Text, Bytes &Into)
{
	DescribeUnits(Text, Into);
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
	static_cast<void>(Counts.Append(" passed, "));
	AppendNumber(static_cast<DWORD>(Failed()), Counts);
	static_cast<void>(Counts.Append(" failed\r\n"));
	DWORD cbWritten = 0;
	const Lock Held(State().csPrint);
	EraseProgress();
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), Counts.Data(), static_cast<DWORD>(Counts.Size()),
	          &cbWritten, nullptr);
}

long Passed()
{
	// Exchanging 0 for 0 changes nothing: it is an atomic read.
	return InterlockedCompareExchange(&State().cPassed, 0, 0);
}

long Failed()
{
	return InterlockedCompareExchange(&State().cFailed, 0, 0);
}

template <typename Char> void AppendDecimal(DWORD dwValue, Buffer<Char> &Into)
{
	// Ten digits hold the largest DWORD, 4294967295.
	std::array<Char, 10> Storage{};
	const std::span<Char> Digits(Storage);
	std::size_t cDigits = 0;
	// Digits come out lowest first and are appended backwards: 305 is stored as 5, 0, 3. Testing
	// after the first pass makes 0 print as "0".
	do {
		Digits[cDigits++] = static_cast<Char>('0' + dwValue % 10);
		dwValue /= 10;
	} while (dwValue != 0);
	while (cDigits != 0)
		static_cast<void>(Into.Append(Digits[--cDigits]));
}

void AppendNumber(DWORD dwValue, Bytes &Into)
{
	AppendDecimal(dwValue, Into);
}

void AppendNumber(DWORD dwValue, WideText &Into)
{
	AppendDecimal(dwValue, Into);
}

void AppendStatus(DWORD dwStatus, Bytes &Into)
{
	AppendNumber(dwStatus, Into);
	// Statuses from here up are easier to recognize in hexadecimal: 3221225477 is followed by
	// (0xC0000005), while 1 stays plain.
	if (dwStatus >= 0xC0000000) {
		static_cast<void>(Into.Append(" (0x"));
		AppendHex(dwStatus, 8, Into);
		static_cast<void>(Into.Append(')'));
	}
}
