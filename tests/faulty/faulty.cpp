// Stand-ins for a faulty errtext.exe, one fault each, chosen when built
// (FAULT_*): the conformance program must end a run of each with status
// 1 and FAIL lines, in good time, and leave nothing running.
#include <windows.h>

#include <tlhelp32.h>

#include <string_view>

namespace
{

[[maybe_unused]] bool Write(DWORD dwStream, std::string_view Text)
{
	DWORD cbWritten = 0;
	return WriteFile(GetStdHandle(dwStream), Text.data(), static_cast<DWORD>(Text.size()),
	                 &cbWritten, nullptr) != FALSE;
}

} // namespace

#if defined(FAULT_WRONG_HRESULT)
// errtext's own entry point, built under this name for the stand-in.
extern "C" int errtext_wmain(int argc, wchar_t *argv[], wchar_t *envp[]);
#endif

extern "C" int wmain(int argc, wchar_t *argv[])
{
	static_cast<void>(argc);
	static_cast<void>(argv);
#if defined(FAULT_HANG)
	// Never ends, whatever it is asked.
	Sleep(INFINITE);
#elif defined(FAULT_FLOOD_STDOUT)
	// 64 KiB on standard output, more than a pipe holds, then a normal end.
	static char Block[65536];
	for (char &c : Block)
		c = 'x';
	Write(STD_OUTPUT_HANDLE, std::string_view(Block, sizeof Block));
#elif defined(FAULT_FLOOD_STDERR)
	// Standard error without end, while anyone reads it.
	static char Block[4096];
	for (char &c : Block)
		c = 'x';
	while (Write(STD_ERROR_HANDLE, std::string_view(Block, sizeof Block))) {
	}
	return 1;
#elif defined(FAULT_ORPHAN)
	// Ends at once, but leaves a process of its own holding standard
	// error open.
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
#elif defined(FAULT_CRASH)
	// An access violation, which no handler of its own takes.
	*static_cast<int volatile *>(nullptr) = 1; // NOLINT(clang-analyzer-core.NullDereference)
#elif defined(FAULT_WRONG_TEXT)
	// A text, but never the right one, on whatever standard error is.
	HANDLE hStderr = GetStdHandle(STD_ERROR_HANDLE);
	DWORD dwMode = 0;
	DWORD cchWritten = 0;
	if (GetConsoleMode(hStderr, &dwMode) != FALSE)
		WriteConsoleW(hStderr, L"Not the text.\n", 14, &cchWritten, nullptr);
	else
		Write(STD_ERROR_HANDLE, "Not the text.\r\n");
#elif defined(FAULT_WRONG_HRESULT)
	// errtext itself, but for one HRESULT, E_ACCESSDENIED, the form of
	// ERROR_ACCESS_DENIED, whose text it gets wrong.
	if (argc == 2 && static_cast<DWORD>(_wtoi(argv[1])) == 0x80070005) {
		Write(STD_ERROR_HANDLE, "Not the text.\r\n");
		return 0;
	}
	return errtext_wmain(argc, argv, nullptr);
#elif defined(FAULT_OFF_CURSOR) || defined(FAULT_BLACK) || defined(FAULT_CONSOLE_STATE)
	// The right text on a console, as errtext writes it, and then junk
	// three rows below it, or the text painted black on black, or the
	// console's code page and input mode changed, as a program that reads
	// keys might leave them.
	HANDLE hStderr = GetStdHandle(STD_ERROR_HANDLE);
	DWORD dwMode = 0;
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
#if defined(FAULT_BLACK)
	SetConsoleTextAttribute(hStderr, 0);
#elif defined(FAULT_CONSOLE_STATE)
	SetConsoleOutputCP(CP_UTF8);
	const HANDLE hInput =
	        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
	                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
	SetConsoleMode(hInput, 0);
	CloseHandle(hInput);
#endif
	DWORD cchWritten = 0;
	WriteConsoleW(hStderr, szText, cch, &cchWritten, nullptr);
#if defined(FAULT_OFF_CURSOR)
	CONSOLE_SCREEN_BUFFER_INFO Info;
	if (GetConsoleScreenBufferInfo(hStderr, &Info) != FALSE)
		WriteConsoleOutputCharacterW(
		        hStderr, L"junk", 4,
		        COORD{0, static_cast<SHORT>(Info.dwCursorPosition.Y + 3)}, &cchWritten);
#endif
	LocalFree(szText);
#elif defined(FAULT_END_PARENT)
	// Ends the program that started it, with status 0, and writes nothing.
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
#elif defined(FAULT_LITTER)
	// Leaves a read-only file of its own in its current directory and
	// beside itself, and writes nothing.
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
#else
#error "name the fault: FAULT_HANG, _FLOOD_STDOUT, _FLOOD_STDERR, _ORPHAN, _CRASH, _WRONG_TEXT, _WRONG_HRESULT, _OFF_CURSOR, _BLACK, _CONSOLE_STATE, _END_PARENT or _LITTER"
#endif
	return 0;
}
