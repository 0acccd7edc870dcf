#include "launch/child.h"

#include <array>
#include <span>

#include "base/exports.h"
#include "launch/guard.h"

namespace
{

// How often a start that failed is tried again, for the one error that
// Wine's loader gives now and then under load.
constexpr int START_ATTEMPTS = 5;
constexpr DWORD TRANSIENT_START_ERROR = ERROR_INTERNAL_ERROR;

template <typename Function> Function KernelFunction(LPCSTR szName)
{
	return Exported<Function>(GetModuleHandleW(L"kernel32.dll"), szName);
}

bool Inheritable(HANDLE h, bool bInherit)
{
	return h == nullptr || SetHandleInformation(h, HANDLE_FLAG_INHERIT,
	                                            bInherit ? HANDLE_FLAG_INHERIT : 0) != FALSE;
}

// Before Vista: the handles inheritable while the child is created, and
// no other child created meanwhile.
bool CreateLocked(Launcher &Starts, const Launch &How, DWORD dwFlags, WideText &CommandLine,
                  STARTUPINFOW &Startup, HANDLE hFirst, HANDLE hSecond,
                  PROCESS_INFORMATION &Process)
{
	const Lock Held(Starts.csCreate);
	const bool bStarted = Inheritable(hFirst, true) && Inheritable(hSecond, true) &&
	                      CreateAs(Starts, How.bGuarded, How.szProgram, CommandLine.Data(),
	                               TRUE, dwFlags, How.szDirectory, &Startup, &Process) != FALSE;
	const DWORD dwError = GetLastError();
	static_cast<void>(Inheritable(hSecond, false));
	static_cast<void>(Inheritable(hFirst, false));
	SetLastError(dwError);
	return bStarted;
}

// With the list of the handles it inherits, where the system takes one.
// Listed handles must be inheritable; being ours alone, they can stay so.
bool Create(Launcher &Functions, const Launch &How, DWORD dwFlags, WideText &CommandLine,
            STARTUPINFOW &Startup, HANDLE hFirst, HANDLE hSecond, PROCESS_INFORMATION &Process)
{
	if (Functions.pInitializeList == nullptr || Functions.pUpdateList == nullptr ||
	    Functions.pDeleteList == nullptr)
		return CreateLocked(Functions, How, dwFlags, CommandLine, Startup, hFirst, hSecond,
		                    Process);
	std::array<HANDLE, 2> Inherit{};
	const std::span<HANDLE> Listed(Inherit);
	std::size_t cInherit = 0;
	for (const HANDLE h : {Startup.hStdOutput, Startup.hStdError})
		if (h != nullptr && (cInherit == 0 || Inherit[0] != h))
			Listed[cInherit++] = h;
	// A list of one attribute: 48 bytes on x64, less on x86.
	alignas(void *) std::array<BYTE, 128> Storage{};
	SIZE_T cbList = Storage.size();
	auto *const List = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(Storage.data());
	if (cInherit == 0 || Functions.pInitializeList(List, 1, 0, &cbList) == FALSE)
		return cInherit == 0 &&
		       CreateAs(Functions, How.bGuarded, How.szProgram, CommandLine.Data(), FALSE,
		                dwFlags, How.szDirectory, &Startup, &Process) != FALSE;
	STARTUPINFOEXW Extended = {};
	Extended.StartupInfo = Startup;
	Extended.StartupInfo.cb = sizeof Extended;
	Extended.lpAttributeList = List;
	const bool bStarted =
	        Functions.pUpdateList(List, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, Inherit.data(),
	                              cInherit * sizeof(HANDLE), nullptr, nullptr) != FALSE &&
	        Inheritable(hFirst, true) && Inheritable(hSecond, true) &&
	        CreateAs(Functions, How.bGuarded, How.szProgram, CommandLine.Data(), TRUE,
	                 dwFlags | EXTENDED_STARTUPINFO_PRESENT, How.szDirectory,
	                 &Extended.StartupInfo, &Process) != FALSE;
	const DWORD dwError = GetLastError();
	Functions.pDeleteList(List);
	SetLastError(dwError);
	return bStarted;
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

} // namespace

DWORD JoinOwnJob()
{
	HandleOwner hJob(MakeJob());
	if (!hJob.Held())
		return GetLastError();
	if (AssignProcessToJobObject(hJob.Get(), GetCurrentProcess()) == FALSE)
		return GetLastError();
	// Never closed: its last handle ends every process in it, this one
	// too, so it stays open until this process ends, however it ends.
	static_cast<void>(hJob.Detach());
	return 0;
}

Launcher::Launcher(DWORD dwTimeout)
    : dwTimeoutMs(dwTimeout), hStop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      pInitializeList(KernelFunction<InitializeListFn>("InitializeProcThreadAttributeList")),
      pUpdateList(KernelFunction<UpdateListFn>("UpdateProcThreadAttribute")),
      pDeleteList(KernelFunction<DeleteListFn>("DeleteProcThreadAttributeList"))
{
	InitializeCriticalSection(&csCreate);
	// Inherited by every child: a crash ends the process at once, with no
	// dialog or debugger that waits for someone to answer.
	SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

Launcher::~Launcher()
{
	DeleteCriticalSection(&csCreate);
}

DWORD StartChild(Launcher &Starts, const Launch &How, WideText &CommandLine, STARTUPINFOW &Startup,
                 Child &Started)
{
	// A console buffer is the caller's, made inheritable by it, and left so.
	const HANDLE hFirst = Startup.hStdOutput;
	const HANDLE hSecond = How.eStderr == StderrTo::Console ? nullptr : Startup.hStdError;
	// Suspended until it is in the job, so that nothing it starts is
	// outside.
	const DWORD dwFlags = How.dwCreationFlags | CREATE_SUSPENDED;
	PROCESS_INFORMATION Process = {};
	DWORD dwError = 0;
	for (int i = 0; i < START_ATTEMPTS; i++) {
		if (i != 0)
			Sleep(100);
		const bool bStarted = Create(Starts, How, dwFlags, CommandLine, Startup, hFirst,
		                             hSecond, Process);
		dwError = bStarted ? 0 : GetLastError();
		if (dwError != TRANSIENT_START_ERROR)
			break;
	}
	if (dwError != 0)
		return dwError;
	Started.hProcess.Reset(Process.hProcess);
	const HandleOwner hThread(Process.hThread);
	// A system that nests no jobs refuses a child of a process in a job:
	// then the child alone is ended.
	Started.hJob.Reset(MakeJob());
	if (Started.hJob.Held() &&
	    AssignProcessToJobObject(Started.hJob.Get(), Started.hProcess.Get()) == FALSE)
		Started.hJob.Reset();
	if (ResumeThread(hThread.Get()) == static_cast<DWORD>(-1)) {
		dwError = GetLastError();
		EndChild(Started);
		return dwError;
	}
	return 0;
}

void EndChild(const Child &Started)
{
	if (Started.hJob.Held())
		TerminateJobObject(Started.hJob.Get(), 1);
	else
		TerminateProcess(Started.hProcess.Get(), 1);
}
