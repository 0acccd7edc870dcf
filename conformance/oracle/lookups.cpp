#include "oracle/lookups.h"

#include <array>
#include <span>

#include "base/handles.h"
#include "base/report.h"

namespace
{

// The errors of lookups that gave no answer, and how often each came.
struct LookupError {
	DWORD dwError;
	LONG cCount;
};
constexpr std::size_t KEPT_ERRORS = 8;

struct Lookups {
	CRITICAL_SECTION csLookups;
	std::array<LookupError, KEPT_ERRORS> Errors;
	std::size_t cErrors;
	LONG cOtherErrors;
};

Lookups &State()
{
	static Lookups Shared{};
	return Shared;
}

// The errors seen so far, under the lock.
std::span<LookupError> Seen(Lookups &Counts)
{
	return std::span(Counts.Errors).first(Counts.cErrors);
}

bool Tally(DWORD dwError)
{
	if (dwError == 0)
		return true;
	Lookups &Counts = State();
	const Lock Held(Counts.csLookups);
	for (LookupError &Error : Seen(Counts))
		if (Error.dwError == dwError) {
			Error.cCount++;
			return false;
		}
	if (Counts.cErrors == KEPT_ERRORS)
		Counts.cOtherErrors++;
	else
		std::span(Counts.Errors)[Counts.cErrors++] = {dwError, 1};
	return false;
}

} // namespace

void InitializeLookups()
{
	InitializeCriticalSection(&State().csLookups);
}

bool LookUp(const Oracle &Texts, DWORD dwCode, Bytes &Want)
{
	return Tally(Texts.Text(dwCode, Want));
}

bool LookUpWide(const Oracle &Texts, DWORD dwCode, WideText &Want)
{
	return Tally(Texts.TextWide(dwCode, Want));
}

void ReportLookups(std::wstring_view Section)
{
	Lookups &Counts = State();
	const Lock Held(Counts.csLookups);
	for (const LookupError &Error : Seen(Counts)) {
		WideText Case;
		Case.Append(L"error ");
		AppendNumber(Error.dwError, Case);
		Bytes Detail;
		AppendNumber(static_cast<DWORD>(Error.cCount), Detail);
		Detail.Append(std::string_view(" cases not checked: Windows gave no "
		                               "answer, not even that it has no text"));
		Unchecked(Section, Case.View(), Detail.View(), "note");
	}
	if (Counts.cOtherErrors != 0) {
		Bytes Detail;
		AppendNumber(static_cast<DWORD>(Counts.cOtherErrors), Detail);
		Detail.Append(" cases not checked");
		Unchecked(Section, L"other errors", Detail.View(), "note");
	}
}
