#include "checks/modules.h"

#include <array>
#include <string_view>

#include "base/files.h"
#include "base/handles.h"
#include "base/report.h"
#include "oracle/oracle.h"
#include "tables.h"

using namespace std::string_view_literals;

namespace
{

// Beside the copy, in the same directory: no file of Windows' own is so
// named.  A file, not an alternate data stream, which Wine 8 does not
// have: there "netmsg.dll:stream" is a file of that name beside it.
constexpr std::wstring_view MARKER_SUFFIX = L".errtext-conformance";

// What names the copy: the file itself, not its bytes, which anyone's
// copy has too.  Under Wine the index is the host's inode number, which
// a later file may be given; its time of creation then differs.
struct Identity {
	DWORD dwVolume;
	DWORD dwIndexHigh;
	DWORD dwIndexLow;
	FILETIME Created;
};

bool IdentityOf(LPCWSTR szPath, Identity &Of)
{
	const FileOwner hFile(CreateFileW(szPath, FILE_READ_ATTRIBUTES,
	                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	                                  nullptr, OPEN_EXISTING, 0, nullptr));
	BY_HANDLE_FILE_INFORMATION Info;
	if (!hFile.Held() || GetFileInformationByHandle(hFile.Get(), &Info) == FALSE)
		return false;
	Of = {Info.dwVolumeSerialNumber, Info.nFileIndexHigh, Info.nFileIndexLow,
	      Info.ftCreationTime};
	return true;
}

bool MarkerPath(const WideText &Target, WideText &Marker)
{
	Marker.Clear();
	return Marker.Append(Target.View()) && Marker.Append(MARKER_SUFFIX);
}

// Whether the marker beside the file names it.
bool Marked(const WideText &Target)
{
	WideText Marker;
	Bytes Recorded;
	Identity Now{};
	return MarkerPath(Target, Marker) &&
	       ReadWholeFile(Marker.Data(), Recorded, sizeof(Identity)) &&
	       Recorded.Size() == sizeof(Identity) && IdentityOf(Target.Data(), Now) &&
	       std::memcmp(Recorded.Data(), &Now, sizeof Now) == 0;
}

// Whether the path lies in a system directory: this view's, the other
// architecture's, or, for a 32-bit program on 64-bit Windows, the 64-bit
// one behind WoW64's redirection (Sysnative), each as the file system
// names it, past links and short names.
bool InSystemDirectory(LPCWSTR szPath)
{
	WideText Final;
	if (!FinalPathOf(szPath, Final))
		return false;
	std::array<WCHAR, MAX_PATH> szDirectory{};
	std::array<WideText, 3> Directories;
	UINT cch = GetSystemDirectoryW(szDirectory.data(), MAX_PATH);
	if (cch != 0 && cch < MAX_PATH)
		Directories[0].Append(szDirectory.data(), cch);
	cch = GetSystemWow64DirectoryW(szDirectory.data(), MAX_PATH);
	if (cch != 0 && cch < MAX_PATH)
		Directories[1].Append(szDirectory.data(), cch);
	cch = GetWindowsDirectoryW(szDirectory.data(), MAX_PATH);
	if (cch != 0 && cch < MAX_PATH && Directories[2].Append(szDirectory.data(), cch))
		Directories[2].Append(L"\\Sysnative"sv);
	for (const WideText &Directory : Directories) {
		WideText DirectoryFinal;
		if (Directory.Size() == 0 || !FinalPathOf(Directory.Data(), DirectoryFinal))
			continue;
		const std::wstring_view Inside = Final.View();
		const std::wstring_view Folder = DirectoryFinal.View();
		if (Inside.size() > Folder.size() && Inside[Folder.size()] == L'\\' &&
		    SamePath(std::wstring_view(Inside.data(), Folder.size()), Folder))
			return true;
	}
	return false;
}

// Whether the module holds each of the tests' texts, word for word.
bool HasFixtureTexts(LPCWSTR szPath)
{
	const ModuleOwner hModule(LoadLibraryExW(szPath, nullptr, LOAD_LIBRARY_AS_DATAFILE));
	if (!hModule.Held())
		return false;
	for (const FixtureText &Text : FIXTURE_TEXTS) {
		WideText Found;
		if (FormatText(FORMAT_MESSAGE_FROM_HMODULE, hModule.Get(), Text.dwCode, 0, Found) !=
		            0 ||
		    Found.View() != std::wstring_view(Text.szText))
			return false;
	}
	return true;
}

} // namespace

std::string_view ModuleRefusal(LPCWSTR szPath)
{
	if (IsDevice(szPath))
		return "a device, not a module";
	// Whatever it holds, a file there may be Windows' own, which a run
	// must never take for a copy of its own to remove.
	if (InSystemDirectory(szPath))
		return "in a system directory: name the tests' module where the download has it";
	if (!HasFixtureTexts(szPath))
		return "not the tests' module: its texts are not those of the download's "
		       "netmsg.dll";
	return {};
}

bool PlaceModule(const Options &Given, const WideText &Target)
{
	WideText Marker;
	Identity Made{};
	if (!MarkerPath(Target, Marker) ||
	    GetFileAttributesW(Target.Data()) != INVALID_FILE_ATTRIBUTES ||
	    CopyFileW(Given.Module.Data(), Target.Data(), TRUE) == FALSE)
		return false;
	// The copy is this program's from here on: without a marker it would
	// be left for the user to remove.
	bool bMarked = IdentityOf(Target.Data(), Made);
	if (bMarked) {
		const FileOwner hMarker(CreateFileW(Marker.Data(), GENERIC_WRITE, 0, nullptr,
		                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
		DWORD cbWritten = 0;
		bMarked = hMarker.Held() &&
		          WriteFile(hMarker.Get(), &Made, sizeof Made, &cbWritten, nullptr) !=
		                  FALSE &&
		          cbWritten == sizeof Made;
	}
	if (!bMarked)
		RemovePlacedModule(Target);
	return bMarked;
}

void RemovePlacedModule(const WideText &Target)
{
	WideText Marker;
	// The module first: a marker without it marks nothing.
	if (DeleteFileW(Target.Data()) != FALSE && MarkerPath(Target, Marker))
		DeleteFileW(Marker.Data());
}

bool NoModuleLeft(Report &Out, const Options &Given, WideText &Path, std::string_view &Why)
{
	if (Given.Module.Size() == 0)
		return true;
	for (const auto Where : {SystemModulePath, OtherSystemModulePath}) {
		WideText Marker;
		if (!Where(Path) || !MarkerPath(Path, Marker))
			continue;
		const bool bThere = GetFileAttributesW(Path.Data()) != INVALID_FILE_ATTRIBUTES;
		if (bThere && !SameBytes(Path.Data(), Given.Module.Data()))
			continue;
		const bool bMarked = bThere && Marked(Path);
		if (Given.bWriteSystem && bMarked) {
			RemovePlacedModule(Path);
			if (GetFileAttributesW(Path.Data()) == INVALID_FILE_ATTRIBUTES)
				Out.PrintLine(
				        "note", Path.View(), {},
				        "the tests' module, which a run that was ended left there: "
				        "removed");
		} else if (Given.bWriteSystem && !bThere) {
			// A marker whose copy was removed before it.
			DeleteFileW(Marker.Data());
		}
		if (GetFileAttributesW(Path.Data()) == INVALID_FILE_ATTRIBUTES)
			continue;
		Why = bMarked ? "the tests' module, which a run that was ended left there, not the "
		                "system's: remove it, or run with --write-system-directory"
		              : "the tests' module's bytes, not the system's, and not a copy that "
		                "this program put there, which it never removes: remove it";
		return false;
	}
	return true;
}
