// Standard error as NUL, a file, a pipe whose reader has gone, and absent:
// the documented status, and no crash.  And the usage lines of a program
// started from a folder whose name the ANSI code page may not spell.
#include <array>
#include <span>

#include "base/files.h"
#include "base/report.h"
#include "checks/checks.h"
#include "launch/runs.h"

namespace
{

constexpr std::wstring_view SECTION = L"streams";

// What the file that standard error went to holds.  One that cannot be
// read back is this program's failure, not a text errtext got wrong.
void CheckFile(const Setup &Run, DWORD dwStatus, const Bytes &Want, std::wstring_view Case)
{
	Outcome FromFile;
	if (!ReadWholeFile(Run.folders.StderrFile.Data(), FromFile.Stderr, OUTPUT_LIMIT)) {
		Check(false, SECTION, Case,
		      "the file that standard error went to cannot be read back");
		return;
	}
	FromFile.dwExitCode = dwStatus;
	CheckRun(FromFile, dwStatus, &Want, false, SECTION, Case);
}

} // namespace

void CheckStreams(const Setup &Run)
{
	Bytes ForeignUsage;
	Outcome ForeignResult;
	if (!UsageBytes(Run.folders.ForeignErrtext.Data(), ForeignUsage))
		Check(false, SECTION, L"usage from a folder named in Greek", USAGE_NOT_MADE);
	else if (RunCase({}, InWork(Run, Run.folders.ForeignErrtext.Data()), ForeignResult, SECTION,
	                 L"usage from a folder named in Greek"))
		CheckRun(ForeignResult, 1, &ForeignUsage, true, SECTION,
		         L"usage from a folder named in Greek");

	const std::array<LPCWSTR, 1> Args = {L"2"};
	for (const bool bUsage : {false, true}) {
		Bytes Want;
		if (bUsage && !UsageBytes(Run.options.Errtext.Data(), Want)) {
			Check(false, SECTION, L"usage", USAGE_NOT_MADE);
			continue;
		}
		if (!bUsage && !LookUp(Run.oracle, 2, Want))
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
			Launch How = InWork(Run, Run.options.Errtext.Data());
			How.eStderr = Case.eStderr;
			How.szStderrFile = Run.folders.StderrFile.Data();
			Outcome Result;
			if (!RunCase(std::span(Args).first(bUsage ? 0 : 1), How, Result, SECTION,
			             Name.View()))
				continue;
			CheckRun(Result, dwStatus, nullptr, true, SECTION, Name.View());
			if (Case.eStderr == StderrTo::File)
				CheckFile(Run, dwStatus, Want, Name.View());
		}
	}
}
