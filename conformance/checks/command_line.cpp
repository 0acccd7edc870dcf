// The command-line table's rows, each with the tests' module where the row
// wants it: nowhere, planted beside errtext and in the current directory,
// or in a system directory.
#include <span>

#include "base/files.h"
#include "base/report.h"
#include "checks/checks.h"
#include "checks/modules.h"
#include "launch/runs.h"
#include "tables.h"

namespace
{

constexpr std::wstring_view SECTION = L"command line";

std::wstring_view FixtureTextOf(DWORD dwCode)
{
	for (const FixtureText &Text : kFixtureTexts)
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
			Detail.Append("msvcrt reads ");
			AppendNumber(dwCode, Detail);
			Detail.Append(", the documents say ");
			AppendNumber(Row.dwWineCode, Detail);
			Ctx.report.Check(dwCode == Row.dwWineCode, L"command line (Wine's _wtoi)",
			                 Row.szName, Detail.View());
		}
	}
	Outcome Result;
	if (!RunCase(Ctx.runs, std::span(Row.Args, static_cast<std::size_t>(Row.cArgs)), How,
	             Result, SECTION, Row.szName))
		return;
	const bool bCaptured = How.eStderr == StderrTo::Pipe;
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

// Where the rows of each kind want the module, put there; null when they
// can run, else why not, and whether that is the options' choice.
struct Placement {
	LPCSTR szSkip = nullptr;
	bool bChosen = false;
	const WideText *Installed = nullptr;
};

Placement Place(Context &Ctx, Module eModule, const WideText &SystemModule,
                const WideText &OtherModule, bool bOther, const WideText &PlantedBeside,
                const WideText &PlantedWork)
{
	Placement Where;
	if (eModule == Module::None)
		return Where;
	if (Ctx.options.Module.Size() == 0) {
		Where.szSkip = "needs --module";
		Where.bChosen = true;
	} else if (eModule == Module::Planted) {
		if (CopyFileW(Ctx.options.Module.Data(), PlantedBeside.Data(), FALSE) == FALSE ||
		    CopyFileW(Ctx.options.Module.Data(), PlantedWork.Data(), FALSE) == FALSE)
			Where.szSkip = "the module cannot be planted";
	} else if (!Ctx.options.bWriteSystem) {
		Where.szSkip = "needs --write-system-directory";
		Where.bChosen = true;
	} else if (eModule == Module::System && SystemModule.Size() == 0) {
		Where.szSkip = "the system directory's path cannot be had";
	} else if (eModule == Module::OtherSystem && !bOther) {
		Where.szSkip = "there is no other architecture's system directory";
		Where.bChosen = true;
	} else {
		// A system directory's own module is never replaced.
		const WideText &Target = eModule == Module::System ? SystemModule : OtherModule;
		if (PlaceModule(Ctx.options, Target))
			Where.Installed = &Target;
		else
			Where.szSkip = "the system directory has a netmsg.dll of its own, which is "
			               "never replaced, or cannot be written";
	}
	return Where;
}

} // namespace

void CheckTable(Context &Ctx)
{
	WideText SystemModule;
	WideText OtherModule;
	WideText PlantedBeside;
	WideText PlantedWork;
	const bool bOther = OtherSystemModulePath(OtherModule);
	// Without the system directory's path no row can put the module there:
	// those rows are not made, and say why.
	if (!SystemModulePath(SystemModule))
		SystemModule.Clear();
	static_cast<void>(Join(PlantedBeside, Ctx.folders.Copy.View(), L"netmsg.dll"));
	static_cast<void>(Join(PlantedWork, Ctx.folders.Work.View(), L"netmsg.dll"));

	for (const Module eModule :
	     {Module::None, Module::Planted, Module::System, Module::OtherSystem}) {
		const Placement Where = Place(Ctx, eModule, SystemModule, OtherModule, bOther,
		                              PlantedBeside, PlantedWork);
		// What errtext must find: the system directory's module, now the
		// tests' own where it was put there.
		Ctx.oracle.Load();
		for (const CliRow &Row : kCliRows) {
			if (Row.eModule != eModule)
				continue;
			if (Where.szSkip == nullptr)
				// Planted modules lie beside the copy.
				CheckRow(Ctx, Row,
				         eModule == Module::Planted
				                 ? Ctx.folders.CopiedErrtext.Data()
				                 : Ctx.options.Errtext.Data());
			else if (Where.bChosen)
				Ctx.report.PrintLine("skip", SECTION, Row.szName, Where.szSkip);
			else
				Ctx.report.Unchecked(SECTION, Row.szName, Where.szSkip);
		}
		Ctx.oracle.Unload();
		if (Where.Installed != nullptr)
			RemovePlacedModule(*Where.Installed);
		if (eModule == Module::Planted) {
			DeleteFileW(PlantedBeside.Data());
			DeleteFileW(PlantedWork.Data());
		}
	}
	Ctx.oracle.Load();
}
