// A few texts pinned as literals, beside the platform oracle, so that a
// choice the two share (language, width, inserts) cannot hide a fault:
// where the user's language is US English, Windows' own words and Wine's.
#include <array>
#include <span>

#include "base/report.h"
#include "checks/checks.h"
#include "launch/run_case.h"

void CheckAnchors(Context &Ctx)
{
	if (GetUserDefaultUILanguage() != MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)) {
		Ctx.report.PrintLine("skip", L"anchors", {},
		                     "the user's language is not US English");
		return;
	}
	struct Anchor {
		LPCWSTR szCode;
		std::string_view Windows, Wine;
	};
	// An HRESULT as users give it, the signed decimal of 0x80070005.
	const std::array<Anchor, 4> Anchors = {{
	        {L"0", "The operation completed successfully.\r\n", "Success.\r\n"},
	        {L"2", "The system cannot find the file specified.\r\n", "File not found.\r\n"},
	        {L"5", "Access is denied.\r\n", "Access denied.\r\n"},
	        {L"-2147024891", "Access is denied.\r\n", "Access denied.\r\n"},
	}};
	for (const Anchor &Pinned : Anchors) {
		Bytes Want;
		Want.Append(Ctx.bWine ? Pinned.Wine : Pinned.Windows);
		Outcome Result;
		if (RunCase(Ctx.runs, std::span(&Pinned.szCode, 1),
		            InWork(Ctx, Ctx.options.Errtext.Data()), Result, L"anchors",
		            Pinned.szCode))
			CheckRun(Ctx.report, Result, 0, &Want, true, L"anchors", Pinned.szCode);
	}
}
