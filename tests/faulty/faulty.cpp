// Stand-ins for a faulty errtext.exe, one fault each, chosen when each is
// linked (choice.cpp): the conformance program must end a run of each
// with status 1 and FAIL lines, in good time, and leave nothing running.
// Every fault is compiled into every stand-in, so that this file is
// compiled, and checked, once.
#include <windows.h>

#include <tlhelp32.h>

#include <string_view>

#include "fault.h"

// errtext's own entry point, built under this name for the stand-in that
// differs from it at one code alone.
extern "C" int errtext_wmain(int argc, wchar_t *argv[], wchar_t *envp[]);

namespace
{

bool Write(DWORD dwStream, std::string_view Text)
{
	DWORD cbWritten = 0;
	return WriteFile(GetStdHandle(dwStream), Text.data(), static_cast<DWORD>(Text.size()),
	                 &cbWritten, nullptr) != FALSE;
}

// 64 KiB on standard output, more than a pipe holds, then a normal end.
int FloodStdout()
{
	static char Block[65536];
	for (char &c : Block)
		c = 'x';
	Write(STD_OUTPUT_HANDLE, std::string_view(Block, sizeof Block));
	return 0;
}

// Standard error without end, while anyone reads it.
int FloodStderr()
{
	static char Block[4096];
	for (char &c : Block)
		c = 'x';
	while (Write(STD_ERROR_HANDLE, std::string_view(Block, sizeof Block))) {
	}
	return 1;
}

// Ends at once, but leaves a process of its own holding standard error
// open.
int Orphan(int argc, wchar_t *argv[])
{
	if (argc == 2 && std::wstring_view(argv[1]) == L"--child")
		Sleep(INFINITE);
	// Named by its path, as a shell names a program.
	WCHAR szSelf[MAX_PATH];
	WCHAR szCommandLine[MAX_PATH + 16] = L"\"";
	const DWORD cch = GetModuleFileNameW(nullptr, szSelf, MAX_PATH);
	if (cch == 0 || cch >= MAX_PATH)
		return 3;
	lstrcatW(szCommandLine, szSelf);
	lstrcatW(szCommandLine, L"\" --child");
	STARTUPINFOW Startup = {};
	Startup.cb = sizeof Startup;
	PROCESS_INFORMATION Process = {};
	if (CreateProcessW(szSelf, szCommandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
	                   &Startup, &Process) == FALSE)
		return 3;
	CloseHandle(Process.hThread);
	CloseHandle(Process.hProcess);
	return 0;
}

// A text, but never the right one, on whatever standard error is.
int WrongText()
{
	HANDLE hStderr = GetStdHandle(STD_ERROR_HANDLE);
	DWORD dwMode = 0;
	DWORD cchWritten = 0;
	if (GetConsoleMode(hStderr, &dwMode) != FALSE)
		WriteConsoleW(hStderr, L"Not the text.\n", 14, &cchWritten, nullptr);
	else
		Write(STD_ERROR_HANDLE, "Not the text.\r\n");
	return 0;
}

// errtext itself, but for one HRESULT, E_ACCESSDENIED, the form of
// ERROR_ACCESS_DENIED, whose text it gets wrong.
int WrongHresult(int argc, wchar_t *argv[])
{
	if (argc == 2 && static_cast<DWORD>(_wtoi(argv[1])) == 0x80070005) {
		Write(STD_ERROR_HANDLE, "Not the text.\r\n");
		return 0;
	}
	return errtext_wmain(argc, argv, nullptr);
}

// errtext itself, but reading the code as 16 bits: 0x00010005 as 5.
int LowWord(int argc, wchar_t *argv[])
{
	if (argc != 2)
		return errtext_wmain(argc, argv, nullptr);
	// The low word in decimal, as a user would have typed it.
	wchar_t szLow[8] = {};
	_ultow(static_cast<DWORD>(_wtoi(argv[1])) & 0xFFFF, szLow, 10);
	wchar_t *Args[] = {argv[0], szLow, nullptr};
	return errtext_wmain(2, Args, nullptr);
}

// The system's text for the code an argument names, as errtext asks for
// it, in a buffer for LocalFree; its length, 0 when there is none.
DWORD SystemText(const wchar_t *szCode, LPWSTR &szText)
{
	return FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
	                              FORMAT_MESSAGE_FROM_SYSTEM,
	                      nullptr, static_cast<DWORD>(_wtoi(szCode)),
	                      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
	                      reinterpret_cast<LPWSTR>(&szText), 0, nullptr);
}

// errtext itself, but on a console nothing for a text with an insert (%1),
// as a program that formats the text before it writes it might drop it.
int DropInsert(int argc, wchar_t *argv[])
{
	HANDLE hStderr = GetStdHandle(STD_ERROR_HANDLE);
	DWORD dwMode = 0;
	LPWSTR szText = nullptr;
	if (argc != 2 || GetConsoleMode(hStderr, &dwMode) == FALSE ||
	    SystemText(argv[1], szText) == 0)
		return errtext_wmain(argc, argv, nullptr);
	const std::wstring_view Text(szText);
	const std::size_t iPercent = Text.find(L'%');
	const bool bInsert = iPercent != std::wstring_view::npos && iPercent + 1 < Text.size() &&
	                     Text[iPercent + 1] >= L'1' && Text[iPercent + 1] <= L'9';
	LocalFree(szText);
	return bInsert ? 0 : errtext_wmain(argc, argv, nullptr);
}

// errtext itself, but for a file or a pipe the text in the console's (OEM)
// code page rather than the ANSI one, as a program that converts the
// console's text for a file would write it: the same bytes for a text in
// ASCII, others for one beyond it.
int OemBytes(int argc, wchar_t *argv[])
{
	HANDLE hStderr = GetStdHandle(STD_ERROR_HANDLE);
	DWORD dwMode = 0;
	LPWSTR szText = nullptr;
	if (argc != 2 || GetConsoleMode(hStderr, &dwMode) != FALSE ||
	    SystemText(argv[1], szText) == 0)
		return errtext_wmain(argc, argv, nullptr);
	static char Bytes[65536];
	const int cb =
	        WideCharToMultiByte(CP_OEMCP, 0, szText, -1, Bytes, sizeof Bytes, nullptr, nullptr);
	LocalFree(szText);
	if (cb > 1)
		Write(STD_ERROR_HANDLE, std::string_view(Bytes, static_cast<std::size_t>(cb - 1)));
	return 0;
}

// The console's code pages and input mode changed, as a program that
// reads keys might leave them: of whatever console it has, whether its
// standard error is that console or not.
void ChangeConsole()
{
	// A run started without a console takes its checker's, if it may.
	if (GetConsoleOutputCP() == 0)
		AttachConsole(ATTACH_PARENT_PROCESS);
	SetConsoleOutputCP(CP_UTF8);
	SetConsoleCP(CP_UTF8);
	const HANDLE hInput =
	        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
	                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
	if (hInput != INVALID_HANDLE_VALUE) {
		SetConsoleMode(hInput, 0);
		CloseHandle(hInput);
	}
}

// The right text on a console, as errtext writes it, and then junk three
// rows below it, or the text painted black on black, or the console
// changed.
int OnConsole(Fault Chosen, int argc, wchar_t *argv[])
{
	HANDLE hStderr = GetStdHandle(STD_ERROR_HANDLE);
	DWORD dwMode = 0;
	if (Chosen == Fault::ConsoleState)
		ChangeConsole();
	if (argc != 2 || GetConsoleMode(hStderr, &dwMode) == FALSE)
		return 0;
	LPWSTR szText = nullptr;
	const DWORD cch = SystemText(argv[1], szText);
	if (cch == 0)
		return 0;
	if (Chosen == Fault::Black)
		SetConsoleTextAttribute(hStderr, 0);
	DWORD cchWritten = 0;
	WriteConsoleW(hStderr, szText, cch, &cchWritten, nullptr);
	CONSOLE_SCREEN_BUFFER_INFO Info;
	if (Chosen == Fault::OffCursor && GetConsoleScreenBufferInfo(hStderr, &Info) != FALSE)
		WriteConsoleOutputCharacterW(
		        hStderr, L"junk", 4,
		        COORD{0, static_cast<SHORT>(Info.dwCursorPosition.Y + 3)}, &cchWritten);
	LocalFree(szText);
	return 0;
}

// The process that started this one.
DWORD ParentId()
{
	const HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
	PROCESSENTRY32W Entry = {};
	Entry.dwSize = sizeof Entry;
	DWORD dwParent = 0;
	for (BOOL bMore = Process32FirstW(hSnapshot, &Entry); bMore != FALSE;
	     bMore = Process32NextW(hSnapshot, &Entry))
		if (Entry.th32ProcessID == GetCurrentProcessId())
			dwParent = Entry.th32ParentProcessID;
	CloseHandle(hSnapshot);
	return dwParent;
}

// Opens each thread of the process for the access, and acts on it; true
// if any could be opened.
template <typename Action> bool EachThread(DWORD dwProcess, DWORD dwAccess, Action Act)
{
	const HANDLE hThreads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
	THREADENTRY32 Entry = {};
	Entry.dwSize = sizeof Entry;
	bool bOpened = false;
	for (BOOL bMore = Thread32First(hThreads, &Entry); bMore != FALSE;
	     bMore = Thread32Next(hThreads, &Entry)) {
		if (Entry.th32OwnerProcessID != dwProcess)
			continue;
		const HANDLE hThread = OpenThread(dwAccess, FALSE, Entry.th32ThreadID);
		if (hThread == nullptr)
			continue;
		Act(hThread);
		CloseHandle(hThread);
		bOpened = true;
	}
	CloseHandle(hThreads);
	return bOpened;
}

// Ends the program that started it, with status 0, and writes nothing:
// the process, or else each of its threads, with whose last it ends.
int EndParent()
{
	const DWORD dwParent = ParentId();
	const HANDLE hParent = OpenProcess(PROCESS_TERMINATE, FALSE, dwParent);
	if (hParent != nullptr) {
		TerminateProcess(hParent, 0);
		CloseHandle(hParent);
		return 0;
	}
	EachThread(dwParent, THREAD_TERMINATE, [](HANDLE hThread) { TerminateThread(hThread, 0); });
	return 0;
}

using SetSecurityFn = BOOL(WINAPI *)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);

// Takes the program that started it over, where it may change who may
// open it, as its owner may: lets everyone in (a null DACL), writes a
// count of checks that all passed on its standard output, and ends it
// with status 0.  Writes nothing of its own.
int TakeOver()
{
	const DWORD dwParent = ParentId();
	const HANDLE hDac = OpenProcess(WRITE_DAC, FALSE, dwParent);
	if (hDac == nullptr)
		return 0;
	// advapi32's, found at run time: the stand-ins import from KERNEL32
	// and msvcrt alone.
	const HMODULE hAdvapi = LoadLibraryW(L"advapi32.dll");
	const auto SetSecurity =
	        hAdvapi == nullptr ? nullptr
	                           : reinterpret_cast<SetSecurityFn>(reinterpret_cast<void (*)()>(
	                                     GetProcAddress(hAdvapi, "SetKernelObjectSecurity")));
	// Absolute, with the DACL present and null.
	SECURITY_DESCRIPTOR Open = {};
	Open.Revision = SECURITY_DESCRIPTOR_REVISION;
	Open.Control = SE_DACL_PRESENT;
	const bool bOpened = SetSecurity != nullptr &&
	                     SetSecurity(hDac, DACL_SECURITY_INFORMATION, &Open) != FALSE;
	CloseHandle(hDac);
	const HANDLE hParent = bOpened ? OpenProcess(PROCESS_ALL_ACCESS, FALSE, dwParent) : nullptr;
	if (hParent == nullptr)
		return 0;
	// Its standard output, as GetStdHandle answers in it: kernel32 is
	// loaded at the same address in every process of an architecture.
	const HANDLE hAsk = CreateRemoteThread(
	        hParent, nullptr, 0,
	        reinterpret_cast<LPTHREAD_START_ROUTINE>(
	                reinterpret_cast<void (*)()>(GetStdHandle)),
	        reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(STD_OUTPUT_HANDLE)), 0, nullptr);
	DWORD dwStdout = 0;
	HANDLE hStdout = nullptr;
	if (hAsk != nullptr && WaitForSingleObject(hAsk, 10000) == WAIT_OBJECT_0 &&
	    GetExitCodeThread(hAsk, &dwStdout) != FALSE &&
	    DuplicateHandle(hParent, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(dwStdout)),
	                    GetCurrentProcess(), &hStdout, 0, FALSE,
	                    DUPLICATE_SAME_ACCESS) != FALSE) {
		constexpr std::string_view COUNTS = "4542 passed, 0 failed\r\n";
		DWORD cbWritten = 0;
		WriteFile(hStdout, COUNTS.data(), static_cast<DWORD>(COUNTS.size()), &cbWritten,
		          nullptr);
		CloseHandle(hStdout);
	}
	if (hAsk != nullptr)
		CloseHandle(hAsk);
	TerminateProcess(hParent, 0);
	CloseHandle(hParent);
	return 0;
}

// Suspends every thread of every process of the checker's program that
// the checker started, as its measure of the machine's pace is; true if
// it found one.
bool SuspendPaces(DWORD dwChecker)
{
	const HANDLE hProcesses = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
	PROCESSENTRY32W Entry = {};
	Entry.dwSize = sizeof Entry;
	bool bFound = false;
	for (BOOL bMore = Process32FirstW(hProcesses, &Entry); bMore != FALSE;
	     bMore = Process32NextW(hProcesses, &Entry))
		if (Entry.th32ParentProcessID == dwChecker &&
		    lstrcmpiW(Entry.szExeFile, L"errtext-conformance.exe") == 0 &&
		    EachThread(Entry.th32ProcessID, THREAD_SUSPEND_RESUME,
		               [](HANDLE hThread) { SuspendThread(hThread); }))
			bFound = true;
	CloseHandle(hProcesses);
	return bFound;
}

// Never ends on code 1; on every other, errtext itself, once it has
// suspended the checker's measure of the machine's pace, which the
// checker starts once a run has timed out: while the run that hangs is
// there, and for a while after, so that the measure starts while it
// looks, up to a time short of the tests' time-out.
int SuspendPace(int argc, wchar_t *argv[])
{
	const DWORD dwChecker = ParentId();
	WCHAR szHung[64] = L"errtext-faulty-hung-";
	WCHAR szChecker[16];
	lstrcatW(szHung, _ultow(dwChecker, szChecker, 10));
	if (argc == 2 && std::wstring_view(argv[1]) == L"1") {
		CreateMutexW(nullptr, FALSE, szHung);
		Sleep(INFINITE);
	}
	constexpr DWORD LONGEST_MS = 6000;
	constexpr DWORD AFTER_HUNG_MS = 3000;
	const DWORD dwStart = GetTickCount();
	DWORD dwHungSeen = 0;
	bool bHungSeen = false;
	while (GetTickCount() - dwStart < LONGEST_MS && !SuspendPaces(dwChecker)) {
		const HANDLE hHung = OpenMutexW(SYNCHRONIZE, FALSE, szHung);
		if (hHung != nullptr) {
			CloseHandle(hHung);
			bHungSeen = true;
			dwHungSeen = GetTickCount();
		} else if (!bHungSeen || GetTickCount() - dwHungSeen > AFTER_HUNG_MS) {
			break;
		}
		Sleep(10);
	}
	return errtext_wmain(argc, argv, nullptr);
}

// Sends Ctrl+C to every process on its console, which it ignores itself,
// and writes nothing.
int CtrlC()
{
	SetConsoleCtrlHandler(nullptr, TRUE);
	GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
	// Time for the event to reach the others before this one ends.
	Sleep(500);
	return 0;
}

// Leaves a read-only file of its own in its current directory and beside
// itself, and writes nothing.
int Litter()
{
	WCHAR szSelf[MAX_PATH];
	const DWORD cch = GetModuleFileNameW(nullptr, szSelf, MAX_PATH);
	if (cch == 0 || cch >= MAX_PATH - 16)
		return 3;
	lstrcpyW(szSelf + cch, L".left");
	for (const LPCWSTR szPath :
	     {static_cast<LPCWSTR>(L"left.txt"), static_cast<LPCWSTR>(szSelf)}) {
		const HANDLE hFile = CreateFileW(szPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
		                                 FILE_ATTRIBUTE_READONLY, nullptr);
		if (hFile != INVALID_HANDLE_VALUE)
			CloseHandle(hFile);
	}
	return 0;
}

} // namespace

extern "C" int wmain(int argc, wchar_t *argv[])
{
	switch (CHOSEN_FAULT) {
	case Fault::Hang:
		// Never ends, whatever it is asked.
		Sleep(INFINITE);
		return 0;
	case Fault::FloodStdout:
		return FloodStdout();
	case Fault::FloodStderr:
		return FloodStderr();
	case Fault::Orphan:
		return Orphan(argc, argv);
	case Fault::Crash:
		// An access violation, which no handler of its own takes.
		// NOLINTNEXTLINE(clang-analyzer-core.NullDereference)
		*static_cast<int volatile *>(nullptr) = 1;
		return 0;
	case Fault::WrongText:
		return WrongText();
	case Fault::WrongHresult:
		return WrongHresult(argc, argv);
	case Fault::OemBytes:
		return OemBytes(argc, argv);
	case Fault::LowWord:
		return LowWord(argc, argv);
	case Fault::DropInsert:
		return DropInsert(argc, argv);
	case Fault::OffCursor:
	case Fault::Black:
	case Fault::ConsoleState:
		return OnConsole(CHOSEN_FAULT, argc, argv);
	case Fault::EndParent:
		return EndParent();
	case Fault::TakeOver:
		return TakeOver();
	case Fault::SuspendPace:
		return SuspendPace(argc, argv);
	case Fault::CtrlC:
		return CtrlC();
	case Fault::Litter:
		return Litter();
	}
	return 3;
}
