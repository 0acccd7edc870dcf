// The command-line table's rows, each with the tests' module where the row
// wants it: nowhere, planted beside errtext and in the current directory,
// or in a system directory; and with the streams the row starts errtext
// with, standard error into a file being read back as a pipe's bytes.
#include <span>
#include <string_view>

#include "base/files.h"
#include "base/report.h"
#include "checks/checks.h"
#include "checks/placement.h"
#include "launch/run_case.h"
#include "tables.h"

using namespace std::string_view_literals;

namespace
{

constexpr std::wstring_view SECTION = L"command line";

std::wstring_view FixtureTextOf(DWORD dwCode)
{
	for (const FixtureText &Text : FIXTURE_TEXTS)
		if (Text.dwCode == dwCode)
			return Text.szText;
	return {};
}

Launch RowLaunch(Context &Ctx, const CliRow &Row, LPCWSTR szProgram)
{
	Launch How = InWork(Ctx, szProgram);
	switch (Row.eStreams) {
	case Streams::Usual:
		break;
	case Streams::StderrNul:
		How.eStderr = StderrTo::Nul;
		break;
	case Streams::StderrFile:
		How.eStderr = StderrTo::File;
		How.szStderrFile = Ctx.folders.StderrFile.Data();
		break;
	case Streams::StderrAbsent:
		How.eStderr = StderrTo::Absent;
		break;
	case Streams::StderrBrokenPipe:
		How.eStderr = StderrTo::BrokenPipe;
		break;
	case Streams::StdinStdoutAbsent:
		How.bNoStdinStdout = true;
		break;
	}
	return How;
}

void CheckRow(Context &Ctx, const CliRow &Row, LPCWSTR szProgram)
{
	const Launch How = RowLaunch(Ctx, Row, szProgram);
	Bytes Want;
	DWORD dwCode = 0;
	if (Row.bUsage) {
		if (!UsageBytes(szProgram, Want)) {
			Ctx.report.Check(false, SECTION, Row.szName, USAGE_NOT_MADE);
			return;
		}
	} else {
		// msvcrt's own reading of the argument, taken bit for bit.
		dwCode = static_cast<DWORD>(_wtoi(Row.Args[0]));
		if (!Ctx.lookups.LookUp(dwCode, Want))
			return;
		if (Ctx.bWine) {
			Bytes Detail;
			Detail.Append("msvcrt reads "sv);
			AppendNumber(dwCode, Detail);
			Detail.Append(", the documents say "sv);
			AppendNumber(Row.dwWineCode, Detail);
			Ctx.report.Check(dwCode == Row.dwWineCode, L"command line (Wine's _wtoi)",
			                 Row.szName, Detail.View());
		}
	}
	Outcome Result;
	if (!RunCase(Ctx.runs, std::span(Row.Args, static_cast<std::size_t>(Row.cArgs)), How,
	             Result, SECTION, Row.szName))
		return;
	// What the file that standard error went to holds.  One that cannot
	// be read back is this program's failure, not a text errtext got
	// wrong.
	if (How.eStderr == StderrTo::File &&
	    !ReadWholeFile(How.szStderrFile, Result.Stderr, OUTPUT_LIMIT)) {
		Ctx.report.Check(false, SECTION, Row.szName,
		                 "the file that standard error went to cannot be read back");
		return;
	}
	const bool bCaptured = How.eStderr == StderrTo::Pipe || How.eStderr == StderrTo::File;
	CheckRun(Ctx.report, Result, Row.dwStatus, bCaptured ? &Want : nullptr, !How.bNoStdinStdout,
	         SECTION, Row.szName, Row.szReliesOn);

	// The module's own texts, as its source words them, whoever asks.
	if (Row.eModule == Module::System && !Row.bUsage && bCaptured) {
		const std::wstring_view Fixture = FixtureTextOf(dwCode);
		const bool bInRange = InNetworkRange(dwCode);
		Bytes FixtureBytes;
		for (const WCHAR c : Fixture)
			FixtureBytes.Append(static_cast<char>(c));
		const bool bFromFixture = Result.Stderr.View() == FixtureBytes.View();
		Ctx.report.Check(Fixture.empty() || bFromFixture == bInRange,
		                 L"command line (netmsg.mc)", Row.szName,
		                 bInRange ? "not the module's text as netmsg.mc words it"
		                          : "the module's text for a code outside the range");
	}
}

} // namespace

void CheckTable(Context &Ctx)
{
	for (const Module eModule :
	     {Module::None, Module::Planted, Module::System, Module::OtherSystem}) {
		const Placement Where(Ctx, eModule);
		// What errtext must find: the system directory's module, now the
		// tests' own where it was put there.
		Ctx.oracle.Load();
		for (const CliRow &Row : CLI_ROWS) {
			if (Row.eModule != eModule)
				continue;
			if (Where.Skip() == nullptr)
				CheckRow(Ctx, Row, Where.Program());
			else if (Where.Chosen())
				Ctx.report.PrintLine("skip", SECTION, Row.szName, Where.Skip());
			else
				Ctx.report.Unchecked(SECTION, Row.szName, Where.Skip());
		}
		Ctx.oracle.Unload();
	}
	Ctx.oracle.Load();
}
