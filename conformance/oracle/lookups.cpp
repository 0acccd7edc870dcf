/*
 * Asks the oracle for texts and counts failed lookups by error code. LookUp and LookUpWide hand
 * the oracle's result to Tally, which updates the counts under the same lock that Say holds while
 * it reports them.
 */
#include "oracle/lookups.h"

#include <span>
#include <string_view>

#include "base/handles.h"

using namespace std::string_view_literals;

Lookups::Lookups(const Oracle &Texts) : m_Texts(Texts)
{
	InitializeCriticalSection(&m_csLookups);
}

Lookups::~Lookups()
{
	DeleteCriticalSection(&m_csLookups);
}

bool Lookups::Tally(DWORD dwError)
{
	// Zero also covers a code without a text, so Want may be empty on true.
	if (dwError == 0)
		return true;
	const Lock Held(m_csLookups);
	for (LookupError &Error : std::span(m_Errors).first(m_cErrors))
		if (Error.dwError == dwError) {
			Error.cCount++;
			return false;
		}
	const std::span<LookupError> Kept(m_Errors);
	// Once eight different errors are kept, a ninth raises only the shared count, while repeats of
	// the eight are still counted above.
	if (m_cErrors == KEPT_ERRORS)
		m_cOtherErrors++;
	else
		Kept[m_cErrors++] = {dwError, 1};
	return false;
}

bool Lookups::LookUp(DWORD dwCode, Bytes &Want)
{
	// The oracle is asked before Tally takes the lock, so lookups on several threads don't wait
	// for each other's answers.
	return Tally(m_Texts.Text(dwCode, Want));
}

bool Lookups::LookUpWide(DWORD dwCode, WideText &Want)
{
	return Tally(m_Texts.TextWide(dwCode, Want));
}

void Lookups::Say(Report &Out, std::wstring_view Section)
{
	const Lock Held(m_csLookups);
	for (const LookupError &Error : std::span(m_Errors).first(m_cErrors)) {
		WideText Case;
		Case.Append(L"error "sv);
		AppendNumber(Error.dwError, Case);
		Bytes Detail;
		AppendNumber(static_cast<DWORD>(Error.cCount), Detail);
		Detail.Append(std::string_view(" cases not checked: Windows gave no "
		                               "answer, not even that it has no text"));
		Out.Unchecked(Section, Case.View(), Detail.View(), "note");
	}
	if (m_cOtherErrors != 0) {
		Bytes Detail;
		AppendNumber(static_cast<DWORD>(m_cOtherErrors), Detail);
		Detail.Append(" cases not checked"sv);
		Out.Unchecked(Section, L"other errors", Detail.View(), "note");
	}
}
