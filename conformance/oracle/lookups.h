// What Windows says errtext must write, and the lookups that gave no
// answer, which explain a check not made.  Safe from several threads.
#ifndef ERRTEXT_CONFORMANCE_LOOKUPS_H
#define ERRTEXT_CONFORMANCE_LOOKUPS_H

#include <windows.h>

#include <array>
#include <string_view>

#include "base/buffer.h"
#include "base/report.h"
#include "oracle/oracle.h"

class Lookups
{
public:
	explicit Lookups(const Oracle &Texts);
	Lookups(const Lookups &) = delete;
	Lookups &operator=(const Lookups &) = delete;
	Lookups(Lookups &&) = delete;
	Lookups &operator=(Lookups &&) = delete;
	~Lookups();

	// Windows' text for the code, as errtext must write it to a pipe or a
	// file, or as wide characters for a console; false when Windows gave
	// no answer (an error other than "no text"), which is tallied by its
	// error and leaves the case unchecked.
	bool LookUp(DWORD dwCode, Bytes &Want);
	bool LookUpWide(DWORD dwCode, WideText &Want);

	// The lookups that gave no answer, a line for each error.
	void Say(Report &Out, std::wstring_view Section);

private:
	bool Tally(DWORD dwError);

	// The errors of lookups that gave no answer, and how often each came.
	struct LookupError {
		DWORD dwError;
		LONG cCount;
	};
	static constexpr std::size_t KEPT_ERRORS = 8;

	const Oracle &m_Texts;
	CRITICAL_SECTION m_csLookups{};
	std::array<LookupError, KEPT_ERRORS> m_Errors{};
	std::size_t m_cErrors = 0;
	LONG m_cOtherErrors = 0;
};

#endif
