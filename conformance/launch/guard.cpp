#include "launch/guard.h"

#include <tlhelp32.h>

#include <array>
#include <span>
#include <string_view>

#include "base/exports.h"
#include "base/handles.h"
#include "base/report.h"
#include "base/text.h"
#include "launch/child.h"
#include "launch/run.h"

using namespace std::string_view_literals;

namespace
{

// advapi32's functions, found at run time: the program imports from
// KERNEL32 and msvcrt alone, as errtext does.
using OpenTokenFn = BOOL(WINAPI *)(HANDLE, DWORD, PHANDLE);
using TokenInformationFn = BOOL(WINAPI *)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
using RestrictFn = BOOL(WINAPI *)(HANDLE, DWORD, DWORD, PSID_AND_ATTRIBUTES, DWORD,
                                  PLUID_AND_ATTRIBUTES, DWORD, PSID_AND_ATTRIBUTES, PHANDLE);
using SidTextFn = BOOL(WINAPI *)(PSID, LPWSTR *);
using DescriptorFn = BOOL(WINAPI *)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR *, PULONG);
using SetSecurityFn = BOOL(WINAPI *)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
using CreateAsUserFn = BOOL(WINAPI *)(HANDLE, LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES,
                                      LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
                                      LPSTARTUPINFOW, LPPROCESS_INFORMATION);

// Everyone may wait for this process and ask its name and exit status
// (SYNCHRONIZE, PROCESS_QUERY_LIMITED_INFORMATION), and wait for its
// threads and ask their state (THREAD_QUERY_LIMITED_INFORMATION).  The
// owner would be given READ_CONTROL and WRITE_DAC besides: OWNER RIGHTS
// (S-1-3-4, written as a SID, which XP reads too) keeps it to reading
// this where the system honours it (Vista on).  Neither Wine nor XP does,
// so where the token has a group that may own an object, that group owns
// this process, and the runs hold it for deny only.
constexpr std::wstring_view PROCESS_DACL = L"D:P(A;;0x101000;;;WD)(A;;0x20000;;;S-1-3-4)";
constexpr std::wstring_view THREAD_DACL = L"D:P(A;;0x100800;;;WD)(A;;0x20000;;;S-1-3-4)";
constexpr DWORD SDDL_REVISION = 1;

// What a run may not open this process or its threads for: to change who
// may, end them, write into it, copy its handles (its standard output
// among them), start or steer a thread in it, or stop them.  The probe
// tries each alone.
struct Right {
	DWORD dwAccess;
	std::string_view Name;
};
constexpr std::array<Right, 7> PROCESS_RIGHTS = {{
        {WRITE_DAC, "WRITE_DAC"},
        {WRITE_OWNER, "WRITE_OWNER"},
        {PROCESS_TERMINATE, "PROCESS_TERMINATE"},
        {PROCESS_VM_WRITE, "PROCESS_VM_WRITE"},
        {PROCESS_DUP_HANDLE, "PROCESS_DUP_HANDLE"},
        {PROCESS_CREATE_THREAD, "PROCESS_CREATE_THREAD"},
        {PROCESS_SUSPEND_RESUME, "PROCESS_SUSPEND_RESUME"},
}};
constexpr std::array<Right, 5> THREAD_RIGHTS = {{
        {WRITE_DAC, "WRITE_DAC"},
        {WRITE_OWNER, "WRITE_OWNER"},
        {THREAD_TERMINATE, "THREAD_TERMINATE"},
        {THREAD_SUSPEND_RESUME, "THREAD_SUSPEND_RESUME"},
        {THREAD_SET_CONTEXT, "THREAD_SET_CONTEXT"},
}};

// The probe's status when a right was granted, and when it could not
// find the process or its threads at all.
constexpr int PROBE_GRANTED = 1;
constexpr int PROBE_LOST = 2;

// Loaded once, and kept: no function-local static, whose guarded start
// would link the C++ runtime.
template <typename Function> Function Advapi(LPCSTR szName)
{
	HMODULE hAdvapi = GetModuleHandleW(L"advapi32.dll");
	if (hAdvapi == nullptr)
		hAdvapi = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
	return Exported<Function>(hAdvapi, szName);
}

// The groups of the token that may own an object, and the first of them
// that is enabled, which is to own this process: null where there is
// none, as for a user who is no administrator on Windows, whose processes
// the user owns.
DWORD OwningGroups(HANDLE hToken, Bytes &Data, Buffer<SID_AND_ATTRIBUTES> &Owning, PSID &pOwner)
{
	const auto TokenInformation = Advapi<TokenInformationFn>("GetTokenInformation");
	if (TokenInformation == nullptr)
		return ERROR_PROC_NOT_FOUND;
	DWORD cbGroups = 0;
	TokenInformation(hToken, TokenGroups, nullptr, 0, &cbGroups);
	if (cbGroups == 0)
		return GetLastError();
	if (!Data.AppendZeros(cbGroups))
		return ERROR_NOT_ENOUGH_MEMORY;
	if (TokenInformation(hToken, TokenGroups, Data.Data(), cbGroups, &cbGroups) == FALSE)
		return GetLastError();
	const auto *const pGroups = reinterpret_cast<const TOKEN_GROUPS *>(Data.Data());
	pOwner = nullptr;
	for (const SID_AND_ATTRIBUTES &Group : std::span(pGroups->Groups, pGroups->GroupCount)) {
		if ((Group.Attributes & SE_GROUP_OWNER) == 0)
			continue;
		if (pOwner == nullptr && (Group.Attributes & SE_GROUP_ENABLED) != 0 &&
		    (Group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0)
			pOwner = Group.Sid;
		Owning.Append(SID_AND_ATTRIBUTES{Group.Sid, 0});
	}
	return Owning.Whole() ? 0 : ERROR_NOT_ENOUGH_MEMORY;
}

// The descriptor of the DACL, owned by the SID where there is one.
DWORD Descriptor(LPCWSTR szOwner, std::wstring_view Dacl, LocalOwner<void> &Into)
{
	const auto ToDescriptor =
	        Advapi<DescriptorFn>("ConvertStringSecurityDescriptorToSecurityDescriptorW");
	WideText Text;
	if (szOwner != nullptr) {
		Text.Append(L"O:"sv);
		Text.Append(std::wstring_view(szOwner));
	}
	Text.Append(Dacl);
	if (!Text.Whole())
		return ERROR_NOT_ENOUGH_MEMORY;
	if (ToDescriptor == nullptr ||
	    ToDescriptor(Text.Data(), SDDL_REVISION, Into.Put(), nullptr) == FALSE)
		return ToDescriptor == nullptr ? ERROR_PROC_NOT_FOUND : GetLastError();
	return 0;
}

// Every thread of this process that is there, as the system or Wine
// started it; failures are left to the probe to find.
void GuardThreads(SetSecurityFn SetSecurity, SECURITY_INFORMATION Info,
                  PSECURITY_DESCRIPTOR pThread)
{
	const FileOwner hThreads(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
	THREADENTRY32 Entry = {};
	Entry.dwSize = sizeof Entry;
	for (BOOL bMore = Thread32First(hThreads.Get(), &Entry); bMore != FALSE;
	     bMore = Thread32Next(hThreads.Get(), &Entry)) {
		if (Entry.th32OwnerProcessID != GetCurrentProcessId())
			continue;
		if (Entry.th32ThreadID == GetCurrentThreadId()) {
			SetSecurity(GetCurrentThread(), Info, pThread);
			continue;
		}
		const HandleOwner hThread(
		        OpenThread(WRITE_DAC | WRITE_OWNER, FALSE, Entry.th32ThreadID));
		if (hThread.Held())
			SetSecurity(hThread.Get(), Info, pThread);
	}
}

// The runs' token, and the group that is to own this process, in the
// token's groups; 0, or the error.
DWORD RunsToken(HandleOwner &hRuns, Bytes &Groups, PSID &pOwner)
{
	const auto OpenToken = Advapi<OpenTokenFn>("OpenProcessToken");
	const auto Restrict = Advapi<RestrictFn>("CreateRestrictedToken");
	if (OpenToken == nullptr || Restrict == nullptr)
		return ERROR_PROC_NOT_FOUND;
	HandleOwner hOwn;
	if (OpenToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_QUERY,
	              hOwn.Put()) == FALSE)
		return GetLastError();
	Buffer<SID_AND_ATTRIBUTES> Owning;
	const DWORD dwError = OwningGroups(hOwn.Get(), Groups, Owning, pOwner);
	if (dwError != 0)
		return dwError;
	if (Restrict(hOwn.Get(), DISABLE_MAX_PRIVILEGE, static_cast<DWORD>(Owning.Size()),
	             Owning.Size() != 0 ? Owning.Data() : nullptr, 0, nullptr, 0, nullptr,
	             hRuns.Put()) == FALSE)
		return GetLastError();
	return 0;
}

// Guards this process and its threads, and makes the runs' token unless
// this process has it; 0, or the error.
DWORD SetGuard(Launcher &Starts, bool bAsRuns, HandleOwner &hRuns)
{
	const auto SidText = Advapi<SidTextFn>("ConvertSidToStringSidW");
	const auto SetSecurity = Advapi<SetSecurityFn>("SetKernelObjectSecurity");
	if (SidText == nullptr || SetSecurity == nullptr)
		return ERROR_PROC_NOT_FOUND;
	Bytes Groups;
	PSID pOwner = nullptr;
	DWORD dwError = bAsRuns ? 0 : RunsToken(hRuns, Groups, pOwner);
	if (dwError != 0)
		return dwError;
	LocalOwner<WCHAR> szOwner;
	if (pOwner != nullptr && SidText(pOwner, szOwner.Put()) == FALSE)
		return GetLastError();
	LocalOwner<void> Process;
	LocalOwner<void> Thread;
	dwError = Descriptor(szOwner.Get(), PROCESS_DACL, Process);
	if (dwError == 0)
		dwError = Descriptor(szOwner.Get(), THREAD_DACL, Thread);
	if (dwError != 0)
		return dwError;
	// Without an owning group of its own, this process keeps the owner
	// it was given: with the runs' token, its starter's.
	const SECURITY_INFORMATION Info =
	        DACL_SECURITY_INFORMATION | (pOwner != nullptr ? OWNER_SECURITY_INFORMATION : 0);
	if (SetSecurity(GetCurrentProcess(), Info, Process.Get()) == FALSE)
		return GetLastError();
	GuardThreads(SetSecurity, Info, Thread.Get());
	Starts.ProcessGuard = {sizeof Starts.ProcessGuard, Process.Get(), FALSE};
	Starts.ThreadGuard = {sizeof Starts.ThreadGuard, Thread.Get(), FALSE};
	Starts.ProcessDescriptor.Reset(Process.Detach());
	Starts.ThreadDescriptor.Reset(Thread.Detach());
	return 0;
}

void AppendNames(std::span<const Right> Rights, DWORD dwChosen, Bytes &Into)
{
	bool bFirst = true;
	for (std::size_t i = 0; i < Rights.size(); i++) {
		if ((dwChosen & (1U << i)) == 0)
			continue;
		if (!bFirst)
			Into.Append(", "sv);
		Into.Append(Rights[i].Name);
		bFirst = false;
	}
}

constexpr DWORD Every(std::size_t cRights)
{
	return (1U << cRights) - 1;
}

// Which of the rights the process or thread of that id is opened for,
// each alone, as bits in the order of the list.
DWORD Granted(std::span<const Right> Rights, HANDLE(WINAPI *Open)(DWORD, BOOL, DWORD), DWORD dwId)
{
	DWORD dwGranted = 0;
	for (std::size_t i = 0; i < Rights.size(); i++) {
		const HandleOwner hOpened(Open(Rights[i].dwAccess, FALSE, dwId));
		if (hOpened.Held())
			dwGranted |= 1U << i;
	}
	return dwGranted;
}

// Starts this program as a run is started, to try the rights on this
// process; true when none was granted.
bool Probe(Launcher &Starts, Bytes &Found)
{
	WideText Id;
	AppendNumber(GetCurrentProcessId(), Id);
	const std::array<LPCWSTR, 2> Args = {PROBE_OPTION.data(), Id.Data()};
	Outcome Result;
	if (!StartSelfAndWait(Starts, Args, Launch{}, Result)) {
		Found.Append(
		        "its probe, a start of this program as a run, did not end normally: "sv);
		Found.Append(Result.Why.View());
		return false;
	}
	if (Result.dwExitCode == 0 && Result.Stdout.Size() == 0) {
		Found.Append("a process with their token could not open this one for "sv);
		AppendNames(PROCESS_RIGHTS, Every(PROCESS_RIGHTS.size()), Found);
		Found.Append(", nor its threads for "sv);
		AppendNames(THREAD_RIGHTS, Every(THREAD_RIGHTS.size()), Found);
		return true;
	}
	Found.Append("a process with their token "sv);
	if (Result.Stdout.Size() != 0) {
		Found.Append(Result.Stdout.View());
	} else {
		Found.Append("ended with status "sv);
		AppendStatus(Result.dwExitCode, Found);
	}
	return false;
}

int Say(const Bytes &Found, int iStatus)
{
	DWORD cbWritten = 0;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), Found.Data(), static_cast<DWORD>(Found.Size()),
	          &cbWritten, nullptr);
	return iStatus;
}

} // namespace

int ProbeChecker(std::span<wchar_t *const> Args)
{
	if (Args.size() != 3)
		return PROBE_LOST;
	const auto dwChecker = static_cast<DWORD>(_wtoi(Args[2]));
	Bytes Found;
	// What everyone may: a process that this one cannot even wait for is
	// not the checker, or gone, and proves nothing.
	const HandleOwner hChecker(OpenProcess(SYNCHRONIZE, FALSE, dwChecker));
	if (!hChecker.Held()) {
		Found.Append("could not open it even to wait for it, error "sv);
		AppendNumber(GetLastError(), Found);
		return Say(Found, PROBE_LOST);
	}
	const DWORD dwProcess = Granted(PROCESS_RIGHTS, OpenProcess, dwChecker);
	DWORD dwThreads = 0;
	DWORD cThreads = 0;
	const FileOwner hThreads(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
	THREADENTRY32 Entry = {};
	Entry.dwSize = sizeof Entry;
	for (BOOL bMore = Thread32First(hThreads.Get(), &Entry); bMore != FALSE;
	     bMore = Thread32Next(hThreads.Get(), &Entry)) {
		if (Entry.th32OwnerProcessID != dwChecker)
			continue;
		const HandleOwner hThread(OpenThread(SYNCHRONIZE, FALSE, Entry.th32ThreadID));
		if (hThread.Held())
			cThreads++;
		dwThreads |= Granted(THREAD_RIGHTS, OpenThread, Entry.th32ThreadID);
	}
	if (cThreads == 0) {
		Found.Append("found no thread of it to wait for"sv);
		return Say(Found, PROBE_LOST);
	}
	if ((dwProcess | dwThreads) == 0)
		return 0;
	Found.Append("was granted "sv);
	AppendNames(PROCESS_RIGHTS, dwProcess, Found);
	if (dwProcess != 0)
		Found.Append(" on this process"sv);
	if (dwProcess != 0 && dwThreads != 0)
		Found.Append(", and "sv);
	AppendNames(THREAD_RIGHTS, dwThreads, Found);
	if (dwThreads != 0)
		Found.Append(" on a thread of it"sv);
	return Say(Found, PROBE_GRANTED);
}

bool GuardFromRuns(Launcher &Starts, bool bAsRuns, Bytes &Found)
{
	HandleOwner hRuns;
	const DWORD dwError = SetGuard(Starts, bAsRuns, hRuns);
	if (dwError != 0) {
		Found.Append("the guard could not be set, error "sv);
		AppendNumber(dwError, Found);
		return false;
	}
	// Kept open for every start.
	Starts.hToken.Reset(hRuns.Detach());
	Starts.bGuarded = Probe(Starts, Found);
	return Starts.bGuarded;
}

void NoteGuard(Report &Out, std::wstring_view Case, bool bGuarded, const Bytes &Found)
{
	Out.PrintLine("note", bGuarded ? L"guarded from its runs" : L"not guarded from its runs",
	              Case, Found.View());
}

LPSECURITY_ATTRIBUTES GuardedThreads(Launcher &Starts)
{
	return Starts.ThreadDescriptor.Held() ? &Starts.ThreadGuard : nullptr;
}

BOOL CreateAs(Launcher &Starts, bool bGuarded, LPCWSTR szProgram, LPWSTR szCommandLine,
              BOOL bInherit, DWORD dwFlags, LPCWSTR szDirectory, LPSTARTUPINFOW pStartup,
              LPPROCESS_INFORMATION pProcess)
{
	const LPSECURITY_ATTRIBUTES pProcessGuard =
	        bGuarded && Starts.ProcessDescriptor.Held() ? &Starts.ProcessGuard : nullptr;
	const LPSECURITY_ATTRIBUTES pThreadGuard = bGuarded ? GuardedThreads(Starts) : nullptr;
	const HANDLE hToken = Starts.hToken.Get();
	// A restricted form of this process's own token needs no privilege.
	const auto CreateAsUser = Advapi<CreateAsUserFn>("CreateProcessAsUserW");
	if (hToken == nullptr || CreateAsUser == nullptr)
		return CreateProcessW(szProgram, szCommandLine, pProcessGuard, pThreadGuard,
		                      bInherit, dwFlags, nullptr, szDirectory, pStartup, pProcess);
	return CreateAsUser(hToken, szProgram, szCommandLine, pProcessGuard, pThreadGuard, bInherit,
	                    dwFlags, nullptr, szDirectory, pStartup, pProcess);
}
