#include "base/folders.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "base/files.h"
#include "base/handles.h"
#include "base/report.h"
#include "base/text.h"

using namespace std::string_view_literals;

namespace
{

// Greek for "test".
constexpr std::wstring_view FOREIGN_FOLDER = L"\x03B4\x03BF\x03BA\x03B9\x03BC\x03AE";

// The start of every such folder's name; the process id follows.
constexpr std::wstring_view PREFIX = L"errtext-conformance-";

// What is said of a folder that could not be removed whole.
constexpr std::string_view LINK_LEFT =
        "not removed whole: it is a link, or holds one, which this program never follows, "
        "or a file in use; left as it is";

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

// All that removing an entry takes: its attributes, which a read-only
// file's must lose, what a folder holds, and its deletion.
constexpr DWORD ENTRY_ACCESS =
        DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY;

bool RemoveEntry(std::wstring_view ParentFinal, std::wstring_view Path, std::wstring_view Name);

// What the folder open on the handle holds, each entry as RemoveEntry
// removes it; false when something was left.  Listed through the handle,
// which is the folder checked: Wine's FindFirstFileW would open it again,
// and fail while it is open for deletion.
bool RemoveContents(HANDLE hFolder, std::wstring_view Final, std::wstring_view Folder)
{
	// Aligned as the entries are.
	std::array<LONGLONG, 1024> Listed{};
	bool bWhole = true;
	for (auto eClass = FileFullDirectoryRestartInfo;
	     GetFileInformationByHandleEx(hFolder, eClass, Listed.data(),
	                                  static_cast<DWORD>(sizeof Listed)) != FALSE;
	     eClass = FileFullDirectoryInfo) {
		const auto *pEntry = reinterpret_cast<const BYTE *>(Listed.data());
		for (;;) {
			FILE_FULL_DIR_INFO Entry;
			std::memcpy(&Entry, pEntry, offsetof(FILE_FULL_DIR_INFO, FileName));
			const std::wstring_view Name(
			        reinterpret_cast<const WCHAR *>(
			                pEntry + offsetof(FILE_FULL_DIR_INFO, FileName)),
			        Entry.FileNameLength / sizeof(WCHAR));
			WideText Path;
			if (Name != L"." && Name != L"..")
				bWhole = Join(Path, Folder, Name) &&
				         RemoveEntry(Final, Path.View(), Name) && bWhole;
			if (Entry.NextEntryOffset == 0)
				break;
			pEntry += Entry.NextEntryOffset;
		}
	}
	return GetLastError() == ERROR_NO_MORE_FILES && bWhole;
}

// An entry that a faulty errtext.exe may have made, whatever it is, and
// all it holds; false when something was left.  A link is never
// followed: a junction or symbolic link, which the open below gives as a
// reparse point of its own, is removed as itself, as Windows removes one;
// a host's symbolic link under Wine, which Wine follows whatever the
// flags (its open, its deletion and its listing all reach the target, and
// only a link to a folder shows as a reparse point), is known by the path
// it opens at, which is not the one it was reached by, and is left as it
// is, for Wine can remove only its target.
bool RemoveEntry(std::wstring_view ParentFinal, std::wstring_view Path, std::wstring_view Name)
{
	WideText Own;
	if (!Own.Append(Path))
		return false;
	// No sharing of deletion: on Windows nothing renames it meanwhile.
	const FileOwner hEntry(CreateFileW(
	        Own.Data(), ENTRY_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
	        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
	FILE_ATTRIBUTE_TAG_INFO Tag{};
	if (!hEntry.Held() || GetFileInformationByHandleEx(hEntry.Get(), FileAttributeTagInfo, &Tag,
	                                                   sizeof Tag) == FALSE)
		return false;
	bool bWhole = true;
	if ((Tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
		WideText Final;
		WideText Expected;
		if (!FinalPath(hEntry.Get(), Final) || !Join(Expected, ParentFinal, Name) ||
		    !SamePath(Final.View(), Expected.View()))
			return false;
		if ((Tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
			bWhole = RemoveContents(hEntry.Get(), Final.View(), Path);
	}
	if ((Tag.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
		FILE_BASIC_INFO Basic{};
		const DWORD dwWritable = Tag.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
		Basic.FileAttributes = dwWritable != 0 ? dwWritable : DWORD{FILE_ATTRIBUTE_NORMAL};
		SetFileInformationByHandle(hEntry.Get(), FileBasicInfo, &Basic, sizeof Basic);
	}
	FILE_DISPOSITION_INFO Dispose{};
	Dispose.DeleteFile = TRUE;
	return SetFileInformationByHandle(hEntry.Get(), FileDispositionInfo, &Dispose,
	                                  sizeof Dispose) != FALSE &&
	       bWhole;
}

// The folder at the path and all it holds, as its parent lists it; false
// when something was left.
bool RemoveTree(std::wstring_view Folder)
{
	const std::size_t iSlash = Folder.rfind(L'\\');
	if (iSlash == std::wstring_view::npos)
		return false;
	// A drive's root keeps its backslash: "C:" alone is a current directory.
	WideText Parent;
	WideText ParentFinal;
	const std::size_t cchParent =
	        iSlash != 0 && Folder[iSlash - 1] == L':' ? iSlash + 1 : iSlash;
	if (!Parent.Append(Folder.data(), cchParent) || !FinalPathOf(Parent.Data(), ParentFinal))
		return false;
	std::wstring_view Final = ParentFinal.View();
	if (Final.ends_with(L'\\'))
		Final.remove_suffix(1);
	return RemoveEntry(
	        Final, Folder,
	        std::wstring_view(Folder.data() + iSlash + 1, Folder.size() - iSlash - 1));
}

// The folders that runs which were ended left, of processes that are
// gone: they do not wait for their process id to come round again.
void RemoveLeftFolders(Report &Out, std::wstring_view Temp)
{
	WideText Pattern;
	WIN32_FIND_DATAW Found;
	if (!Join(Pattern, Temp, PREFIX) || !Pattern.Append(L'*'))
		return;
	const FindOwner hFind(FindFirstFileW(Pattern.Data(), &Found));
	if (!hFind.Held())
		return;
	do {
		const std::wstring_view Name(Found.cFileName);
		// substr would throw, and so link the C++ runtime.
		std::wstring_view Id = Name;
		Id.remove_prefix(std::min(PREFIX.size(), Id.size()));
		if (Id.empty() || Id.find_first_not_of(L"0123456789") != std::wstring_view::npos ||
		    (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
			continue;
		const HandleOwner hProcess(
		        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
		                    static_cast<DWORD>(_wtoi(Found.cFileName + PREFIX.size()))));
		if (hProcess.Held())
			continue;
		WideText Path;
		if (GetLastError() == ERROR_INVALID_PARAMETER && Join(Path, Temp, Name) &&
		    !RemoveTree(Path.View()))
			Out.PrintLine("note", Path.View(), {}, LINK_LEFT);
	} while (FindNextFileW(hFind.Get(), &Found) != FALSE);
}

void Fail(Bytes &Why, std::string_view What)
{
	const DWORD dwError = GetLastError();
	Why.Clear();
	Why.Append(What);
	Why.Append(", error "sv);
	AppendNumber(dwError, Why);
}

} // namespace

bool MakeFolders(Report &Out, LPCWSTR szErrtext, Folders &Into, Bytes &Why)
{
	if (!Paths(Into)) {
		Fail(Why, "the temporary directory's path is too long");
		return false;
	}
	// Process ids come round again (under Wine, after every start of its
	// server): a folder of this name is what a whole run that was ended left.
	if (GetFileAttributesW(Into.Root.Data()) != INVALID_FILE_ATTRIBUTES &&
	    !RemoveTree(Into.Root.View())) {
		Why.Clear();
		Why.Append("where this program's folder goes: "sv);
		Why.Append(LINK_LEFT);
		Why.Append("; remove it"sv);
		return false;
	}
	std::wstring_view Temp = Into.Root.View();
	Temp.remove_suffix(Temp.size() - std::min(Temp.size(), Temp.rfind(PREFIX)));
	if (Temp.ends_with(L'\\'))
		Temp.remove_suffix(1);
	RemoveLeftFolders(Out, Temp);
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
	// What is left is a link, never followed, which the next run names.
	if (Made.Root.Size() != 0)
		static_cast<void>(RemoveTree(Made.Root.View()));
}
