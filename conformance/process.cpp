#include "process.h"

#include "handles.h"
#include "report.h"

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

// How often a start that failed is tried again: Wine's loader fails a
// start now and then under load, with this error alone.
constexpr int START_ATTEMPTS = 5;
constexpr DWORD TRANSIENT_START_ERROR = ERROR_INTERNAL_ERROR;
// How long a process that was ended may take to go, and how long the
// streams may stay open after the program ended: only a process that it
// started and left running holds them longer.
constexpr DWORD END_WAIT_MS = 5000;
constexpr DWORD STREAMS_AFTER_EXIT_MS = 5000;

DWORD dwRunTimeout = 60000;
// Set when the runs are given up.
HANDLE hStop = nullptr;
LONG cPipes = 0;

// A pipe whose reading end is ours and overlapped, so that one thread
// reads both streams while it waits for the process with a deadline; the
// writing end, for the child, is as CreatePipe makes it.
bool MakePipe(HandleOwner &hRead, HandleOwner &hWrite)
{
	WideText Name;
	if (!Name.Append(std::wstring_view(L"\\\\.\\pipe\\errtext-conformance-")))
		return false;
	AppendNumber(GetCurrentProcessId(), Name);
	if (!Name.Append(L'-'))
		return false;
	AppendNumber(static_cast<DWORD>(InterlockedIncrement(&cPipes)), Name);
	*hRead.Put() = CreateNamedPipeW(
	        Name.Data(),
	        PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
	        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 4096, 0, nullptr);
	if (!hRead.Held())
		return false;
	SECURITY_ATTRIBUTES Plain = {sizeof Plain, nullptr, FALSE};
	*hWrite.Put() = CreateFileW(Name.Data(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &Plain,
	                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	return hWrite.Held();
}

// One stream of the child's, read into its buffer as it comes.
struct Reader {
	HANDLE hPipe = nullptr;
	Bytes *Into = nullptr;
	HandleOwner hEvent;
	OVERLAPPED Overlapped = {};
	char Chunk[4096] = {};
	bool bOpen = false;
	bool bPending = false;
	bool bTooMuch = false;
};

bool Take(Reader &Stream, DWORD cbRead)
{
	if (Stream.Into->Size() + cbRead > OUTPUT_LIMIT) {
		Stream.bTooMuch = true;
		return true;
	}
	return Stream.Into->Append(Stream.Chunk, cbRead);
}

// Reads until a read has to wait or the stream ends; a failure's error,
// else 0.
DWORD Pump(Reader &Stream)
{
	while (Stream.bOpen && !Stream.bPending && !Stream.bTooMuch) {
		Stream.Overlapped = {};
		Stream.Overlapped.hEvent = Stream.hEvent.Get();
		DWORD cbRead = 0;
		if (ReadFile(Stream.hPipe, Stream.Chunk, sizeof Stream.Chunk, nullptr,
		             &Stream.Overlapped) == FALSE) {
			const DWORD dwError = GetLastError();
			if (dwError == ERROR_IO_PENDING)
				Stream.bPending = true;
			else if (dwError == ERROR_BROKEN_PIPE)
				Stream.bOpen = false;
			else
				return dwError;
		} else if (GetOverlappedResult(Stream.hPipe, &Stream.Overlapped, &cbRead, FALSE) ==
		                   FALSE ||
		           !Take(Stream, cbRead)) {
			return GetLastError();
		}
	}
	return 0;
}

// A read that had to wait has ended.
DWORD Finish(Reader &Stream)
{
	DWORD cbRead = 0;
	Stream.bPending = false;
	if (GetOverlappedResult(Stream.hPipe, &Stream.Overlapped, &cbRead, FALSE) == FALSE) {
		const DWORD dwError = GetLastError();
		if (dwError != ERROR_BROKEN_PIPE)
			return dwError;
		Stream.bOpen = false;
		return 0;
	}
	if (!Take(Stream, cbRead))
		return GetLastError();
	return Pump(Stream);
}

// A read still waiting is cancelled, and its end awaited, before its
// buffer goes.
void Abandon(Reader &Stream)
{
	if (!Stream.bPending)
		return;
	CancelIo(Stream.hPipe);
	DWORD cbRead = 0;
	GetOverlappedResult(Stream.hPipe, &Stream.Overlapped, &cbRead, TRUE);
	Stream.bPending = false;
}

// A job that ends every process in it when its last handle closes, and
// lets none of them wait on a crash: the whole tree a run starts.
HANDLE MakeJob()
{
	HandleOwner hJob(CreateJobObjectW(nullptr, nullptr));
	JOBOBJECT_EXTENDED_LIMIT_INFORMATION Limits = {};
	Limits.BasicLimitInformation.LimitFlags =
	        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
	if (!hJob.Held() || SetInformationJobObject(hJob.Get(), JobObjectExtendedLimitInformation,
	                                            &Limits, sizeof Limits) == FALSE)
		return nullptr;
	return hJob.Detach();
}

void Explain(Outcome &Result, Ended eEnded, std::string_view What, DWORD dwNumber,
             std::string_view After = {})
{
	Result.eEnded = eEnded;
	Result.Why.Clear();
	static_cast<void>(Result.Why.Append(What));
	AppendNumber(dwNumber, Result.Why);
	static_cast<void>(Result.Why.Append(After));
}

bool Inheritable(HANDLE h, bool bInherit)
{
	return h == nullptr || SetHandleInformation(h, HANDLE_FLAG_INHERIT,
	                                            bInherit ? HANDLE_FLAG_INHERIT : 0) != FALSE;
}

// Starts the child with only its standard handles inherited: with a
// handle list where there is one, else under the lock.  A console buffer
// is the caller's, made inheritable by it, and left so.
bool StartChild(const Launch &How, DWORD dwFlags, WideText &CommandLine, STARTUPINFOW &Startup,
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
		const Lock Held(csCreate);
		const bool bStarted = Inheritable(hFirst, true) && Inheritable(hSecond, true) &&
		                      CreateProcessW(How.szProgram, CommandLine.Data(), nullptr,
		                                     nullptr, TRUE, dwFlags, nullptr,
		                                     How.szDirectory, &Startup, &Process) != FALSE;
		const DWORD dwError = GetLastError();
		static_cast<void>(Inheritable(hSecond, false));
		static_cast<void>(Inheritable(hFirst, false));
		SetLastError(dwError);
		return bStarted;
	}
	// A list of one attribute: 48 bytes on x64, less on x86.
	alignas(void *) BYTE Storage[128];
	SIZE_T cbList = sizeof Storage;
	auto *const List = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(Storage);
	if (cInherit == 0 || pInitializeList(List, 1, 0, &cbList) == FALSE)
		return cInherit == 0 &&
		       CreateProcessW(How.szProgram, CommandLine.Data(), nullptr, nullptr, FALSE,
		                      dwFlags, nullptr, How.szDirectory, &Startup,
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
	                       dwFlags | EXTENDED_STARTUPINFO_PRESENT, nullptr, How.szDirectory,
	                       &Extended.StartupInfo, &Process) != FALSE;
	const DWORD dwError = GetLastError();
	pDeleteList(List);
	SetLastError(dwError);
	return bStarted;
}

} // namespace

void InitializeProcesses(DWORD dwTimeoutMs)
{
	dwRunTimeout = dwTimeoutMs;
	hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
	InitializeCriticalSection(&csCreate);
	pInitializeList = KernelFunction<InitializeListFn>("InitializeProcThreadAttributeList");
	pUpdateList = KernelFunction<UpdateListFn>("UpdateProcThreadAttribute");
	pDeleteList = KernelFunction<DeleteListFn>("DeleteProcThreadAttributeList");
	// Inherited by every child: a crash ends the process at once, with no
	// dialog or debugger that waits for someone to answer.
	SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

DWORD RunTimeout()
{
	return dwRunTimeout;
}

void StopRuns()
{
	SetEvent(hStop);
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

bool RunProgram(const Launch &How, WideText &CommandLine, Outcome &Result)
{
	HandleOwner hErrRead, hErrWrite, hOutRead, hOutWrite, hStderrFile;
	Result.eEnded = Ended::Normally;
	Result.dwExitCode = 0;
	Result.Stderr.Clear();
	Result.Stdout.Clear();
	Result.Why.Clear();

	if (!MakePipe(hOutRead, hOutWrite)) {
		Explain(Result, Ended::NotStarted, "no pipe can be made, error ", GetLastError());
		return false;
	}
	HANDLE hChildStderr = nullptr;
	switch (How.eStderr) {
	case StderrTo::Pipe:
	case StderrTo::BrokenPipe:
		if (!MakePipe(hErrRead, hErrWrite)) {
			Explain(Result, Ended::NotStarted, "no pipe can be made, error ",
			        GetLastError());
			return false;
		}
		if (How.eStderr == StderrTo::BrokenPipe)
			hErrRead.Reset();
		hChildStderr = hErrWrite.Get();
		break;
	case StderrTo::Nul:
	case StderrTo::File: {
		SECURITY_ATTRIBUTES Plain = {sizeof Plain, nullptr, FALSE};
		*hStderrFile.Put() =
		        CreateFileW(How.eStderr == StderrTo::Nul ? L"NUL" : How.szStderrFile,
		                    GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Plain,
		                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (!hStderrFile.Held()) {
			Explain(Result, Ended::NotStarted,
			        "the file for standard error cannot be made, error ",
			        GetLastError());
			return false;
		}
		hChildStderr = hStderrFile.Get();
		break;
	}
	case StderrTo::Absent:
		break;
	case StderrTo::Console:
		hChildStderr = How.hConsole;
		break;
	}

	STARTUPINFOW Startup = {};
	Startup.cb = sizeof Startup;
	Startup.dwFlags = STARTF_USESTDHANDLES;
	Startup.hStdInput = nullptr;
	Startup.hStdOutput = How.bNoStdinStdout ? nullptr : hOutWrite.Get();
	Startup.hStdError = hChildStderr;
	PROCESS_INFORMATION Process = {};
	// Suspended until it is in the job, so that nothing it starts is
	// outside.
	bool bStarted = false;
	DWORD dwError = 0;
	for (int i = 0; i < START_ATTEMPTS && !bStarted; i++) {
		if (i != 0 && dwError != TRANSIENT_START_ERROR)
			break;
		if (i != 0)
			Sleep(100);
		bStarted = StartChild(How, How.dwCreationFlags | CREATE_SUSPENDED, CommandLine,
		                      Startup, Process);
		dwError = bStarted ? 0 : GetLastError();
	}
	if (!bStarted) {
		Explain(Result, Ended::NotStarted, "CreateProcessW failed, error ", dwError);
		return false;
	}
	const HandleOwner hProcess(Process.hProcess);
	const HandleOwner hThread(Process.hThread);
	// A system that nests no jobs refuses a child of a process in a job:
	// then the child alone is ended.
	HandleOwner hJob(MakeJob());
	if (hJob.Held() && AssignProcessToJobObject(hJob.Get(), hProcess.Get()) == FALSE)
		hJob.Reset();
	if (ResumeThread(hThread.Get()) == static_cast<DWORD>(-1)) {
		dwError = GetLastError();
		TerminateProcess(hProcess.Get(), 1);
		Explain(Result, Ended::NotStarted, "ResumeThread failed, error ", dwError);
		return false;
	}
	// Only the child holds the writing ends now: each stream ends when the
	// last process holding it does.
	hErrWrite.Reset();
	hOutWrite.Reset();
	hStderrFile.Reset();

	Reader Out;
	Reader Err;
	Out.hPipe = hOutRead.Get();
	Out.Into = &Result.Stdout;
	Err.hPipe = hErrRead.Get();
	Err.Into = &Result.Stderr;
	for (Reader *Stream : {&Out, &Err}) {
		*Stream->hEvent.Put() = CreateEventW(nullptr, TRUE, FALSE, nullptr);
		Stream->bOpen = Stream->hPipe != nullptr;
		if (dwError == 0)
			dwError = Stream->hEvent.Held() ? Pump(*Stream) : GetLastError();
	}

	const DWORD dwTimeout = How.dwTimeoutMs != 0 ? How.dwTimeoutMs : dwRunTimeout;
	const DWORD dwStart = GetTickCount();
	DWORD dwExited = 0;
	bool bExited = false;
	bool bTimedOut = false;
	bool bLeft = false;
	bool bStopped = false;
	while (dwError == 0 && !Out.bTooMuch && !Err.bTooMuch &&
	       (!bExited || Out.bOpen || Err.bOpen)) {
		HANDLE Waits[4];
		Reader *Streams[4] = {};
		DWORD cWaits = 0;
		if (hStop != nullptr)
			Waits[cWaits++] = hStop;
		if (!bExited)
			Waits[cWaits++] = hProcess.Get();
		for (Reader *Stream : {&Out, &Err})
			if (Stream->bPending) {
				Streams[cWaits] = Stream;
				Waits[cWaits++] = Stream->hEvent.Get();
			}
		const DWORD dwNow = GetTickCount();
		DWORD dwLeft = dwNow - dwStart >= dwTimeout ? 0 : dwTimeout - (dwNow - dwStart);
		if (bExited) {
			const DWORD dwGrace = dwNow - dwExited >= STREAMS_AFTER_EXIT_MS
			                              ? 0
			                              : STREAMS_AFTER_EXIT_MS - (dwNow - dwExited);
			dwLeft = dwGrace < dwLeft ? dwGrace : dwLeft;
		}
		const DWORD dwWait = dwLeft == 0
		                             ? WAIT_TIMEOUT
		                             : WaitForMultipleObjects(cWaits, Waits, FALSE, dwLeft);
		if (dwWait == WAIT_TIMEOUT) {
			// Its streams outlived it: held by what it left running.
			bLeft = bExited && GetTickCount() - dwExited >= STREAMS_AFTER_EXIT_MS;
			bTimedOut = !bLeft;
			break;
		}
		const DWORD iWait = dwWait - WAIT_OBJECT_0;
		if (iWait >= cWaits) {
			dwError = GetLastError();
			break;
		}
		if (Waits[iWait] == hStop) {
			bStopped = true;
			break;
		}
		if (Streams[iWait] != nullptr) {
			dwError = Finish(*Streams[iWait]);
		} else {
			bExited = true;
			dwExited = GetTickCount();
		}
	}

	const bool bNormal =
	        dwError == 0 && !bTimedOut && !bLeft && !bStopped && !Out.bTooMuch && !Err.bTooMuch;
	if (!bNormal) {
		if (hJob.Held())
			TerminateJobObject(hJob.Get(), 1);
		else
			TerminateProcess(hProcess.Get(), 1);
		Abandon(Out);
		Abandon(Err);
		WaitForSingleObject(hProcess.Get(), END_WAIT_MS);
	}
	GetExitCodeProcess(hProcess.Get(), &Result.dwExitCode);
	if (bStopped)
		Explain(Result, Ended::Stopped, "the runs were given up: ", Result.dwExitCode);
	else if (bTimedOut)
		Explain(Result, Ended::TimedOut,
		        bExited ? "it ended, but a process holding its output ran on until the "
		                  "time-out of "
		                : "it did not end within ",
		        dwTimeout / 1000, " s, and was ended");
	else if (bLeft)
		Explain(Result, Ended::LeftBehind,
		        Err.bOpen
		                ? "it ended, but a process that it left running held its standard "
		                  "error open for "
		                : "it ended, but a process that it left running held its standard "
		                  "output open for ",
		        STREAMS_AFTER_EXIT_MS / 1000, " s more, and was ended");
	else if (Out.bTooMuch || Err.bTooMuch)
		Explain(Result, Ended::Failed,
		        Err.bTooMuch ? "it wrote more than this many bytes to standard error: "
		                     : "it wrote more than this many bytes to standard output: ",
		        static_cast<DWORD>(OUTPUT_LIMIT), ", and was ended");
	else if (dwError != 0)
		Explain(Result, Ended::Failed, "its output could not be read, error ", dwError);
	return bNormal;
}
