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

#include "checks.h"
#include "console.h"
#include "report.h"
#include "runs.h"

namespace
{

void Note(std::wstring_view What, DWORD dwValue)
{
	WideText Number;
	AppendNumber(dwValue, Number);
	PrintLine("note", What, Number.View());
}

int CannotRun(std::wstring_view What, std::string_view Why)
{
	PrintLine("FAIL", L"cannot run", What, Why);
	return 2;
}

} // namespace

extern "C" int wmain(int argc, wchar_t *argv[])
{
	const std::span<wchar_t *const> Args(argv, static_cast<std::size_t>(argc));
	if (Args.size() >= 2 && std::wstring_view(Args[1]) == CONSOLE_CHILD_OPTION)
		return ConsoleChild(Args);
	Setup Run;
	if (!ParseOptions(Args, Run.options))
		return 2;
	InitializeReport(Run.options.bNoSkip);
	InitializeProcesses(Run.options.dwTimeoutSeconds * 1000);
	InitializeRuns();
	Run.bWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;

	const DWORD dwAttributes = GetFileAttributesW(Run.options.Errtext.Data());
	if (dwAttributes == INVALID_FILE_ATTRIBUTES)
		return CannotRun(Run.options.Errtext.View(), "no such file");
	if ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
		return CannotRun(Run.options.Errtext.View(), "a folder, not a program");
	RemoveLeftoverModules(Run);
	Bytes Why;
	if (!MakeFolders(Run.options.Errtext.Data(), Run.folders, Why)) {
		RemoveFolders(Run.folders);
		return CannotRun(Run.folders.Root.View(), Why.View());
	}
	Run.oracle.Load();

	Note(L"the ANSI code page", GetACP());
	Note(L"the user's language (decimal)", GetUserDefaultUILanguage());
	PrintLine("note", L"netmsg.dll in the system directory",
	          Run.oracle.HasModule() ? L"yes" : L"no");

	int iStatus = 2;
	if (CheckCanaries(Run)) {
		CheckCodes(Run);
		if (!GivenUp())
			CheckTable(Run);
		if (!GivenUp())
			CheckStreams(Run);
		if (!GivenUp())
			CheckAnchors(Run);
		if (!GivenUp())
			CheckConsole(Run);
		if (GivenUp())
			ReportGivenUp(Run.options.Errtext.View());
		ReportLookups(L"lookups");
		PrintCounts();
		iStatus = Failed() == 0 ? 0 : 1;
	}
	Run.oracle.Unload();
	RemoveFolders(Run.folders);
	return iStatus;
}
