#include "process.h"

namespace
{

// A child inherits every inheritable handle of ours unless it is given
// the list of those it may inherit.  Windows takes such a list from Vista
// on, and then children are started side by side, each with its own pipe
// ends alone; before, a pipe end meant for one child may be inheritable
// only while that child is created, and no other child may be created
// meanwhile.  Under Wine, whose process start is most of a run's time,
// the lock made every run wait for the others.
CRITICAL_SECTION csCreate;
using InitializeListFn = BOOL(WINAPI *)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, PSIZE_T);
using UpdateListFn = BOOL(WINAPI *)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T,
                                    PVOID, PSIZE_T);
using DeleteListFn = VOID(WINAPI *)(LPPROC_THREAD_ATTRIBUTE_LIST);
InitializeListFn pInitializeList;
UpdateListFn pUpdateList;
DeleteListFn pDeleteList;

template <typename Function> Function KernelFunction(LPCSTR szName)
{
	// Through the type that matches every function type, as the compiler
	// asks.
	return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(
	        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), szName)));
}

// How long one run may take, and how often a start that failed is tried
// again: Wine's loader fails a start now and then under load.
constexpr DWORD RUN_TIMEOUT_MS = 60000;
constexpr int START_ATTEMPTS = 5;

class HandleOwner
{
public:
	HandleOwner() = default;
	explicit HandleOwner(HANDLE h) : m_h(h) {}
	HandleOwner(const HandleOwner &) = delete;
	HandleOwner &operator=(const HandleOwner &) = delete;
	~HandleOwner() { Close(); }
	void Close()
	{
		if (m_h != nullptr && m_h != INVALID_HANDLE_VALUE)
			CloseHandle(m_h);
		m_h = nullptr;
	}
	HANDLE *Put()
	{
		Close();
		return &m_h;
	}
	[[nodiscard]] HANDLE Get() const { return m_h; }

private:
	HANDLE m_h = nullptr;
};

bool ReadAll(HANDLE hPipe, Bytes &Into)
{
	char Chunk[4096];
	DWORD cbRead = 0;
	for (;;) {
		if (ReadFile(hPipe, Chunk, sizeof Chunk, &cbRead, nullptr) == FALSE)
			return GetLastError() == ERROR_BROKEN_PIPE;
		if (cbRead == 0)
			return true;
		if (!Into.Append(Chunk, cbRead))
			return false;
	}
}

bool Inheritable(HANDLE h, bool bInherit)
{
	return h == nullptr || SetHandleInformation(h, HANDLE_FLAG_INHERIT,
	                                            bInherit ? HANDLE_FLAG_INHERIT : 0) != FALSE;
}

// Starts the child with only its standard handles inherited: with a
// handle list where there is one, else under the lock.  A console buffer
// is the caller's, made inheritable by it, and left so.
bool StartChild(const Launch &How, WideText &CommandLine, STARTUPINFOW &Startup,
                PROCESS_INFORMATION &Process)
{
	const HANDLE hFirst = Startup.hStdOutput;
	const HANDLE hSecond = How.eStderr == StderrTo::Console ? nullptr : Startup.hStdError;
	HANDLE Inherit[2] = {};
	DWORD cInherit = 0;
	for (const HANDLE h : {Startup.hStdOutput, Startup.hStdError})
		if (h != nullptr && (cInherit == 0 || Inherit[0] != h))
			Inherit[cInherit++] = h;
	if (pInitializeList == nullptr || pUpdateList == nullptr || pDeleteList == nullptr) {
		EnterCriticalSection(&csCreate);
		const bool bStarted = Inheritable(hFirst, true) && Inheritable(hSecond, true) &&
		                      CreateProcessW(How.szProgram, CommandLine.Data(), nullptr,
		                                     nullptr, TRUE, How.dwCreationFlags, nullptr,
		                                     How.szDirectory, &Startup, &Process) != FALSE;
		static_cast<void>(Inheritable(hSecond, false));
		static_cast<void>(Inheritable(hFirst, false));
		LeaveCriticalSection(&csCreate);
		return bStarted;
	}
	// A list of one attribute: 48 bytes on x64, less on x86.
	alignas(void *) BYTE Storage[128];
	SIZE_T cbList = sizeof Storage;
	auto *const List = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(Storage);
	if (cInherit == 0 || pInitializeList(List, 1, 0, &cbList) == FALSE)
		return cInherit == 0 &&
		       CreateProcessW(How.szProgram, CommandLine.Data(), nullptr, nullptr, FALSE,
		                      How.dwCreationFlags, nullptr, How.szDirectory, &Startup,
		                      &Process) != FALSE;
	STARTUPINFOEXW Extended = {};
	Extended.StartupInfo = Startup;
	Extended.StartupInfo.cb = sizeof Extended;
	Extended.lpAttributeList = List;
	// Listed handles must be inheritable; being ours alone, they can stay so.
	const bool bStarted =
	        pUpdateList(List, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, Inherit,
	                    cInherit * sizeof(HANDLE), nullptr, nullptr) != FALSE &&
	        Inheritable(hFirst, true) && Inheritable(hSecond, true) &&
	        CreateProcessW(How.szProgram, CommandLine.Data(), nullptr, nullptr, TRUE,
	                       How.dwCreationFlags | EXTENDED_STARTUPINFO_PRESENT, nullptr,
	                       How.szDirectory, &Extended.StartupInfo, &Process) != FALSE;
	pDeleteList(List);
	return bStarted;
}

} // namespace

void InitializeProcesses()
{
	InitializeCriticalSection(&csCreate);
	pInitializeList = KernelFunction<InitializeListFn>("InitializeProcThreadAttributeList");
	pUpdateList = KernelFunction<UpdateListFn>("UpdateProcThreadAttribute");
	pDeleteList = KernelFunction<DeleteListFn>("DeleteProcThreadAttributeList");
}

bool AppendArgument(WideText &CommandLine, LPCWSTR szArgument)
{
	bool bOk = CommandLine.Size() == 0 || CommandLine.Append(L' ');
	bOk = bOk && CommandLine.Append(L'"');
	std::size_t cBackslashes = 0;
	for (LPCWSTR p = szArgument; *p != 0; p++) {
		if (*p == L'\\') {
			cBackslashes++;
			continue;
		}
		// Backslashes before a quote are doubled, and the quote escaped.
		const std::size_t cOut = *p == L'"' ? 2 * cBackslashes + 1 : cBackslashes;
		for (std::size_t i = 0; i < cOut; i++)
			bOk = bOk && CommandLine.Append(L'\\');
		bOk = bOk && CommandLine.Append(*p);
		cBackslashes = 0;
	}
	// Before the closing quote, too.
	for (std::size_t i = 0; i < 2 * cBackslashes; i++)
		bOk = bOk && CommandLine.Append(L'\\');
	return bOk && CommandLine.Append(L'"');
}

bool RunProgram(const Launch &How, WideText &CommandLine, Outcome &Result, LPCSTR &szWhy)
{
	SECURITY_ATTRIBUTES Plain = {sizeof Plain, nullptr, FALSE};
	HandleOwner hErrRead, hErrWrite, hOutRead, hOutWrite, hStderrChild;
	Result.Stderr.Clear();
	Result.Stdout.Clear();

	if (CreatePipe(hOutRead.Put(), hOutWrite.Put(), &Plain, 0) == FALSE) {
		szWhy = "CreatePipe failed";
		return false;
	}
	HANDLE hChildStderr = nullptr;
	switch (How.eStderr) {
	case StderrTo::Pipe:
	case StderrTo::BrokenPipe:
		if (CreatePipe(hErrRead.Put(), hErrWrite.Put(), &Plain, 0) == FALSE) {
			szWhy = "CreatePipe failed";
			return false;
		}
		if (How.eStderr == StderrTo::BrokenPipe)
			hErrRead.Close();
		hChildStderr = hErrWrite.Get();
		break;
	case StderrTo::Nul:
	case StderrTo::File:
		*hStderrChild.Put() =
		        CreateFileW(How.eStderr == StderrTo::Nul ? L"NUL" : How.szStderrFile,
		                    GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Plain,
		                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (hStderrChild.Get() == INVALID_HANDLE_VALUE) {
			szWhy = "the file for standard error cannot be made";
			return false;
		}
		hChildStderr = hStderrChild.Get();
		break;
	case StderrTo::Absent:
		break;
	case StderrTo::Console:
		hChildStderr = How.hConsole;
		break;
	}
	const HANDLE hChildStdout = How.bNoStdinStdout ? nullptr : hOutWrite.Get();

	STARTUPINFOW Startup = {};
	Startup.cb = sizeof Startup;
	Startup.dwFlags = STARTF_USESTDHANDLES;
	Startup.hStdInput = nullptr;
	Startup.hStdOutput = hChildStdout;
	Startup.hStdError = hChildStderr;
	PROCESS_INFORMATION Process = {};

	bool bStarted = false;
	for (int i = 0; i < START_ATTEMPTS && !bStarted; i++) {
		if (i != 0)
			Sleep(100);
		bStarted = StartChild(How, CommandLine, Startup, Process);
	}
	if (!bStarted) {
		szWhy = "CreateProcessW failed";
		return false;
	}
	const HandleOwner hProcess(Process.hProcess);
	const HandleOwner hThread(Process.hThread);
	// Only the child holds the writing ends now: reading ends when it does.
	hErrWrite.Close();
	hOutWrite.Close();
	hStderrChild.Close();

	bool bRead = true;
	if (hErrRead.Get() != nullptr)
		bRead = ReadAll(hErrRead.Get(), Result.Stderr);
	bRead = ReadAll(hOutRead.Get(), Result.Stdout) && bRead;
	if (WaitForSingleObject(Process.hProcess, RUN_TIMEOUT_MS) != WAIT_OBJECT_0) {
		TerminateProcess(Process.hProcess, 1);
		szWhy = "the program did not end in time";
		return false;
	}
	GetExitCodeProcess(Process.hProcess, &Result.dwExitCode);
	if (!bRead) {
		szWhy = "its output could not be read";
		return false;
	}
	return true;
}

bool ReadWholeFile(LPCWSTR szPath, Bytes &Into)
{
	Into.Clear();
	const HANDLE h = CreateFileW(szPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
	                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	char Chunk[4096];
	DWORD cbRead = 0;
	bool bOk = true;
	while (bOk && ReadFile(h, Chunk, sizeof Chunk, &cbRead, nullptr) != FALSE && cbRead != 0)
		bOk = Into.Append(Chunk, cbRead);
	CloseHandle(h);
	return bOk;
}

WORD MachineOf(LPCWSTR szPath)
{
	if (szPath == nullptr) {
#ifdef _WIN64
		return IMAGE_FILE_MACHINE_AMD64;
#else
		return IMAGE_FILE_MACHINE_I386;
#endif
	}
	Bytes Image;
	if (!ReadWholeFile(szPath, Image) || Image.Size() < sizeof(IMAGE_DOS_HEADER))
		return 0;
	IMAGE_DOS_HEADER Dos;
	std::memcpy(&Dos, Image.Data(), sizeof Dos);
	const auto Offset = static_cast<std::size_t>(Dos.e_lfanew);
	if (Dos.e_magic != IMAGE_DOS_SIGNATURE ||
	    Offset + 4 + sizeof(IMAGE_FILE_HEADER) > Image.Size())
		return 0;
	IMAGE_FILE_HEADER File;
	std::memcpy(&File, Image.Data() + Offset + 4, sizeof File);
	return File.Machine;
}
