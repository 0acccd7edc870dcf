// The usage lines of a program started from a folder whose name the ANSI
// code page may not spell.  Standard error as NUL, a file, a pipe whose
// reader has gone, and absent are rows of the command-line table.
#include "base/report.h"
#include "checks/checks.h"
#include "launch/run_case.h"

namespace
{

constexpr std::wstring_view SECTION = L"streams";

} // namespace

void CheckStreams(Context &Ctx)
{
	Bytes ForeignUsage;
	Outcome ForeignResult;
	if (!UsageBytes(Ctx.folders.ForeignErrtext.Data(), ForeignUsage))
		Ctx.report.Check(false, SECTION, L"usage from a folder named in Greek",
		                 USAGE_NOT_MADE);
	else if (RunCase(Ctx.runs, {}, InWork(Ctx, Ctx.folders.ForeignErrtext.Data()),
	                 ForeignResult, SECTION, L"usage from a folder named in Greek"))
		CheckRun(Ctx.report, ForeignResult, 1, &ForeignUsage, true, SECTION,
		         L"usage from a folder named in Greek");
}
