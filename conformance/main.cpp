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

#include <cwchar>
#include <string_view>

#include "buffer.h"
#include "console.h"
#include "oracle.h"
#include "process.h"
#include "report.h"
#include "tables.h"

namespace
{

constexpr std::wstring_view USAGE_TEXT =
        L"usage: errtext-conformance [--codes FIRST-LAST] [--every-code] [--full] [--workers N]\n"
        L"       [--module PATH\\netmsg.dll] [--write-system-directory] PATH\\errtext.exe\n"
        L"  --codes        the range of codes looked up (0-20000)\n"
        L"  --every-code   every code of the range, not only those with a text, the\n"
        L"                 network range and every 50th\n"
        L"  --full         every code from 0 to 65535\n"
        L"  --workers      runs at once (4)\n"
        L"  --module       the tests' netmsg.dll, for the rows that plant one\n"
        L"  --write-system-directory  also the rows that put the module into the\n"
        L"                 system directory (for Wine and throwaway machines)\n";

constexpr DWORD SAMPLE_STEP = 50;

struct Options {
	DWORD dwFirst = 0;
	DWORD dwLast = 20000;
	bool bEveryCode = false;
	LONG cWorkers = 4;
	bool bWriteSystem = false;
	WideText Module;
	WideText Errtext;
};

// Our folder in the temporary directory: the rows' current directory
// ("work", which holds files named 2 and 5 for the wildcard row), and a
// copy of errtext for the rows that plant a module beside it.
struct Folders {
	WideText Root, Work, Copy, CopiedErrtext, StderrFile, Foreign, ForeignErrtext;
};

// A folder whose name Windows-1252 cannot spell: Greek for "test".
constexpr std::wstring_view FOREIGN_FOLDER = L"\x03B4\x03BF\x03BA\x03B9\x03BC\x03AE";

Oracle oracle;
Options options;
Folders folders;
// Under Wine, whose behaviour the user documents describe.
const bool bWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;

bool Join(WideText &Path, std::wstring_view Directory, std::wstring_view Name)
{
	Path.Clear();
	return Path.Append(Directory) && Path.Append(L'\\') && Path.Append(Name);
}

// A path as Windows names it.  Under Wine a caller on the host may give a
// host path, which Wine itself turns into its drive letter's.
bool WindowsPath(LPCWSTR szGiven, WideText &Path)
{
	using WineDosName = LPWSTR(CDECL *)(LPCSTR);
	Path.Clear();
	if (szGiven[0] == L'/') {
		const auto DosName =
		        reinterpret_cast<WineDosName>(reinterpret_cast<void *>(GetProcAddress(
		                GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
		char szUnix[MAX_PATH * 3];
		if (DosName == nullptr || WideCharToMultiByte(CP_UTF8, 0, szGiven, -1, szUnix,
		                                              sizeof szUnix, nullptr, nullptr) == 0)
			return false;
		const LPWSTR szDos = DosName(szUnix);
		const bool bOk = szDos != nullptr && Path.Append(std::wstring_view(szDos));
		HeapFree(GetProcessHeap(), 0, szDos);
		return bOk;
	}
	WCHAR szFull[MAX_PATH];
	const DWORD cch = GetFullPathNameW(szGiven, MAX_PATH, szFull, nullptr);
	return cch != 0 && cch < MAX_PATH && Path.Append(szFull, cch);
}

bool ParseNumber(LPCWSTR sz, DWORD &dwValue)
{
	dwValue = 0;
	if (*sz == 0)
		return false;
	for (; *sz != 0; sz++) {
		if (*sz < L'0' || *sz > L'9' || dwValue > 0xFFFFFFF)
			return false;
		dwValue = dwValue * 10 + static_cast<DWORD>(*sz - L'0');
	}
	return true;
}

bool ParseOptions(int argc, wchar_t *argv[])
{
	int i = 1;
	for (; i < argc && argv[i][0] == L'-' && argv[i][1] == L'-'; i++) {
		const std::wstring_view Option(argv[i]);
		const bool bValue = i + 1 < argc;
		if (Option == L"--every-code") {
			options.bEveryCode = true;
		} else if (Option == L"--full") {
			options.dwFirst = 0;
			options.dwLast = 65535;
			options.bEveryCode = true;
		} else if (Option == L"--write-system-directory") {
			options.bWriteSystem = true;
		} else if (Option == L"--codes" && bValue) {
			WCHAR *szDash = std::wcschr(argv[++i], L'-');
			if (szDash == nullptr)
				return false;
			*szDash = 0;
			if (!ParseNumber(argv[i], options.dwFirst) ||
			    !ParseNumber(szDash + 1, options.dwLast) ||
			    options.dwFirst > options.dwLast)
				return false;
		} else if (Option == L"--workers" && bValue) {
			DWORD dwWorkers = 0;
			if (!ParseNumber(argv[++i], dwWorkers) || dwWorkers == 0 || dwWorkers > 64)
				return false;
			options.cWorkers = static_cast<LONG>(dwWorkers);
		} else if (Option == L"--module" && bValue) {
			if (!WindowsPath(argv[++i], options.Module))
				return false;
		} else {
			return false;
		}
	}
	return i + 1 == argc && WindowsPath(argv[i], options.Errtext);
}

bool MakeFile(LPCWSTR szPath)
{
	const HANDLE h = CreateFileW(szPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
	                             FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	CloseHandle(h);
	return true;
}

bool MakeFolders()
{
	WCHAR szTemp[MAX_PATH];
	const DWORD cch = GetTempPathW(MAX_PATH, szTemp);
	if (cch == 0 || cch >= MAX_PATH)
		return false;
	WideText Wildcard2, Wildcard5;
	bool bOk = folders.Root.Append(szTemp, cch) &&
	           folders.Root.Append(std::wstring_view(L"errtext-conformance-"));
	AppendNumber(GetCurrentProcessId(), folders.Root);
	return bOk && CreateDirectoryW(folders.Root.Data(), nullptr) != FALSE &&
	       Join(folders.Work, folders.Root.View(), L"work") &&
	       CreateDirectoryW(folders.Work.Data(), nullptr) != FALSE &&
	       Join(folders.Copy, folders.Root.View(), L"copy") &&
	       CreateDirectoryW(folders.Copy.Data(), nullptr) != FALSE &&
	       Join(folders.CopiedErrtext, folders.Copy.View(), L"errtext.exe") &&
	       CopyFileW(options.Errtext.Data(), folders.CopiedErrtext.Data(), FALSE) != FALSE &&
	       Join(folders.StderrFile, folders.Root.View(), L"stderr.txt") &&
	       Join(folders.Foreign, folders.Root.View(), FOREIGN_FOLDER) &&
	       CreateDirectoryW(folders.Foreign.Data(), nullptr) != FALSE &&
	       Join(folders.ForeignErrtext, folders.Foreign.View(), L"errtext.exe") &&
	       CopyFileW(options.Errtext.Data(), folders.ForeignErrtext.Data(), FALSE) != FALSE &&
	       Join(Wildcard2, folders.Work.View(), L"2") && MakeFile(Wildcard2.Data()) &&
	       Join(Wildcard5, folders.Work.View(), L"5") && MakeFile(Wildcard5.Data());
}

void RemoveFolders()
{
	for (const std::wstring_view Name :
	     {L"work\\2", L"work\\5", L"work\\netmsg.dll", L"copy\\netmsg.dll",
	      L"copy\\errtext.exe", L"stderr.txt"}) {
		WideText Path;
		if (Join(Path, folders.Root.View(), Name))
			DeleteFileW(Path.Data());
	}
	DeleteFileW(folders.ForeignErrtext.Data());
	RemoveDirectoryW(folders.Foreign.Data());
	RemoveDirectoryW(folders.Work.Data());
	RemoveDirectoryW(folders.Copy.Data());
	RemoveDirectoryW(folders.Root.Data());
}

// Runs errtext with the arguments; false when it could not be run, which
// is reported as the case's failure.
bool Run(LPCWSTR szProgram, int cArgs, const LPCWSTR *Args, Launch How, Outcome &Result,
         std::wstring_view Section, std::wstring_view Case)
{
	WideText CommandLine;
	bool bOk = AppendArgument(CommandLine, szProgram);
	for (int i = 0; i < cArgs; i++)
		bOk = bOk && AppendArgument(CommandLine, Args[i]);
	How.szProgram = szProgram;
	if (How.szDirectory == nullptr)
		How.szDirectory = folders.Work.Data();
	LPCSTR szWhy = "the command line is too long";
	if (bOk && RunProgram(How, CommandLine, Result, szWhy))
		return true;
	Check(false, Section, Case, szWhy);
	return false;
}

// The checks of one run: its status, nothing on standard output, and
// standard error's bytes when they are captured.
void CheckRun(const Outcome &Result, DWORD dwStatus, const Bytes *Want, bool bStdout,
              std::wstring_view Section, std::wstring_view Case)
{
	Bytes Detail;
	if (Result.dwExitCode != dwStatus) {
		static_cast<void>(Detail.Append(std::string_view("exit status ")));
		AppendNumber(Result.dwExitCode, Detail);
		static_cast<void>(Detail.Append(std::string_view(", want ")));
		AppendNumber(dwStatus, Detail);
	} else if (bStdout && Result.Stdout.Size() != 0) {
		static_cast<void>(Detail.Append(std::string_view("standard output holds ")));
		Describe(Result.Stdout.View(), Detail);
	} else if (Want != nullptr && Result.Stderr.View() != Want->View()) {
		static_cast<void>(Detail.Append(std::string_view("standard error holds ")));
		Describe(Result.Stderr.View(), Detail);
		static_cast<void>(Detail.Append(std::string_view(", want ")));
		Describe(Want->View(), Detail);
	}
	Check(Detail.Size() == 0, Section, Case, Detail.View());
}

void LookUp(DWORD dwCode, Bytes &Want)
{
	if (!oracle.Text(dwCode, Want))
		Want.Clear();
}

// Every code of the range, or a sample, run by several workers at once.
struct CodeRun {
	LONG cCodes = 0;
	DWORD *Codes = nullptr;
	LONG iNext = 0;
};

DWORD WINAPI CodeWorker(LPVOID pContext)
{
	auto *const Work = static_cast<CodeRun *>(pContext);
	Outcome Result;
	Bytes Want;
	for (LONG i = InterlockedIncrement(&Work->iNext) - 1; i < Work->cCodes;
	     i = InterlockedIncrement(&Work->iNext) - 1) {
		const DWORD dwCode = Work->Codes[i];
		WideText Code;
		AppendNumber(dwCode, Code);
		const LPCWSTR Args[] = {Code.Data()};
		LookUp(dwCode, Want);
		if (Run(options.Errtext.Data(), 1, Args, Launch{}, Result, L"codes", Code.View()))
			CheckRun(Result, 0, &Want, true, L"codes", Code.View());
	}
	return 0;
}

void CheckCodes()
{
	Buffer<DWORD> Codes;
	Bytes Text;
	for (DWORD dwCode = options.dwFirst;; dwCode++) {
		const bool bInRange = dwCode >= FIRST_NETWORK_CODE && dwCode <= LAST_NETWORK_CODE;
		if (options.bEveryCode || bInRange || dwCode % SAMPLE_STEP == 0 ||
		    (oracle.Text(dwCode, Text) && Text.Size() != 0))
			static_cast<void>(Codes.Append(dwCode));
		if (dwCode == options.dwLast)
			break;
	}
	CodeRun Work;
	Work.cCodes = static_cast<LONG>(Codes.Size());
	Work.Codes = Codes.Data();
	HANDLE Threads[64];
	LONG cThreads = 0;
	for (; cThreads < options.cWorkers; cThreads++) {
		Threads[cThreads] = CreateThread(nullptr, 0, CodeWorker, &Work, 0, nullptr);
		if (Threads[cThreads] == nullptr)
			break;
	}
	if (cThreads == 0)
		CodeWorker(&Work);
	WaitForMultipleObjects(static_cast<DWORD>(cThreads), Threads, TRUE, INFINITE);
	for (LONG i = 0; i < cThreads; i++)
		CloseHandle(Threads[i]);
}

// The module in the system directory, of the program's view or the other
// architecture's, for the rows that need it there; removed again after.
bool InstallModule(const WideText &Target)
{
	if (GetFileAttributesW(Target.Data()) != INVALID_FILE_ATTRIBUTES)
		return false;
	return CopyFileW(options.Module.Data(), Target.Data(), TRUE) != FALSE;
}

std::wstring_view FixtureTextOf(DWORD dwCode)
{
	for (const FixtureText &Text : kFixtureTexts)
		if (Text.dwCode == dwCode)
			return Text.szText;
	return {};
}

void CheckRow(const CliRow &Row, LPCWSTR szProgram)
{
	Launch How;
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
	Bytes Want;
	DWORD dwCode = 0;
	if (Row.bUsage)
		static_cast<void>(UsageBytes(szProgram, Want));
	else {
		// msvcrt's own reading of the argument, taken bit for bit.
		dwCode = static_cast<DWORD>(_wtoi(Row.Args[0]));
		LookUp(dwCode, Want);
		if (bWine) {
			Bytes Detail;
			static_cast<void>(Detail.Append(std::string_view("msvcrt reads ")));
			AppendNumber(dwCode, Detail);
			static_cast<void>(Detail.Append(std::string_view(", the documents say ")));
			AppendNumber(Row.dwWineCode, Detail);
			Check(dwCode == Row.dwWineCode, L"command line (Wine's _wtoi)", Row.szName,
			      Detail.View());
		}
	}
	Outcome Result;
	if (!Run(szProgram, Row.cArgs, Row.Args, How, Result, L"command line", Row.szName))
		return;
	const bool bCaptured = How.eStderr == StderrTo::Pipe;
	CheckRun(Result, Row.dwStatus, bCaptured ? &Want : nullptr, !How.bNoStdinStdout,
	         L"command line", Row.szName);

	// The module's own texts, as its source words them, whoever asks.
	if (Row.eModule == Module::System && !Row.bUsage && bCaptured) {
		const std::wstring_view Fixture = FixtureTextOf(dwCode);
		const bool bInRange = dwCode >= FIRST_NETWORK_CODE && dwCode <= LAST_NETWORK_CODE;
		Bytes FixtureBytes;
		for (const WCHAR c : Fixture)
			static_cast<void>(FixtureBytes.Append(static_cast<char>(c)));
		const bool bFromFixture = Result.Stderr.View() == FixtureBytes.View();
		Check(Fixture.empty() || bFromFixture == bInRange, L"command line (netmsg.mc)",
		      Row.szName,
		      bInRange ? "not the module's text as netmsg.mc words it"
		               : "the module's text for a code outside the range");
	}
}

void CheckTable()
{
	WideText SystemModule, OtherModule, PlantedBeside, PlantedWork;
	const bool bModule = options.Module.Size() != 0;
	const bool bOther = OtherSystemModulePath(OtherModule);
	static_cast<void>(SystemModulePath(SystemModule));
	static_cast<void>(Join(PlantedBeside, folders.Copy.View(), L"netmsg.dll"));
	static_cast<void>(Join(PlantedWork, folders.Work.View(), L"netmsg.dll"));

	for (const Module eModule :
	     {Module::None, Module::Planted, Module::System, Module::OtherSystem}) {
		LPCSTR szSkip = nullptr;
		const WideText *Installed = nullptr;
		if (eModule != Module::None && !bModule)
			szSkip = "needs --module";
		else if ((eModule == Module::System || eModule == Module::OtherSystem) &&
		         !options.bWriteSystem)
			szSkip = "needs --write-system-directory";
		else if (eModule == Module::OtherSystem && !bOther)
			szSkip = "there is no other architecture's system directory";
		else if (eModule == Module::System) {
			Installed = &SystemModule;
			if (!InstallModule(SystemModule))
				szSkip = "the system directory has a netmsg.dll, which is never "
				         "replaced";
		} else if (eModule == Module::OtherSystem) {
			Installed = &OtherModule;
			if (!InstallModule(OtherModule))
				szSkip = "the other system directory has a netmsg.dll, which is "
				         "never replaced";
		} else if (eModule == Module::Planted) {
			if (CopyFileW(options.Module.Data(), PlantedBeside.Data(), FALSE) ==
			            FALSE ||
			    CopyFileW(options.Module.Data(), PlantedWork.Data(), FALSE) == FALSE)
				szSkip = "the module cannot be planted";
		}
		// What errtext must find: the system directory's module, now the
		// tests' own where it was put there.
		oracle.Load();
		for (const CliRow &Row : kCliRows) {
			if (Row.eModule != eModule)
				continue;
			if (szSkip != nullptr) {
				PrintLine("skip", L"command line", Row.szName, szSkip);
				continue;
			}
			// Planted modules lie beside the copy.
			CheckRow(Row, eModule == Module::Planted ? folders.CopiedErrtext.Data()
			                                         : options.Errtext.Data());
		}
		oracle.Unload();
		if (szSkip == nullptr && Installed != nullptr)
			DeleteFileW(Installed->Data());
		if (eModule == Module::Planted) {
			DeleteFileW(PlantedBeside.Data());
			DeleteFileW(PlantedWork.Data());
		}
	}
	oracle.Load();
}

// Standard error as NUL, a file, a pipe whose reader has gone, and absent:
// the documented status, and no crash.  And the usage lines of a program
// started from a folder whose name the ANSI code page may not spell.
void CheckStreams()
{
	Bytes ForeignUsage;
	Outcome ForeignResult;
	static_cast<void>(UsageBytes(folders.ForeignErrtext.Data(), ForeignUsage));
	if (Run(folders.ForeignErrtext.Data(), 0, nullptr, Launch{}, ForeignResult, L"streams",
	        L"usage from a folder named in Greek"))
		CheckRun(ForeignResult, 1, &ForeignUsage, true, L"streams",
		         L"usage from a folder named in Greek");

	const LPCWSTR Args[] = {L"2"};
	for (const bool bUsage : {false, true}) {
		Bytes Want;
		if (bUsage)
			static_cast<void>(UsageBytes(options.Errtext.Data(), Want));
		else
			LookUp(2, Want);
		const DWORD dwStatus = bUsage ? 1 : 0;
		struct {
			LPCWSTR szCase;
			StderrTo eStderr;
		} const Cases[] = {
		        {L"standard error on NUL", StderrTo::Nul},
		        {L"standard error into a file", StderrTo::File},
		        {L"standard error into a pipe without a reader", StderrTo::BrokenPipe},
		        {L"no standard error", StderrTo::Absent}};
		for (const auto &Case : Cases) {
			WideText Name;
			static_cast<void>(
			        Name.Append(std::wstring_view(bUsage ? L"usage, " : L"lookup, ")) &&
			        Name.Append(std::wstring_view(Case.szCase)));
			Launch How;
			How.eStderr = Case.eStderr;
			How.szStderrFile = folders.StderrFile.Data();
			Outcome Result;
			if (!Run(options.Errtext.Data(), bUsage ? 0 : 1, Args, How, Result,
			         L"streams", Name.View()))
				continue;
			CheckRun(Result, dwStatus, nullptr, true, L"streams", Name.View());
			if (Case.eStderr == StderrTo::File) {
				Outcome FromFile;
				static_cast<void>(
				        ReadWholeFile(folders.StderrFile.Data(), FromFile.Stderr));
				FromFile.dwExitCode = dwStatus;
				CheckRun(FromFile, dwStatus, &Want, false, L"streams", Name.View());
			}
		}
	}
}

// Checks that say when the oracle cannot be trusted; a failure ends the
// run with status 2.
bool CheckCanaries()
{
	bool bOk = true;
	const auto Canary = [&](bool bHolds, std::string_view What) {
		if (!bHolds)
			PrintLine("FAIL", L"canary", {}, What);
		bOk = bOk && bHolds;
	};
	Canary(MachineOf(options.Errtext.Data()) == MachineOf(nullptr),
	       "errtext.exe is not of this program's architecture, so the lookups here are not "
	       "its");
	Bytes Text;
	Canary(Oracle::SystemText(2, Text) && Text.Size() != 0,
	       "the system has no text for code 2");
	WideText SystemModule;
	if (SystemModulePath(SystemModule) &&
	    GetFileAttributesW(SystemModule.Data()) != INVALID_FILE_ATTRIBUTES) {
		Bytes FromModule;
		Canary(oracle.HasModule() && oracle.ModuleText(2102, FromModule) &&
		               FromModule.Size() != 0,
		       "the system directory's netmsg.dll gives no text for 2102 when loaded as a "
		       "data "
		       "file by its full path");
	}
	return bOk;
}

// A few texts pinned as literals, beside the platform oracle, so that a
// choice the two share (language, width, inserts) cannot hide a fault:
// where the user's language is US English, Windows' own words and Wine's.
void CheckAnchors()
{
	if (GetUserDefaultUILanguage() != MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)) {
		PrintLine("skip", L"anchors", {}, "the user's language is not US English");
		return;
	}
	struct {
		LPCWSTR szCode;
		std::string_view Windows, Wine;
	} const Anchors[] = {
	        {L"0", "The operation completed successfully.\r\n", "Success.\r\n"},
	        {L"2", "The system cannot find the file specified.\r\n", "File not found.\r\n"},
	        {L"5", "Access is denied.\r\n", "Access denied.\r\n"},
	};
	for (const auto &Anchor : Anchors) {
		Bytes Want;
		static_cast<void>(Want.Append(bWine ? Anchor.Wine : Anchor.Windows));
		Outcome Result;
		if (Run(options.Errtext.Data(), 1, &Anchor.szCode, Launch{}, Result, L"anchors",
		        Anchor.szCode))
			CheckRun(Result, 0, &Want, true, L"anchors", Anchor.szCode);
	}
}

void Note(std::wstring_view What, std::wstring_view Value)
{
	PrintLine("note", What, Value);
}

} // namespace

extern "C" int wmain(int argc, wchar_t *argv[])
{
	InitializeReport();
	InitializeProcesses();
	if (argc >= 2 && std::wstring_view(argv[1]) == CONSOLE_CHILD_OPTION)
		return ConsoleChild(argc, argv);
	if (!ParseOptions(argc, argv)) {
		DWORD cchWritten = 0;
		Bytes Usage;
		for (const WCHAR c : USAGE_TEXT)
			static_cast<void>((c == L'\n' && !Usage.Append('\r')) ||
			                  Usage.Append(static_cast<char>(c)));
		WriteFile(GetStdHandle(STD_ERROR_HANDLE), Usage.Data(),
		          static_cast<DWORD>(Usage.Size()), &cchWritten, nullptr);
		return 2;
	}
	if (GetFileAttributesW(options.Errtext.Data()) == INVALID_FILE_ATTRIBUTES) {
		PrintLine("FAIL", L"cannot run", options.Errtext.View(), "no such file");
		return 2;
	}
	if (!MakeFolders()) {
		PrintLine("FAIL", L"cannot run", folders.Root.View(),
		          "the temporary folder cannot be made");
		RemoveFolders();
		return 2;
	}
	oracle.Load();

	WideText Number;
	AppendNumber(GetACP(), Number);
	Note(L"the ANSI code page", Number.View());
	Number.Clear();
	AppendNumber(GetUserDefaultUILanguage(), Number);
	Note(L"the user's language (decimal)", Number.View());
	Note(L"netmsg.dll in the system directory", oracle.HasModule() ? L"yes" : L"no");

	int iStatus = 2;
	if (CheckCanaries()) {
		CheckCodes();
		CheckTable();
		CheckStreams();
		CheckAnchors();
		CheckConsole(options.Errtext.Data(), folders.ForeignErrtext.Data());
		PrintCounts();
		iStatus = Failed() == 0 ? 0 : 1;
	}
	oracle.Unload();
	RemoveFolders();
	return iStatus;
}
