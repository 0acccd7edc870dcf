// The codes of the range that the system has a text for, the HRESULT
// form of each Win32 one and a sample of those it has none for, or every
// code of the range, run by several workers at once.
#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "base/handles.h"
#include "base/report.h"
#include "checks/checks.h"
#include "launch/guard.h"
#include "launch/run_case.h"

using namespace std::string_view_literals;

namespace
{

constexpr std::wstring_view SECTION = L"codes";
// The Win32 codes lie below this; every 50th of them is checked, with or
// without a text.
constexpr DWORD SAMPLE_LAST = 20000;
constexpr DWORD SAMPLE_STEP = 50;
// Codes looked up one by one for a text, beyond the table's.
constexpr DWORD SCAN_LAST = 0xFFFF;
// How far beyond each end of a block of the table codes are checked.
constexpr DWORD BLOCK_MARGIN = 2;
// Codes checked in each facility of the table: its first, middle, last.
constexpr std::array<DWORD, 3> FACILITY_SAMPLES = {0x0000, 0x7FFF, 0xFFFF};
// What HRESULT_FROM_WIN32 makes of a Win32 code (winerror.h's macro,
// written out for a constant expression).
constexpr DWORD HRESULT_WIN32 = 0x80070000;
// Upper halves that hold no block of any system's table, under which a
// code whose low word has a text has none: a program that reads the code
// as 16 bits, or drops the customer bit or the severity, writes the low
// word's text.  0xC000 is an NTSTATUS's severity, 0xFFFF a small negative
// number as typed.
constexpr std::array<DWORD, 5> FOREIGN_UPPER_HALVES = {0x0001, 0x2000, 0x7FFF, 0xC000, 0xFFFF};
// The low word put under them, ERROR_ACCESS_DENIED, which has a text
// everywhere.
constexpr DWORD FOREIGN_LOW_WORD = 5;
// The upper half of HRESULT_FROM_WIN32, which the lookup maps to the
// Win32 codes rather than to a block.
constexpr DWORD WIN32_UPPER_HALF = HRESULT_WIN32 >> 16;
// The longest texts that a sample takes, where a language's longer words
// meet a buffer's end.
constexpr std::size_t SAMPLE_LONGEST = 8;
// How often a console is shown how far the codes have got.
constexpr DWORD PROGRESS_MS = 1000;

// The codes to check: those added that are in the range, and the HRESULT
// form of each Win32 code added whose form is.
class CodeList
{
public:
	CodeList(DWORD dwFirst, DWORD dwLast) : m_dwFirst(dwFirst), m_dwLast(dwLast) {}

	void Add(DWORD dwCode) { AddRange(dwCode, dwCode); }
	void AddRange(DWORD dwFirst, DWORD dwLast)
	{
		AddClipped(dwFirst, dwLast);
		if (dwFirst <= 0xFFFF && dwLast != 0)
			AddClipped(HRESULT_WIN32 | std::max<DWORD>(dwFirst, 1),
			           HRESULT_WIN32 | std::min<DWORD>(dwLast, 0xFFFF));
	}
	// Whether Add would keep the code or its HRESULT form.
	[[nodiscard]] bool Wants(DWORD dwCode) const
	{
		return (dwCode >= m_dwFirst && dwCode <= m_dwLast) ||
		       (dwCode != 0 && dwCode <= 0xFFFF && (HRESULT_WIN32 | dwCode) >= m_dwFirst &&
		        (HRESULT_WIN32 | dwCode) <= m_dwLast);
	}
	// Each code once, in order.
	void Finish()
	{
		const std::span<DWORD> Codes(m_Codes.Data(), m_Codes.Size());
		std::sort(Codes.begin(), Codes.end());
		const std::size_t cUnique = static_cast<std::size_t>(
		        std::unique(Codes.begin(), Codes.end()) - Codes.begin());
		m_Unique = Codes.first(cUnique);
	}
	[[nodiscard]] std::span<const DWORD> Codes() const { return m_Unique; }
	// False when the heap ran out on the way.
	[[nodiscard]] bool Whole() const { return m_Codes.Whole(); }

private:
	void AddClipped(DWORD dwFirst, DWORD dwLast)
	{
		const DWORD dwFrom = std::max(dwFirst, m_dwFirst);
		const DWORD dwTo = std::min(dwLast, m_dwLast);
		if (dwFrom > dwTo)
			return;
		for (DWORD dwCode = dwFrom;; dwCode++) {
			m_Codes.Append(dwCode);
			if (dwCode == dwTo)
				break;
		}
	}

	DWORD m_dwFirst;
	DWORD m_dwLast;
	Buffer<DWORD> m_Codes;
	std::span<const DWORD> m_Unique;
};

// The table's codes, and a sample of those about them that it does not
// hold: beyond each end of a block, and in each facility.
void AddTable(const MessageTable &Table, CodeList &List)
{
	DWORD dwFacility = 0;
	for (const CodeRange &Block : std::span(Table.Ranges.Data(), Table.Ranges.Size())) {
		List.AddRange(Block.dwFirst, Block.dwLast);
		for (DWORD i = 1; i <= BLOCK_MARGIN; i++) {
			if (Block.dwFirst >= i && !Holds(Table, Block.dwFirst - i))
				List.Add(Block.dwFirst - i);
			if (Block.dwLast <= MAXDWORD - i && !Holds(Table, Block.dwLast + i))
				List.Add(Block.dwLast + i);
		}
		// A facility is the upper half of the code.
		for (DWORD dwUpper = Block.dwFirst >> 16; dwUpper <= Block.dwLast >> 16;
		     dwUpper++) {
			if (dwUpper != 0 && dwUpper != dwFacility)
				for (const DWORD dwLow : FACILITY_SAMPLES)
					List.Add(dwUpper << 16 | dwLow);
			dwFacility = dwUpper;
			if (dwUpper == 0xFFFF)
				break;
		}
	}
}

// A code with a text in its low word under upper halves where the table
// has no block: those above, and the facility after each of the table's.
void AddForeignHalves(const MessageTable &Table, CodeList &List)
{
	const auto HasBlock = [&Table](DWORD dwUpper) {
		const std::span<const CodeRange> Blocks(Table.Ranges.Data(), Table.Ranges.Size());
		return std::any_of(Blocks.begin(), Blocks.end(), [dwUpper](const CodeRange &Block) {
			return Block.dwFirst >> 16 <= dwUpper && Block.dwLast >> 16 >= dwUpper;
		});
	};
	const auto AddUnder = [&](DWORD dwUpper) {
		if (dwUpper <= 0xFFFF && dwUpper != WIN32_UPPER_HALF && !HasBlock(dwUpper))
			List.Add(dwUpper << 16 | FOREIGN_LOW_WORD);
	};
	for (const DWORD dwUpper : FOREIGN_UPPER_HALVES)
		AddUnder(dwUpper);
	for (const CodeRange &Block : std::span(Table.Ranges.Data(), Table.Ranges.Size()))
		if (Block.dwLast >> 16 != 0)
			AddUnder((Block.dwLast >> 16) + 1);
}

// Whether a text has an insert (%1 to %99), which errtext must write as
// it is, or a byte beyond ASCII, which only a right conversion to the
// console's or the ANSI code page writes right.
bool Telling(std::string_view Text)
{
	for (std::size_t i = 0; i < Text.size(); i++)
		if (static_cast<unsigned char>(Text[i]) >= 0x80 ||
		    (Text[i] == '%' && i + 1 < Text.size() && Text[i + 1] >= '1' &&
		     Text[i + 1] <= '9'))
			return true;
	return false;
}

// The codes where a language can go wrong, for a whole run in each of
// several languages: the first and last of each block of the table, each
// code whose text in this language has an insert or a byte beyond ASCII,
// the longest texts, the network range's ends and each of its codes that
// has a text, and the HRESULT form of each Win32 one.  The texts that are
// plain ASCII and the codes with none are the same calls in every
// language, which the whole list checks in one.
void ListSample(Context &Ctx, CodeList &List)
{
	std::array<std::pair<std::size_t, DWORD>, SAMPLE_LONGEST> Longest{};
	Bytes Text;
	const auto Consider = [&](DWORD dwCode) {
		if (Ctx.oracle.Text(dwCode, Text) != 0 || Text.Size() == 0)
			return;
		if (Telling(Text.View()))
			List.Add(dwCode);
		// The shortest of the longest so far gives way.
		auto *const Shortest = std::min_element(Longest.begin(), Longest.end());
		if (Text.Size() > Shortest->first)
			*Shortest = {Text.Size(), dwCode};
	};
	for (const CodeRange &Block : std::span(Ctx.table.Ranges.Data(), Ctx.table.Ranges.Size())) {
		List.Add(Block.dwFirst);
		List.Add(Block.dwLast);
		for (DWORD dwCode = Block.dwFirst;; dwCode++) {
			Consider(dwCode);
			if (dwCode == Block.dwLast)
				break;
		}
	}
	List.Add(NERR_BASE);
	List.Add(MAX_NERR);
	for (DWORD dwCode = NERR_BASE; dwCode <= MAX_NERR; dwCode++)
		if (!Holds(Ctx.table, dwCode) && Ctx.oracle.Text(dwCode, Text) == 0 &&
		    Text.Size() != 0)
			List.Add(dwCode);
	for (const auto &[cbText, dwCode] : Longest)
		if (cbText != 0)
			List.Add(dwCode);
}

// The system's codes and a sample of the rest, as the options say.
void ListCodes(Context &Ctx, CodeList &List)
{
	const Options &Given = Ctx.options;
	if (Given.bEveryCode) {
		List.AddRange(Given.dwFirst, Given.dwLast);
		return;
	}
	if (Given.bSample) {
		ListSample(Ctx, List);
		return;
	}
	AddTable(Ctx.table, List);
	AddForeignHalves(Ctx.table, List);
	if (Given.bFull)
		List.AddRange(0, FULL_LAST);
	List.AddRange(NERR_BASE, MAX_NERR);
	for (DWORD dwCode = 0; dwCode <= SAMPLE_LAST; dwCode += SAMPLE_STEP)
		List.Add(dwCode);
	// A text the lookup gives that the table does not list.
	Bytes Text;
	for (DWORD dwCode = 0; dwCode <= SCAN_LAST; dwCode++)
		if (List.Wants(dwCode) && !Holds(Ctx.table, dwCode) &&
		    Ctx.oracle.Text(dwCode, Text) == 0 && Text.Size() != 0)
			List.Add(dwCode);
}

// The code as a user types it: a signed decimal, as errtext reads it;
// and, for the case's name, with its hexadecimal beyond the Win32 codes.
void Argument(DWORD dwCode, WideText &Typed, WideText &Name)
{
	Typed.Clear();
	if (dwCode > 0x7FFFFFFF) {
		Typed.Append(L'-');
		AppendNumber(0 - dwCode, Typed);
	} else {
		AppendNumber(dwCode, Typed);
	}
	Name.Clear();
	Name.Append(Typed.View());
	if (dwCode > 0xFFFF) {
		Name.Append(L" (0x"sv);
		AppendHex(dwCode, 8, Name);
		Name.Append(L')');
	}
}

struct CodeRun {
	Context *Ctx = nullptr;
	std::span<const DWORD> Codes;
	LONG iNext = 0;
};

DWORD WINAPI CodeWorker(LPVOID pContext)
{
	auto *const Work = static_cast<CodeRun *>(pContext);
	Context &Ctx = *Work->Ctx;
	const auto cCodes = static_cast<LONG>(Work->Codes.size());
	Outcome Result;
	Bytes Want;
	WideText Typed;
	WideText Name;
	for (LONG i = InterlockedIncrement(&Work->iNext) - 1; i < cCodes && !GivenUp(Ctx.runs);
	     i = InterlockedIncrement(&Work->iNext) - 1) {
		const DWORD dwCode = Work->Codes[static_cast<std::size_t>(i)];
		Argument(dwCode, Typed, Name);
		const std::array<LPCWSTR, 1> Args = {Typed.Data()};
		if (Ctx.lookups.LookUp(dwCode, Want) &&
		    RunCase(Ctx.runs, Args, InWork(Ctx, Ctx.options.Errtext.Data()), Result,
		            SECTION, Name.View()))
			CheckRun(Ctx.report, Result, 0, &Want, true, SECTION, Name.View());
	}
	return 0;
}

} // namespace

void CheckCodes(Context &Ctx)
{
	CodeList List(Ctx.options.dwFirst, Ctx.options.dwLast);
	ListCodes(Ctx, List);
	List.Finish();
	if (!List.Whole())
		Ctx.report.Unchecked(SECTION, L"the list of codes",
		                     "not all of it: the heap ran out");
	CodeRun Work;
	Work.Ctx = &Ctx;
	Work.Codes = List.Codes();
	std::array<HandleOwner, MOST_WORKERS> Threads;
	std::array<HANDLE, MOST_WORKERS> Handles{};
	const std::span<HANDLE> Waits(Handles);
	DWORD cThreads = 0;
	for (HandleOwner &Thread :
	     std::span(Threads).first(static_cast<std::size_t>(Ctx.options.cWorkers))) {
		Thread.Reset(CreateThread(GuardedThreads(Ctx.runs.launcher), 0, CodeWorker, &Work,
		                          0, nullptr));
		if (!Thread.Held())
			break;
		Waits[cThreads++] = Thread.Get();
	}
	if (cThreads == 0)
		CodeWorker(&Work);
	const auto cCodes = static_cast<LONG>(Work.Codes.size());
	while (cThreads != 0 &&
	       WaitForMultipleObjects(cThreads, Handles.data(), TRUE, PROGRESS_MS) == WAIT_TIMEOUT)
		Ctx.report.ShowProgress(
		        SECTION,
		        static_cast<DWORD>(
		                std::min(InterlockedCompareExchange(&Work.iNext, 0, 0), cCodes)),
		        static_cast<DWORD>(cCodes));
	Ctx.report.EndProgress();
}
