/*
 * Makes the pipes or the file that take a child's output, and reads the pipes by overlapped reads.
 * After MakePipes, Pump reads a stream until a read is pending, the stream has ended or its limit
 * is passed; once a pending read completes, Finish takes its bytes and pumps on. Abandon ends a
 * read still pending when the stream is given up.
 */
#include "launch/pipes.h"

#include <string_view>

#include "base/text.h"

using namespace std::string_view_literals;

namespace
{

// A pipe whose reading end is ours and overlapped, so that one thread
// reads both streams while it waits for the process with a deadline; the
// writing end, for the child, is as CreatePipe makes it.
bool MakePipe(Launcher &Starts, FileOwner &hRead, FileOwner &hWrite)
{
	WideText Name;
	if (!Name.Append(L"\\\\.\\pipe\\errtext-conformance-"sv))
		return false;
	AppendNumber(GetCurrentProcessId(), Name);
	if (!Name.Append(L'-'))
		return false;
	// Raised atomically, so threads starting runs side by side get different names: process 1234
	// makes errtext-conformance-1234-1, then errtext-conformance-1234-2.
	AppendNumber(static_cast<DWORD>(InterlockedIncrement(&Starts.cPipes)), Name);
	*hRead.Put() = CreateNamedPipeW(
	        Name.Data(),
	        PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
	        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 4096, 0, nullptr);
	if (!hRead.Held())
		return false;
	// Not inheritable, so that a child created meanwhile for another run does not get this end
	// too: the reader sees the pipe break only when its last copy closes.
	SECURITY_ATTRIBUTES Plain = {sizeof Plain, nullptr, FALSE};
	*hWrite.Put() = CreateFileW(Name.Data(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &Plain,
	                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	return hWrite.Held();
}

bool Take(Reader &Stream, DWORD cbRead)
{
	// A chunk that would pass the limit is dropped whole and is no error; bTooMuch stops Pump
	// instead.
	if (Stream.Into->Size() + cbRead > OUTPUT_LIMIT) {
		Stream.bTooMuch = true;
		return true;
	}
	return Stream.Into->Append(Stream.Chunk.data(), cbRead);
}

} // namespace

DWORD MakePipes(Launcher &Starts, const Launch &How, Pipes &Made, std::string_view &What)
{
	What = "no pipe can be made, error ";
	if (!MakePipe(Starts, Made.hOutRead, Made.hOutWrite))
		return GetLastError();
	switch (How.eStderr) {
	case StderrTo::Pipe:
	case StderrTo::BrokenPipe:
		if (!MakePipe(Starts, Made.hErrRead, Made.hErrWrite))
			return GetLastError();
		// With no reader left, the child's writes to standard error fail.
		if (How.eStderr == StderrTo::BrokenPipe)
			Made.hErrRead.Reset();
		Made.hChildStderr = Made.hErrWrite.Get();
		break;
	case StderrTo::Nul:
	case StderrTo::File: {
		SECURITY_ATTRIBUTES Plain = {sizeof Plain, nullptr, FALSE};
		What = "the file for standard error cannot be made, error ";
		*Made.hStderrFile.Put() =
		        CreateFileW(How.eStderr == StderrTo::Nul ? L"NUL" : How.szStderrFile,
		                    GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Plain,
		                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (!Made.hStderrFile.Held())
			return GetLastError();
		Made.hChildStderr = Made.hStderrFile.Get();
		break;
	}
	case StderrTo::Absent:
		break;
	case StderrTo::Console:
		Made.hChildStderr = How.hConsole;
		break;
	}
	return 0;
}

DWORD Pump(Reader &Stream)
{
	while (Stream.bOpen && !Stream.bPending && !Stream.bTooMuch) {
		Stream.Overlapped = {};
		Stream.Overlapped.hEvent = Stream.hEvent.Get();
		DWORD cbRead = 0;
		if (ReadFile(Stream.hPipe, Stream.Chunk.data(),
		             static_cast<DWORD>(Stream.Chunk.size()), nullptr,
		             &Stream.Overlapped) == FALSE) {
			const DWORD dwError = GetLastError();
			// Pending leaves the rest to Finish; a broken pipe means the writing end is closed,
			// the normal end of a stream.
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

DWORD Finish(Reader &Stream)
{
	DWORD cbRead = 0;
	Stream.bPending = false;
	// Does not wait, so the read has to be complete by now; an unfinished one is returned as an
	// error.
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

void Abandon(Reader &Stream)
{
	if (!Stream.bPending)
		return;
	// Cancels only what this thread issued, so the thread that pumped has to abandon.
	CancelIo(Stream.hPipe);
	DWORD cbRead = 0;
	// Waits until the cancelled read is over: before that the system may still write into Chunk
	// and Overlapped.
	GetOverlappedResult(Stream.hPipe, &Stream.Overlapped, &cbRead, TRUE);
	Stream.bPending = false;
}
