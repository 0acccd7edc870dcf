// Every code of the range, or a sample, run by several workers at once.
#include <array>
#include <span>

#include "checks.h"
#include "handles.h"
#include "report.h"
#include "runs.h"

namespace
{

constexpr DWORD SAMPLE_STEP = 50;
// WaitForMultipleObjects takes no more than 64 handles.
constexpr LONG MAX_WORKERS = 64;

// Shared by all workers without a lock: once they start, only iNext changes, and that by
// interlocked steps.
struct CodeRun {
	const Setup *Run = nullptr;
	LONG cCodes = 0;
	std::span<const DWORD> Codes;
	LONG iNext = 0;
};

DWORD WINAPI CodeWorker(LPVOID pContext)
{
	auto *const Work = static_cast<CodeRun *>(pContext);
	const Setup &Run = *Work->Run;
	Outcome Result;
	Bytes Want;
	// The increment returns the new value, so the first caller gets 1 - 1 = 0, and no two workers
	// get the same index.
	for (LONG i = InterlockedIncrement(&Work->iNext) - 1; i < Work->cCodes && !GivenUp();
	     i = InterlockedIncrement(&Work->iNext) - 1) {
		const DWORD dwCode = Work->Codes[static_cast<std::size_t>(i)];
		WideText Code;
		AppendNumber(dwCode, Code);
		const std::array<LPCWSTR, 1> Args = {Code.Data()};
		if (LookUp(Run.oracle, dwCode, Want) &&
		    ::Run(Args, InWork(Run, Run.options.Errtext.Data()), Result, L"codes",
		          Code.View()))
			CheckRun(Result, 0, &Want, true, L"codes", Code.View());
	}
	return 0;
}

} // namespace

void CheckCodes(const Setup &Run)
{
	Buffer<DWORD> Codes;
	Bytes Text;
	// The end is tested before the step: with dwLast at 0xFFFFFFFF, a condition of dwCode <=
	// dwLast would never turn false.
	for (DWORD dwCode = Run.options.dwFirst;; dwCode++) {
		if (Run.options.bEveryCode || InNetworkRange(dwCode) || dwCode % SAMPLE_STEP == 0 ||
		    (Run.oracle.Text(dwCode, Text) == 0 && Text.Size() != 0))
			static_cast<void>(Codes.Append(dwCode));
		if (dwCode == Run.options.dwLast)
			break;
	}
	CodeRun Work;
	Work.Run = &Run;
	Work.cCodes = static_cast<LONG>(Codes.Size());
	Work.Codes = std::span<const DWORD>(Codes.Data(), Codes.Size());
	std::array<HandleOwner, MAX_WORKERS> Threads;
	std::array<HANDLE, MAX_WORKERS> Handles{};
	const std::span<HANDLE> Waits(Handles);
	DWORD cThreads = 0;
	for (HandleOwner &Thread :
	     std::span(Threads).first(static_cast<std::size_t>(Run.options.cWorkers))) {
		Thread.Reset(CreateThread(nullptr, 0, CodeWorker, &Work, 0, nullptr));
		// Threads already started share the whole list, so fewer of them still cover every code.
		if (!Thread.Held())
			break;
		Waits[cThreads++] = Thread.Get();
	}
	// With no thread at all, the caller does the work itself. Otherwise it must wait for all,
	// since Work and Codes live on its stack.
	if (cThreads == 0)
		CodeWorker(&Work);
	else
		WaitForMultipleObjects(cThreads, Handles.data(), TRUE, INFINITE);
}
