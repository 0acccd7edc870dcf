#include "folders.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "files.h"
#include "text.h"

namespace
{

// Greek for "test".
constexpr std::wstring_view FOREIGN_FOLDER = L"\x03B4\x03BF\x03BA\x03B9\x03BC\x03AE";

// The start of every such folder's name; the process id follows.
constexpr std::wstring_view PREFIX = L"errtext-conformance-";

bool Paths(Folders &Into)
{
	std::array<WCHAR, MAX_PATH> szTemp{};
	const DWORD cch = GetTempPathW(MAX_PATH, szTemp.data());
	if (cch == 0 || cch >= MAX_PATH)
		return false;
	// Named after the process: runs side by side each have their own.
	if (!Into.Root.Append(szTemp.data(), cch) || !Into.Root.Append(PREFIX))
		return false;
	AppendNumber(GetCurrentProcessId(), Into.Root);
	return Join(Into.Work, Into.Root.View(), L"work") &&
	       Join(Into.Copy, Into.Root.View(), L"copy") &&
	       Join(Into.CopiedErrtext, Into.Copy.View(), L"errtext.exe") &&
	       Join(Into.StderrFile, Into.Root.View(), L"stderr.txt") &&
	       Join(Into.Foreign, Into.Root.View(), FOREIGN_FOLDER) &&
	       Join(Into.ForeignErrtext, Into.Foreign.View(), L"errtext.exe");
}

// A folder and all it holds, whatever that is: a faulty errtext.exe may
// leave files of its own, or read-only ones, in the folders it runs in.
// Links are removed, never followed.
void RemoveTree(std::wstring_view Folder)
{
	WideText Pattern;
	WIN32_FIND_DATAW Found;
	if (Join(Pattern, Folder, L"*")) {
		const HANDLE hFind = FindFirstFileW(Pattern.Data(), &Found);
		if (hFind != INVALID_HANDLE_VALUE) {
			do {
				const std::wstring_view Name(Found.cFileName);
				WideText Path;
				if (Name == L"." || Name == L".." || !Join(Path, Folder, Name))
					continue;
				SetFileAttributesW(Path.Data(), FILE_ATTRIBUTE_NORMAL);
				if ((Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
				    (Found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
					RemoveTree(Path.View());
				else if ((Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
					RemoveDirectoryW(Path.Data());
				else
					DeleteFileW(Path.Data());
			} while (FindNextFileW(hFind, &Found) != FALSE);
			FindClose(hFind);
		}
	}
	WideText Path;
	if (Path.Append(Folder)) {
		SetFileAttributesW(Path.Data(), FILE_ATTRIBUTE_NORMAL);
		RemoveDirectoryW(Path.Data());
	}
}

// The folders that runs which were ended left, of processes that are
// gone: they do not wait for their process id to come round again.
void RemoveLeftFolders(std::wstring_view Temp)
{
	WideText Pattern;
	WIN32_FIND_DATAW Found;
	if (!Join(Pattern, Temp, PREFIX) || !Pattern.Append(L'*'))
		return;
	const HANDLE hFind = FindFirstFileW(Pattern.Data(), &Found);
	if (hFind == INVALID_HANDLE_VALUE)
		return;
	do {
		const std::wstring_view Name(Found.cFileName);
		// substr would throw, and so link the C++ runtime.
		std::wstring_view Id = Name;
		Id.remove_prefix(std::min(PREFIX.size(), Id.size()));
		if (Id.empty() || Id.find_first_not_of(L"0123456789") != std::wstring_view::npos ||
		    (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
			continue;
		const HANDLE hProcess =
		        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
		                    static_cast<DWORD>(_wtoi(Found.cFileName + PREFIX.size())));
		if (hProcess != nullptr) {
			CloseHandle(hProcess);
			continue;
		}
		WideText Path;
		if (GetLastError() == ERROR_INVALID_PARAMETER && Join(Path, Temp, Name))
			RemoveTree(Path.View());
	} while (FindNextFileW(hFind, &Found) != FALSE);
	FindClose(hFind);
}

void Fail(Bytes &Why, std::string_view What)
{
	const DWORD dwError = GetLastError();
	Why.Clear();
	Why.Append(What);
	Why.Append(", error ");
	AppendNumber(dwError, Why);
}

} // namespace

bool MakeFolders(LPCWSTR szErrtext, Folders &Into, Bytes &Why)
{
	if (!Paths(Into)) {
		Fail(Why, "the temporary directory's path is too long");
		return false;
	}
	// Process ids come round again (under Wine, after every start of its
	// server): a folder of this name is what a run that was ended left.
	if (GetFileAttributesW(Into.Root.Data()) != INVALID_FILE_ATTRIBUTES)
		RemoveFolders(Into);
	std::wstring_view Temp = Into.Root.View();
	Temp.remove_suffix(Temp.size() - std::min(Temp.size(), Temp.rfind(PREFIX)));
	if (Temp.ends_with(L'\\'))
		Temp.remove_suffix(1);
	RemoveLeftFolders(Temp);
	WideText Wildcard2;
	WideText Wildcard5;
	if (CreateDirectoryW(Into.Root.Data(), nullptr) == FALSE ||
	    CreateDirectoryW(Into.Work.Data(), nullptr) == FALSE ||
	    CreateDirectoryW(Into.Copy.Data(), nullptr) == FALSE ||
	    CreateDirectoryW(Into.Foreign.Data(), nullptr) == FALSE) {
		Fail(Why, "the temporary folder cannot be made");
		return false;
	}
	// The copies are ours: not read-only, whatever errtext.exe is.
	if (CopyFileW(szErrtext, Into.CopiedErrtext.Data(), FALSE) == FALSE ||
	    CopyFileW(szErrtext, Into.ForeignErrtext.Data(), FALSE) == FALSE ||
	    SetFileAttributesW(Into.CopiedErrtext.Data(), FILE_ATTRIBUTE_NORMAL) == FALSE ||
	    SetFileAttributesW(Into.ForeignErrtext.Data(), FILE_ATTRIBUTE_NORMAL) == FALSE) {
		Fail(Why, "errtext.exe cannot be copied into the temporary folder");
		return false;
	}
	if (!Join(Wildcard2, Into.Work.View(), L"2") || !MakeFile(Wildcard2.Data()) ||
	    !Join(Wildcard5, Into.Work.View(), L"5") || !MakeFile(Wildcard5.Data())) {
		Fail(Why, "the files for the wildcard row cannot be made");
		return false;
	}
	return true;
}

void RemoveFolders(const Folders &Made)
{
	if (Made.Root.Size() != 0)
		RemoveTree(Made.Root.View());
}
