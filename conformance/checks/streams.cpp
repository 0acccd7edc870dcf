// Standard error as NUL, a file, a pipe whose reader has gone, and absent:
// the documented status, and no crash.  And the usage lines of a program
// started from a folder whose name the ANSI code page may not spell.
#include <array>
#include <span>

#include "base/files.h"
#include "base/report.h"
#include "checks/checks.h"
#include "launch/run_case.h"

namespace
{

constexpr std::wstring_view SECTION = L"streams";

// What the file that standard error went to holds.  One that cannot be
// read back is this program's failure, not a text errtext got wrong.
void CheckFile(Context &Ctx, DWORD dwStatus, const Bytes &Want, std::wstring_view Case)
{
	Outcome FromFile;
	if (!ReadWholeFile(Ctx.folders.StderrFile.Data(), FromFile.Stderr, OUTPUT_LIMIT)) {
		Ctx.report.Check(false, SECTION, Case,
		                 "the file that standard error went to cannot be read back");
		return;
	}
	FromFile.dwExitCode = dwStatus;
	CheckRun(Ctx.report, FromFile, dwStatus, &Want, false, SECTION, Case);
}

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

	const std::array<LPCWSTR, 1> Args = {L"2"};
	for (const bool bUsage : {false, true}) {
		Bytes Want;
		if (bUsage && !UsageBytes(Ctx.options.Errtext.Data(), Want)) {
			Ctx.report.Check(false, SECTION, L"usage", USAGE_NOT_MADE);
			continue;
		}
		if (!bUsage && !Ctx.lookups.LookUp(2, Want))
			continue;
		const DWORD dwStatus = bUsage ? 1 : 0;
		struct StderrCase {
			LPCWSTR szCase;
			StderrTo eStderr;
		};
		const std::array<StderrCase, 4> Cases = {{
		        {L"standard error on NUL", StderrTo::Nul},
		        {L"standard error into a file", StderrTo::File},
		        {L"standard error into a pipe without a reader", StderrTo::BrokenPipe},
		        {L"no standard error", StderrTo::Absent},
		}};
		for (const auto &Case : Cases) {
			WideText Name;
			Name.Append(std::wstring_view(bUsage ? L"usage, " : L"lookup, "));
			Name.Append(std::wstring_view(Case.szCase));
			Launch How = InWork(Ctx, Ctx.options.Errtext.Data());
			How.eStderr = Case.eStderr;
			How.szStderrFile = Ctx.folders.StderrFile.Data();
			Outcome Result;
			if (!RunCase(Ctx.runs, std::span(Args).first(bUsage ? 0 : 1), How, Result,
			             SECTION, Name.View()))
				continue;
			CheckRun(Ctx.report, Result, dwStatus, nullptr, true, SECTION, Name.View());
			if (Case.eStderr == StderrTo::File)
				CheckFile(Ctx, dwStatus, Want, Name.View());
		}
	}
}
