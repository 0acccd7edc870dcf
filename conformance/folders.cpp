#include "folders.h"

#include <array>
#include <string_view>

#include "files.h"
#include "report.h"

namespace
{

// Greek for "test".
constexpr std::wstring_view FOREIGN_FOLDER = L"\x03B4\x03BF\x03BA\x03B9\x03BC\x03AE";

// Every file that a run makes or plants in the folders.
constexpr std::array<std::wstring_view, 6> OUR_FILES = {L"work\\2",           L"work\\5",
                                                        L"work\\netmsg.dll",  L"copy\\netmsg.dll",
                                                        L"copy\\errtext.exe", L"stderr.txt"};

bool Paths(Folders &Into)
{
	std::array<WCHAR, MAX_PATH> szTemp{};
	const DWORD cch = GetTempPathW(MAX_PATH, szTemp.data());
	if (cch == 0 || cch >= MAX_PATH)
		return false;
	// Named after the process: runs side by side each have their own.
	if (!Into.Root.Append(szTemp.data(), cch) ||
	    !Into.Root.Append(std::wstring_view(L"errtext-conformance-")))
		return false;
	AppendNumber(GetCurrentProcessId(), Into.Root);
	return Join(Into.Work, Into.Root.View(), L"work") &&
	       Join(Into.Copy, Into.Root.View(), L"copy") &&
	       Join(Into.CopiedErrtext, Into.Copy.View(), L"errtext.exe") &&
	       Join(Into.StderrFile, Into.Root.View(), L"stderr.txt") &&
	       Join(Into.Foreign, Into.Root.View(), FOREIGN_FOLDER) &&
	       Join(Into.ForeignErrtext, Into.Foreign.View(), L"errtext.exe");
}

void Fail(Bytes &Why, std::string_view What)
{
	const DWORD dwError = GetLastError();
	Why.Clear();
	static_cast<void>(Why.Append(What) && Why.Append(std::string_view(", error ")));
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
	WideText Wildcard2;
	WideText Wildcard5;
	if (CreateDirectoryW(Into.Root.Data(), nullptr) == FALSE ||
	    CreateDirectoryW(Into.Work.Data(), nullptr) == FALSE ||
	    CreateDirectoryW(Into.Copy.Data(), nullptr) == FALSE ||
	    CreateDirectoryW(Into.Foreign.Data(), nullptr) == FALSE) {
		Fail(Why, "the temporary folder cannot be made");
		return false;
	}
	if (CopyFileW(szErrtext, Into.CopiedErrtext.Data(), FALSE) == FALSE ||
	    CopyFileW(szErrtext, Into.ForeignErrtext.Data(), FALSE) == FALSE) {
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
	for (const std::wstring_view Name : OUR_FILES) {
		WideText Path;
		if (Join(Path, Made.Root.View(), Name))
			DeleteFileW(Path.Data());
	}
	DeleteFileW(Made.ForeignErrtext.Data());
	RemoveDirectoryW(Made.Foreign.Data());
	RemoveDirectoryW(Made.Work.Data());
	RemoveDirectoryW(Made.Copy.Data());
	RemoveDirectoryW(Made.Root.Data());
}
