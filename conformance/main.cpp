// errtext's conformance program: starts errtext.exe as a user's shell
// would, and compares all that it writes with what the platform itself
// answers in this process, of the same architecture and in the same
// WoW64 view, so that Windows, not a model of it, is the oracle.
//
//   errtext-conformance [options] PATH\errtext.exe
//
// Prints a line for each failure, naming its case, and last "N passed,
// N failed"; exits 0 when every check holds, 1 when one does not, 2 when
// it cannot run.  It writes nothing outside a folder of its own in the
// temporary directory, unless --write-system-directory says it may.

#include <windows.h>

#include <span>
#include <string_view>

#include "base/files.h"
#include "base/report.h"
#include "checks/checks.h"
#include "checks/console.h"
#include "checks/modules.h"
#include "launch/child.h"
#include "launch/console_state.h"
#include "launch/guard.h"
#include "launch/run_case.h"
#include "parse_options.h"

using namespace std::string_view_literals;

namespace
{

void Note(Report &Out, std::wstring_view What, DWORD dwValue)
{
	WideText Number;
	AppendNumber(dwValue, Number);
	Out.PrintLine("note", What, Number.View());
}

// Where the system's codes were read from, and how many there are.
void NoteTable(Report &Out, const MessageTable &Table)
{
	DWORD cCodes = 0;
	for (const CodeRange &Range : std::span(Table.Ranges.Data(), Table.Ranges.Size()))
		cCodes += Range.dwLast - Range.dwFirst + 1;
	Bytes Detail;
	AppendNumber(cCodes, Detail);
	Detail.Append(" codes in "sv);
	AppendNumber(static_cast<DWORD>(Table.Ranges.Size()), Detail);
	Detail.Append(" blocks, languages "sv);
	Detail.Append(Table.Languages.View());
	Out.PrintLine("note", L"the system's message table", Table.Modules.View(), Detail.View());
}

// One run at a time puts modules into the system directory, where
// another's would change what this one finds; and a module that an ended
// run left there is not the system's.  False, after saying why, when this
// whole run cannot go on.
bool TakeSystemDirectory(Context &Ctx, HandleOwner &hLock)
{
	if (Ctx.options.bWriteSystem) {
		hLock.Reset(CreateMutexW(nullptr, FALSE,
		                         L"Global\\errtext-conformance-system-directory"));
		// A run that was ended leaves the lock abandoned, and this one owns it.
		const DWORD dwLock =
		        hLock.Held() ? WaitForSingleObject(hLock.Get(), 0) : WAIT_FAILED;
		if (dwLock != WAIT_OBJECT_0 && dwLock != WAIT_ABANDONED) {
			Ctx.report.CannotRun(
			        L"cannot run", L"--write-system-directory",
			        "another conformance run is writing to the system directory");
			return false;
		}
	}
	WideText Leftover;
	std::string_view Why;
	if (!NoModuleLeft(Ctx.report, Ctx.options, Leftover, Why)) {
		Ctx.report.CannotRun(L"cannot run", Leftover.View(), Why);
		return false;
	}
	return true;
}

void PrintNotes(Context &Ctx, DWORD dwJob, bool bGuarded, const Bytes &Guard)
{
	NoteGuard(Ctx.report, {}, bGuarded, Guard);
	if (dwJob != 0)
		Note(Ctx.report,
		     L"no job of its own, so that a run that is killed may leave runs of errtext "
		     L"(error)",
		     dwJob);
	Ctx.report.PrintLine("note", L"the tests' module",
	                     Ctx.options.Module.Size() != 0 ? Ctx.options.Module.View() : L"none");
	if (Ctx.options.dwSections != ALL_SECTIONS) {
		WideText Parts;
		for (const SectionName &Part : SECTION_NAMES)
			if ((Ctx.options.dwSections & Part.Bit) != 0) {
				if (Parts.Size() != 0)
					Parts.Append(L',');
				Parts.Append(Part.Name);
			}
		Ctx.report.PrintLine("note", L"only these parts of the run", Parts.View());
	}
	Note(Ctx.report, L"the ANSI code page", GetACP());
	Note(Ctx.report, L"the user's language (decimal)", GetUserDefaultUILanguage());
	Ctx.report.PrintLine("note", L"netmsg.dll in the system directory",
	                     Ctx.oracle.HasModule() ? L"yes" : L"no");
	if (Ctx.table.Ranges.Size() != 0)
		NoteTable(Ctx.report, Ctx.table);
}

// The checks, in turn, until the runs are given up; the whole run's
// status.
int CheckAll(Context &Ctx)
{
	if (!CheckCanaries(Ctx))
		return Report::CANNOT_RUN_STATUS;
	const auto Chosen = [&Ctx](Section Part) {
		return (Ctx.options.dwSections & Part) != 0 && !GivenUp(Ctx.runs);
	};
	if (Chosen(SECTION_CODES))
		CheckCodes(Ctx);
	if (Chosen(SECTION_COMMAND_LINE))
		CheckTable(Ctx);
	if (Chosen(SECTION_STREAMS))
		CheckStreams(Ctx);
	if (Chosen(SECTION_ANCHORS))
		CheckAnchors(Ctx);
	if (Chosen(SECTION_CONSOLE))
		CheckConsole(Ctx);
	if (Interrupted(Ctx.runs)) {
		ReportInterrupted(Ctx.report);
		return Report::CANNOT_RUN_STATUS;
	}
	if (GivenUp(Ctx.runs))
		ReportGivenUp(Ctx.runs, Ctx.options.Errtext.View());
	Ctx.lookups.Say(Ctx.report, L"lookups");
	Ctx.runs.console.Check(Ctx.report);
	// A machine too slow for the time-out has judged nothing.
	if (TooSlow(Ctx.runs))
		return Report::CANNOT_RUN_STATUS;
	Ctx.report.PrintCounts();
	// Counts that a run could have written, or whose checker it could have
	// ended early, are no pass.
	if (!Ctx.runs.launcher.bGuarded)
		return Ctx.report.CannotRun(
		        L"not guarded from its runs", {},
		        "a run could have ended this program or written these counts, as its "
		        "note says: this run cannot pass");
	return Ctx.report.Failed() == 0 ? 0 : 1;
}

// The whole run, from its command line; its status.
int Conform(std::span<wchar_t *const> Args)
{
	Options Given;
	if (!ParseOptions(Args, Given))
		return Report::CANNOT_RUN_STATUS;
	// However the whole run ends, the user's console is put back as it
	// was found when the context goes.
	Context Ctx(Given);
	Ctx.runs.console.Keep();
	const DWORD dwJob = JoinOwnJob();
	StopOnInterrupt(Ctx.runs);
	Ctx.bWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;

	// CON, NUL and the ports are names of devices in every folder.
	const std::wstring_view Errtext = Given.Errtext.View();
	if (IsDevice(Given.Errtext.Data()))
		return Ctx.report.CannotRun(L"cannot run", Errtext, "a device, not a program");
	const DWORD dwAttributes = GetFileAttributesW(Given.Errtext.Data());
	if (dwAttributes == INVALID_FILE_ATTRIBUTES)
		return Ctx.report.CannotRun(L"cannot run", Errtext, "no such file");
	if ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
		return Ctx.report.CannotRun(L"cannot run", Errtext, "a folder, not a program");
	HandleOwner hSystemLock;
	if (!TakeSystemDirectory(Ctx, hSystemLock))
		return Report::CANNOT_RUN_STATUS;
	Bytes Why;
	if (!MakeFolders(Ctx.report, Given.Errtext.Data(), Ctx.folders, Why)) {
		RemoveFolders(Ctx.folders);
		return Ctx.report.CannotRun(L"cannot run", Ctx.folders.Root.View(), Why.View());
	}
	Ctx.oracle.Load();
	Bytes TableWhy;
	const bool bTable = ReadMessageTable(Ctx.table, TableWhy);

	// Before any run.
	Bytes Guard;
	const bool bGuarded = GuardFromRuns(Ctx.runs.launcher, false, Guard);
	PrintNotes(Ctx, dwJob, bGuarded, Guard);
	if (!bTable)
		Ctx.report.Unchecked(L"codes", L"the system's message table", TableWhy.View());

	const int iStatus = CheckAll(Ctx);
	Ctx.oracle.Unload();
	RemoveFolders(Ctx.folders);
	return iStatus;
}

} // namespace

extern "C" int wmain(int argc, wchar_t *argv[])
{
	const std::span<wchar_t *const> Args(argv, static_cast<std::size_t>(argc));
	if (Args.size() >= 2 && std::wstring_view(Args[1]) == CONSOLE_CHILD_OPTION)
		return ConsoleChild(Args);
	if (Args.size() == 2 && std::wstring_view(Args[1]) == PACE_OPTION)
		return 0;
	if (Args.size() >= 2 && std::wstring_view(Args[1]) == PROBE_OPTION)
		return ProbeChecker(Args);
	return Conform(Args);
}
