#include "launch/run.h"

#include <array>
#include <span>
#include <string_view>

#include "base/files.h"
#include "base/handles.h"
#include "base/text.h"
#include "launch/child.h"
#include "launch/pipes.h"

using namespace std::string_view_literals;

namespace
{

// How long a process that was ended may take to go, and how long the
// streams may stay open after the program ended: only a process that it
// started and left running holds them longer.
constexpr DWORD END_WAIT_MS = 5000;
constexpr DWORD STREAMS_AFTER_EXIT_MS = 5000;
// How often a file that standard error goes to is measured: a program
// that writes without end would fill the disk before its time-out.
constexpr DWORD FILE_CHECK_MS = 100;

void Explain(Outcome &Result, Ended eEnded, std::string_view What, DWORD dwNumber,
             std::string_view After = {})
{
	Result.eEnded = eEnded;
	Result.Why.Clear();
	Result.Why.Append(What);
	AppendNumber(dwNumber, Result.Why);
	Result.Why.Append(After);
}

// How the wait for a run ended.
struct Waited {
	DWORD dwError = 0;
	bool bExited = false;
	bool bTimedOut = false;
	bool bLeft = false;
	bool bStopped = false;
	bool bFileTooMuch = false;
};

bool TooLong(HANDLE hFile)
{
	LARGE_INTEGER Size = {};
	return GetFileSizeEx(hFile, &Size) != FALSE &&
	       static_cast<ULONGLONG>(Size.QuadPart) > OUTPUT_LIMIT;
}

// What a run waits on, and the stream each handle is the event of.
struct WaitList {
	std::array<HANDLE, 4> Handles{};
	std::array<Reader *, 4> Readers{};
	DWORD cWaits = 0;
	void Add(HANDLE h, Reader *Stream)
	{
		const std::span<HANDLE> IntoHandles(Handles);
		const std::span<Reader *> IntoReaders(Readers);
		IntoHandles[cWaits] = h;
		IntoReaders[cWaits++] = Stream;
	}
};

DWORD Shorter(DWORD dwFirst, DWORD dwSecond)
{
	return dwFirst < dwSecond ? dwFirst : dwSecond;
}

DWORD Remaining(DWORD dwSince, DWORD dwLimit)
{
	const DWORD dwElapsed = GetTickCount() - dwSince;
	return dwElapsed >= dwLimit ? 0 : dwLimit - dwElapsed;
}

// The stop, the process while it runs, and the streams' reads that wait.
WaitList WaitsOf(HANDLE hStop, HANDLE hProcess, Reader &Out, Reader &Err)
{
	WaitList List;
	if (hStop != nullptr)
		List.Add(hStop, nullptr);
	if (hProcess != nullptr)
		List.Add(hProcess, nullptr);
	for (Reader *Stream : {&Out, &Err})
		if (Stream->bPending)
			List.Add(Stream->hEvent.Get(), Stream);
	return List;
}

// After the program ended, its streams have a little longer to end.
DWORD TimeLeft(DWORD dwStart, DWORD dwTimeout, bool bExited, DWORD dwExited)
{
	const DWORD dwLeft = Remaining(dwStart, dwTimeout);
	return bExited ? Shorter(dwLeft, Remaining(dwExited, STREAMS_AFTER_EXIT_MS)) : dwLeft;
}

// Reads both streams until the child has ended and its streams with it,
// the runs are given up, or the time-out; measures the file that standard
// error goes to, if it goes to one, as it grows.
Waited Collect(HANDLE hStop, HANDLE hProcess, Reader &Out, Reader &Err, HANDLE hFile,
               DWORD dwTimeout)
{
	const DWORD dwStart = GetTickCount();
	DWORD dwExited = 0;
	Waited How;
	while (How.dwError == 0 && !Out.bTooMuch && !Err.bTooMuch &&
	       (!How.bExited || Out.bOpen || Err.bOpen)) {
		const WaitList List = WaitsOf(hStop, How.bExited ? nullptr : hProcess, Out, Err);
		const std::span<const HANDLE> Waits(List.Handles);
		const std::span<Reader *const> Waiting(List.Readers);
		const DWORD cWaits = List.cWaits;
		const DWORD dwLeft = TimeLeft(dwStart, dwTimeout, How.bExited, dwExited);
		const DWORD dwSlice = hFile != nullptr ? Shorter(dwLeft, FILE_CHECK_MS) : dwLeft;
		const DWORD dwWait = dwSlice == 0
		                             ? WAIT_TIMEOUT
		                             : WaitForMultipleObjects(cWaits, List.Handles.data(),
		                                                      FALSE, dwSlice);
		if (dwWait == WAIT_TIMEOUT && dwSlice < dwLeft) {
			How.bFileTooMuch = TooLong(hFile);
			if (How.bFileTooMuch)
				break;
			continue;
		}
		if (dwWait == WAIT_TIMEOUT) {
			// Its streams outlived it: held by what it left running.
			How.bLeft = How.bExited && Remaining(dwExited, STREAMS_AFTER_EXIT_MS) == 0;
			How.bTimedOut = !How.bLeft;
			break;
		}
		const DWORD iWait = dwWait - WAIT_OBJECT_0;
		if (iWait >= cWaits) {
			How.dwError = GetLastError();
		} else if (Waits[iWait] == hStop) {
			How.bStopped = true;
		} else if (Waiting[iWait] != nullptr) {
			How.dwError = Finish(*Waiting[iWait]);
			continue;
		} else {
			How.bExited = true;
			dwExited = GetTickCount();
			continue;
		}
		break;
	}
	return How;
}

// How the run ended, and why, from what the wait saw: into the outcome.
void Conclude(const Waited &How, const Reader &Out, const Reader &Err, DWORD dwTimeout,
              Outcome &Result)
{
	if (How.bStopped) {
		Result.eEnded = Ended::Stopped;
		Result.Why.Append("the runs were given up"sv);
	} else if (How.bTimedOut) {
		Explain(Result, Ended::TimedOut,
		        How.bExited ? "it ended, but a process holding its output ran on until the "
		                      "time-out of "
		                    : "it did not end within ",
		        dwTimeout / 1000, " s, and was ended");
	} else if (How.bLeft) {
		Explain(Result, Ended::LeftBehind,
		        Err.bOpen
		                ? "it ended, but a process that it left running held its standard "
		                  "error open for "
		                : "it ended, but a process that it left running held its standard "
		                  "output open for ",
		        STREAMS_AFTER_EXIT_MS / 1000, " s more, and was ended");
	} else if (Out.bTooMuch || Err.bTooMuch || How.bFileTooMuch) {
		Explain(Result, Ended::Failed,
		        Err.bTooMuch || How.bFileTooMuch
		                ? "it wrote more than this many bytes to standard error: "
		                : "it wrote more than this many bytes to standard output: ",
		        static_cast<DWORD>(OUTPUT_LIMIT), ", and was ended");
	} else if (How.dwError != 0) {
		Explain(Result, Ended::Failed, "its output could not be read, error ", How.dwError);
	}
}

} // namespace

void StopRuns(Launcher &Starts)
{
	SetEvent(Starts.hStop.Get());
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

bool StartAndWait(Launcher &Starts, const Launch &How, WideText &CommandLine, Outcome &Result)
{
	Result.eEnded = Ended::Normally;
	Result.dwExitCode = 0;
	Result.Stderr.Clear();
	Result.Stdout.Clear();
	Result.Why.Clear();

	Pipes Made;
	std::string_view What;
	DWORD dwError = MakePipes(Starts, How, Made, What);
	if (dwError != 0) {
		Explain(Result, Ended::NotStarted, What, dwError);
		return false;
	}
	STARTUPINFOW Startup = {};
	Startup.cb = sizeof Startup;
	Startup.dwFlags = STARTF_USESTDHANDLES;
	Startup.hStdInput = nullptr;
	Startup.hStdOutput = How.bNoStdinStdout ? nullptr : Made.hOutWrite.Get();
	Startup.hStdError = Made.hChildStderr;
	// A file for standard error is measured through a handle of our own,
	// which the child's is not.
	FileOwner hMeasured;
	if (How.eStderr == StderrTo::File)
		hMeasured.Reset(CreateFileW(How.szStderrFile, FILE_READ_ATTRIBUTES,
		                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
		                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
		                            nullptr));
	Child Started;
	dwError = StartChild(Starts, How, CommandLine, Startup, Started);
	if (dwError != 0) {
		Explain(Result, Ended::NotStarted, "it could not be started, error ", dwError);
		return false;
	}
	// Only the child holds the writing ends now: each stream ends when the
	// last process holding it does.
	Made.hErrWrite.Reset();
	Made.hOutWrite.Reset();
	Made.hStderrFile.Reset();

	Reader Out;
	Reader Err;
	Out.hPipe = Made.hOutRead.Get();
	Out.bOpen = Made.hOutRead.Held();
	Out.Into = &Result.Stdout;
	// None where standard error is no pipe, or one without a reader.
	Err.hPipe = Made.hErrRead.Get();
	Err.bOpen = Made.hErrRead.Held();
	Err.Into = &Result.Stderr;
	for (Reader *Stream : {&Out, &Err}) {
		*Stream->hEvent.Put() = CreateEventW(nullptr, TRUE, FALSE, nullptr);
		if (dwError == 0)
			dwError = Stream->hEvent.Held() ? Pump(*Stream) : GetLastError();
	}
	const DWORD dwTimeout = How.dwTimeoutMs != 0 ? How.dwTimeoutMs : Starts.dwTimeoutMs;
	Waited Wait;
	if (dwError == 0)
		Wait = Collect(Starts.hStop.Get(), Started.hProcess.Get(), Out, Err,
		               hMeasured.Held() ? hMeasured.Get() : nullptr, dwTimeout);
	else
		Wait.dwError = dwError;
	Conclude(Wait, Out, Err, dwTimeout, Result);
	const bool bNormal = Result.eEnded == Ended::Normally;
	if (!bNormal) {
		EndChild(Started);
		Abandon(Out);
		Abandon(Err);
		WaitForSingleObject(Started.hProcess.Get(), END_WAIT_MS);
	}
	GetExitCodeProcess(Started.hProcess.Get(), &Result.dwExitCode);
	return bNormal;
}

bool StartSelfAndWait(Launcher &Starts, std::span<const LPCWSTR> Args, Launch How, Outcome &Result)
{
	WideText Self;
	WideText CommandLine;
	bool bOk = OwnPath(Self) && AppendArgument(CommandLine, Self.Data());
	for (const LPCWSTR szArgument : Args)
		bOk = bOk && AppendArgument(CommandLine, szArgument);
	if (!bOk) {
		Result.eEnded = Ended::NotStarted;
		Result.Why.Clear();
		Result.Why.Append("this program's path or command line is too long"sv);
		return false;
	}
	How.szProgram = Self.Data();
	return StartAndWait(Starts, How, CommandLine, Result);
}
