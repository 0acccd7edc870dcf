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
#include "launch/runs.h"
#include "parse_options.h"

namespace
{

void Note(std::wstring_view What, DWORD dwValue)
{
	WideText Number;
	AppendNumber(dwValue, Number);
	PrintLine("note", What, Number.View());
}

// Where the system's codes were read from, and how many there are.
void NoteTable(const MessageTable &Table)
{
	DWORD cCodes = 0;
	for (const CodeRange &Range : std::span(Table.Ranges.Data(), Table.Ranges.Size()))
		cCodes += Range.dwLast - Range.dwFirst + 1;
	Bytes Detail;
	AppendNumber(cCodes, Detail);
	Detail.Append(" codes in ");
	AppendNumber(static_cast<DWORD>(Table.Ranges.Size()), Detail);
	Detail.Append(" blocks, languages ");
	Detail.Append(Table.Languages.View());
	PrintLine("note", L"the system's message table", Table.Modules.View(), Detail.View());
}

int CannotRun(std::wstring_view What, std::string_view Why)
{
	PrintLine("FAIL", L"cannot run", What, Why);
	return 2;
}

// One run at a time puts modules into the system directory, where
// another's would change what this one finds; and a module that an ended
// run left there is not the system's.  False, after saying why, when this
// run cannot go on.
bool TakeSystemDirectory(const Setup &Run, HandleOwner &hLock)
{
	if (Run.options.bWriteSystem) {
		hLock.Reset(CreateMutexW(nullptr, FALSE,
		                         L"Global\\errtext-conformance-system-directory"));
		// A run that was ended leaves the lock abandoned, and this one owns it.
		const DWORD dwLock =
		        hLock.Held() ? WaitForSingleObject(hLock.Get(), 0) : WAIT_FAILED;
		if (dwLock != WAIT_OBJECT_0 && dwLock != WAIT_ABANDONED) {
			CannotRun(L"--write-system-directory",
			          "another conformance run is writing to the system directory");
			return false;
		}
	}
	WideText Leftover;
	std::string_view Why;
	if (!NoModuleLeft(Run.options, Leftover, Why)) {
		CannotRun(Leftover.View(), Why);
		return false;
	}
	return true;
}

void PrintNotes(const Setup &Run, DWORD dwJob, bool bGuarded, const Bytes &Guard)
{
	NoteGuard({}, bGuarded, Guard);
	if (dwJob != 0)
		Note(L"no job of its own, so that a run that is killed may leave runs of errtext "
		     L"(error)",
		     dwJob);
	PrintLine("note", L"the tests' module",
	          Run.options.Module.Size() != 0 ? Run.options.Module.View() : L"none");
	if (Run.options.dwSections != ALL_SECTIONS) {
		WideText Parts;
		for (const SectionName &Part : SECTION_NAMES)
			if ((Run.options.dwSections & Part.Bit) != 0) {
				if (Parts.Size() != 0)
					Parts.Append(L',');
				Parts.Append(Part.Name);
			}
		PrintLine("note", L"only these parts of the run", Parts.View());
	}
	Note(L"the ANSI code page", GetACP());
	Note(L"the user's language (decimal)", GetUserDefaultUILanguage());
	PrintLine("note", L"netmsg.dll in the system directory",
	          Run.oracle.HasModule() ? L"yes" : L"no");
	if (Run.table.Ranges.Size() != 0)
		NoteTable(Run.table);
}

// The checks, in turn, until the runs are given up; the run's status.
int CheckAll(Setup &Run)
{
	if (!CheckCanaries(Run))
		return 2;
	const auto Chosen = [&Run](Section Part) {
		return (Run.options.dwSections & Part) != 0 && !GivenUp();
	};
	if (Chosen(SECTION_CODES))
		CheckCodes(Run);
	if (Chosen(SECTION_COMMAND_LINE))
		CheckTable(Run);
	if (Chosen(SECTION_STREAMS))
		CheckStreams(Run);
	if (Chosen(SECTION_ANCHORS))
		CheckAnchors(Run);
	if (Chosen(SECTION_CONSOLE))
		CheckConsole(Run);
	if (Interrupted()) {
		ReportInterrupted();
		return 2;
	}
	if (GivenUp())
		ReportGivenUp(Run.options.Errtext.View());
	ReportLookups(L"lookups");
	CheckUsersConsole();
	// A machine too slow for the time-out has judged nothing.
	if (TooSlow())
		return 2;
	PrintCounts();
	// Counts that a run could have written, or whose checker it could have
	// ended early, are no pass.
	if (!Guarded()) {
		PrintLine("FAIL", L"not guarded from its runs", {},
		          "a run could have ended this program or written these counts, as its "
		          "note says: this run cannot pass");
		return 2;
	}
	return Failed() == 0 ? 0 : 1;
}

// The whole run, from its command line; its status.
int Conform(std::span<wchar_t *const> Args)
{
	Setup Run;
	if (!ParseOptions(Args, Run.options))
		return 2;
	KeepUsersConsole();
	const DWORD dwJob = JoinOwnJob();
	InitializeChecks(Run.options.bNoSkip, Run.options.dwTimeoutSeconds * 1000);
	StopOnInterrupt();
	Run.bWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;

	// CON, NUL and the ports are names of devices in every folder.
	if (IsDevice(Run.options.Errtext.Data()))
		return CannotRun(Run.options.Errtext.View(), "a device, not a program");
	const DWORD dwAttributes = GetFileAttributesW(Run.options.Errtext.Data());
	if (dwAttributes == INVALID_FILE_ATTRIBUTES)
		return CannotRun(Run.options.Errtext.View(), "no such file");
	if ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
		return CannotRun(Run.options.Errtext.View(), "a folder, not a program");
	HandleOwner hSystemLock;
	if (!TakeSystemDirectory(Run, hSystemLock))
		return 2;
	Bytes Why;
	if (!MakeFolders(Run.options.Errtext.Data(), Run.folders, Why)) {
		RemoveFolders(Run.folders);
		return CannotRun(Run.folders.Root.View(), Why.View());
	}
	Run.oracle.Load();
	Bytes TableWhy;
	const bool bTable = ReadMessageTable(Run.table, TableWhy);

	// Before any run.
	Bytes Guard;
	const bool bGuarded = GuardFromRuns(false, Guard);
	PrintNotes(Run, dwJob, bGuarded, Guard);
	if (!bTable)
		Unchecked(L"codes", L"the system's message table", TableWhy.View());

	const int iStatus = CheckAll(Run);
	Run.oracle.Unload();
	RemoveFolders(Run.folders);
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
	const int iStatus = Conform(Args);
	// However the run ended, the user's console as it was found.
	PutUsersConsoleBack();
	return iStatus;
}
