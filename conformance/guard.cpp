#include "guard.h"

#include "handles.h"

namespace
{

// advapi32's functions, found at run time: the program imports from
// KERNEL32 and msvcrt alone, as errtext does.
using OpenTokenFn = BOOL(WINAPI *)(HANDLE, DWORD, PHANDLE);
using RestrictFn = BOOL(WINAPI *)(HANDLE, DWORD, DWORD, PSID_AND_ATTRIBUTES, DWORD,
                                  PLUID_AND_ATTRIBUTES, DWORD, PSID_AND_ATTRIBUTES, PHANDLE);
using DescriptorFn = BOOL(WINAPI *)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR *, PULONG);
using SetSecurityFn = BOOL(WINAPI *)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
using CreateAsUserFn = BOOL(WINAPI *)(HANDLE, LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES,
                                      LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
                                      LPSTARTUPINFOW, LPPROCESS_INFORMATION);

// Everyone may wait for this process and ask its name and exit status
// (SYNCHRONIZE, PROCESS_QUERY_LIMITED_INFORMATION); its owner may read
// this and no more, where the system honours OWNER RIGHTS (Vista on),
// rather than change it at will.
constexpr LPCWSTR GUARDED = L"D:P(A;;0x101000;;;WD)(A;;0x20000;;;OW)";
constexpr DWORD SDDL_REVISION = 1;

// Loaded once, and kept: no function-local static, whose guarded start
// would link the C++ runtime.
template <typename Function> Function Advapi(LPCSTR szName)
{
	HMODULE hAdvapi = GetModuleHandleW(L"advapi32.dll");
	if (hAdvapi == nullptr)
		hAdvapi = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
	// Through the type that matches every function type, as the compiler
	// asks.
	return hAdvapi == nullptr ? nullptr
	                          : reinterpret_cast<Function>(reinterpret_cast<void (*)()>(
	                                    GetProcAddress(hAdvapi, szName)));
}

} // namespace

HANDLE GuardFromChildren(DWORD &dwError)
{
	const auto OpenToken = Advapi<OpenTokenFn>("OpenProcessToken");
	const auto Restrict = Advapi<RestrictFn>("CreateRestrictedToken");
	const auto Descriptor =
	        Advapi<DescriptorFn>("ConvertStringSecurityDescriptorToSecurityDescriptorW");
	const auto SetSecurity = Advapi<SetSecurityFn>("SetKernelObjectSecurity");
	dwError = ERROR_PROC_NOT_FOUND;
	if (OpenToken == nullptr || Restrict == nullptr || Descriptor == nullptr ||
	    SetSecurity == nullptr)
		return nullptr;
	HandleOwner hOwn;
	HandleOwner hRestricted;
	PSECURITY_DESCRIPTOR pGuarded = nullptr;
	const bool bOk =
	        OpenToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_QUERY,
	                  hOwn.Put()) != FALSE &&
	        Restrict(hOwn.Get(), DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr,
	                 hRestricted.Put()) != FALSE &&
	        Descriptor(GUARDED, SDDL_REVISION, &pGuarded, nullptr) != FALSE &&
	        SetSecurity(GetCurrentProcess(), DACL_SECURITY_INFORMATION, pGuarded) != FALSE;
	dwError = bOk ? 0 : GetLastError();
	if (pGuarded != nullptr)
		LocalFree(pGuarded);
	return bOk ? hRestricted.Detach() : nullptr;
}

BOOL CreateAs(HANDLE hToken, LPCWSTR szProgram, LPWSTR szCommandLine, BOOL bInherit, DWORD dwFlags,
              LPCWSTR szDirectory, LPSTARTUPINFOW pStartup, LPPROCESS_INFORMATION pProcess)
{
	// A restricted form of this process's own token needs no privilege.
	const auto CreateAsUser = Advapi<CreateAsUserFn>("CreateProcessAsUserW");
	if (hToken == nullptr || CreateAsUser == nullptr)
		return CreateProcessW(szProgram, szCommandLine, nullptr, nullptr, bInherit, dwFlags,
		                      nullptr, szDirectory, pStartup, pProcess);
	return CreateAsUser(hToken, szProgram, szCommandLine, nullptr, nullptr, bInherit, dwFlags,
	                    nullptr, szDirectory, pStartup, pProcess);
}
