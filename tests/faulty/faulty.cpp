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

// errtext itself, but on a console nothing for a text with an insert (%1),
// as a program that formats the text before it writes it might drop it.
int DropInsert(int argc, wchar_t *argv[])
{
	HANDLE hStderr = GetStdHandle(STD_ERROR_HANDLE);
	DWORD dwMode = 0;
	LPWSTR szText = nullptr;
	if (argc != 2 || GetConsoleMode(hStderr, &dwMode) == FALSE ||
	    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
	                           FORMAT_MESSAGE_FROM_SYSTEM,
	                   nullptr, static_cast<DWORD>(_wtoi(argv[1])),
	                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
	                   reinterpret_cast<LPWSTR>(&szText), 0, nullptr) == 0)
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
	    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
	                           FORMAT_MESSAGE_FROM_SYSTEM,
	                   nullptr, static_cast<DWORD>(_wtoi(argv[1])),
	                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
	                   reinterpret_cast<LPWSTR>(&szText), 0, nullptr) == 0)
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
	const DWORD cch =
	        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
	                               FORMAT_MESSAGE_FROM_SYSTEM,
	                       nullptr, static_cast<DWORD>(_wtoi(argv[1])),
	                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
	                       reinterpret_cast<LPWSTR>(&szText), 0, nullptr);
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

// Ends the program that started it, with status 0, and writes nothing.
int EndParent()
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
	const HANDLE hParent = OpenProcess(PROCESS_TERMINATE, FALSE, dwParent);
	if (hParent != nullptr) {
		TerminateProcess(hParent, 0);
		CloseHandle(hParent);
	}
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
	case Fault::Litter:
		return Litter();
	}
	return 3;
}
