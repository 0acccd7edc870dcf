// Every code of the range, or a sample, run by several workers at once.
#include "checks.h"
#include "handles.h"
#include "report.h"
#include "runs.h"

namespace
{

constexpr DWORD SAMPLE_STEP = 50;
constexpr LONG MAX_WORKERS = 64;

struct CodeRun {
	const Setup *Run = nullptr;
	LONG cCodes = 0;
	const DWORD *Codes = nullptr;
	LONG iNext = 0;
};

DWORD WINAPI CodeWorker(LPVOID pContext)
{
	auto *const Work = static_cast<CodeRun *>(pContext);
	const Setup &Run = *Work->Run;
	Outcome Result;
	Bytes Want;
	for (LONG i = InterlockedIncrement(&Work->iNext) - 1; i < Work->cCodes && !GivenUp();
	     i = InterlockedIncrement(&Work->iNext) - 1) {
		const DWORD dwCode = Work->Codes[i];
		WideText Code;
		AppendNumber(dwCode, Code);
		const LPCWSTR Args[] = {Code.Data()};
		if (LookUp(Run.oracle, dwCode, Want) &&
		    ::Run(1, Args, InWork(Run, Run.options.Errtext.Data()), Result, L"codes",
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
	Work.Codes = Codes.Data();
	HandleOwner Threads[MAX_WORKERS];
	HANDLE Waits[MAX_WORKERS];
	DWORD cThreads = 0;
	for (; cThreads < static_cast<DWORD>(Run.options.cWorkers); cThreads++) {
		Threads[cThreads].Reset(CreateThread(nullptr, 0, CodeWorker, &Work, 0, nullptr));
		if (!Threads[cThreads].Held())
			break;
		Waits[cThreads] = Threads[cThreads].Get();
	}
	if (cThreads == 0)
		CodeWorker(&Work);
	else
		WaitForMultipleObjects(cThreads, Waits, TRUE, INFINITE);
}
