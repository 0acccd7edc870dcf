/*
 * Resolves paths and reads whole files through Win32 calls, reporting failure as false, or as 0
 * for the machine type. Open files are held by FileOwner, so an early return closes them too. Text
 * and bytes go into the caller's buffer, which may hold just a part after a failure, so the result
 * has to be looked at first. SameBytes and MachineOf build on ReadWholeFile with the 64 MiB limit,
 * and FinalPathOf opens the path and leaves the rest to FinalPath.
 */
#include "base/files.h"

#include <array>

#include "base/handles.h"
#include "base/text.h"

namespace
{

// Larger than any program or module that the checks read.
constexpr std::size_t FILE_LIMIT = std::size_t{64} * 1024 * 1024;

} // namespace

bool OwnPath(WideText &Path)
{
	std::array<WCHAR, MAX_PATH> szSelf{};
	const DWORD cch = GetModuleFileNameW(nullptr, szSelf.data(), MAX_PATH);
	Path.Clear();
	// A path that does not fit comes back cut short with MAX_PATH as its length, so a smaller
	// length is a whole one.
	return cch != 0 && cch < MAX_PATH && Path.Append(szSelf.data(), cch);
}

bool Join(WideText &Path, std::wstring_view Directory, std::wstring_view Name)
{
	// Path is cleared before the parts are read, so neither part may be a view into it.
	Path.Clear();
	return Path.Append(Directory) && Path.Append(L'\\') && Path.Append(Name);
}

bool FinalPath(HANDLE hFile, WideText &Path)
{
	Path.Clear();
	WideText Found;
	// Given no room, the call returns the length with its terminator; the second call returns it
	// without. For \\?\C:\a that is 9, then 8, so a cchWritten of cch or more means that the path
	// grew in between.
	const DWORD cch = GetFinalPathNameByHandleW(hFile, nullptr, 0, FILE_NAME_NORMALIZED);
	if (cch == 0 || !Found.AppendZeros(cch))
		return false;
	const DWORD cchWritten =
	        GetFinalPathNameByHandleW(hFile, Found.Data(), cch, FILE_NAME_NORMALIZED);
	return cchWritten != 0 && cchWritten < cch && Path.Append(Found.Data(), cchWritten);
}

bool FinalPathOf(LPCWSTR szPath, WideText &Path)
{
	// Backup semantics open folders too; no access, so nothing is locked.
	const FileOwner hFile(
	        CreateFileW(szPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
	return hFile.Held() && FinalPath(hFile.Get(), Path);
}

bool SamePath(std::wstring_view First, std::wstring_view Second)
{
	return CompareStringOrdinal(First.data(), static_cast<int>(First.size()), Second.data(),
	                            static_cast<int>(Second.size()), TRUE) == CSTR_EQUAL;
}

bool IsDevice(LPCWSTR szPath)
{
	// The device namespace, where GetFullPathNameW puts CON and NUL, holds
	// devices alone; a path through it to a file names a folder.
	const std::wstring_view Path(szPath);
	// The search starts past the four-character prefix: \\.\NUL has no further backslash and is a
	// device, while \\.\C:\a.txt has one and must be opened to tell.
	if (StartsWith(Path, L"\\\\.\\") && Path.find(L'\\', 4) == std::wstring_view::npos)
		return true;
	const FileOwner hFile(
	        CreateFileW(szPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
	return hFile.Held() && GetFileType(hFile.Get()) != FILE_TYPE_DISK;
}

bool ReadWholeFile(LPCWSTR szPath, Bytes &Into, std::size_t cbLimit)
{
	Into.Clear();
	const FileOwner hFile(CreateFileW(szPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
	                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
	if (!hFile.Held())
		return false;
	std::array<char, 4096> Chunk{};
	DWORD cbRead = 0;
	for (;;) {
		if (ReadFile(hFile.Get(), Chunk.data(), static_cast<DWORD>(Chunk.size()), &cbRead,
		             nullptr) == FALSE)
			return false;
		// A read that succeeds with no bytes is the end of the file.
		if (cbRead == 0)
			return true;
		if (Into.Size() + cbRead > cbLimit || !Into.Append(Chunk.data(), cbRead))
			return false;
	}
}

bool MakeFile(LPCWSTR szPath)
{
	const FileOwner hFile(CreateFileW(szPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
	                                  FILE_ATTRIBUTE_NORMAL, nullptr));
	return hFile.Held();
}

bool SameBytes(LPCWSTR szFirst, LPCWSTR szSecond)
{
	Bytes First;
	Bytes Second;
	return ReadWholeFile(szFirst, First, FILE_LIMIT) &&
	       ReadWholeFile(szSecond, Second, FILE_LIMIT) && First.View() == Second.View();
}

WORD MachineOf(LPCWSTR szPath)
{
	if (szPath == nullptr) {
#ifdef _WIN64
		return IMAGE_FILE_MACHINE_AMD64;
#else
		return IMAGE_FILE_MACHINE_I386;
#endif
	}
	Bytes Image;
	if (!ReadWholeFile(szPath, Image, FILE_LIMIT) || Image.Size() < sizeof(IMAGE_DOS_HEADER))
		return 0;
	IMAGE_DOS_HEADER Dos;
	// Copied out, since the bytes need not be aligned for the structure.
	std::memcpy(&Dos, Image.Data(), sizeof Dos);
	// The header's offset is signed in the structure: a negative one is no
	// program's.
	if (Dos.e_magic != IMAGE_DOS_SIGNATURE || Dos.e_lfanew < 0)
		return 0;
	const auto Offset = static_cast<std::size_t>(Dos.e_lfanew);
	// Offset is compared first so that the subtraction cannot wrap. Signature and header take 24
	// bytes: offset 80 in a 100-byte file leaves 20, so the answer is 0.
	if (Offset > Image.Size() || Image.Size() - Offset < 4 + sizeof(IMAGE_FILE_HEADER) ||
	    std::memcmp(Image.Data() + Offset, "PE\0\0", 4) != 0)
		return 0;
	IMAGE_FILE_HEADER File;
	std::memcpy(&File, Image.Data() + Offset + 4, sizeof File);
	return File.Machine;
}
