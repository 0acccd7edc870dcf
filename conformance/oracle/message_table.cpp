#include "oracle/message_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "base/text.h"
#include "oracle/oracle.h"

using namespace std::string_view_literals;

namespace
{

// How many of a module's blocks are asked both ways to tell whether the
// lookup from the system reads that module.
constexpr std::size_t COMPARED_BLOCKS = 64;
// RT_MESSAGETABLE, whose macro is the narrow form in a build without
// UNICODE.
const LPCWSTR MESSAGE_TABLE_TYPE = MAKEINTRESOURCEW(11);

struct Reading {
	HMODULE hModule;
	Buffer<CodeRange> *Ranges;
	Buffer<WORD> *Languages;
};

// A table's blocks, each a run of codes with an entry; a block that its
// resource does not hold whole is left out.
void AddBlocks(HMODULE hModule, LPCWSTR szName, WORD wLanguage, Buffer<CodeRange> &Ranges)
{
	const HRSRC hFound = FindResourceExW(hModule, MESSAGE_TABLE_TYPE, szName, wLanguage);
	const HGLOBAL hLoaded = hFound != nullptr ? LoadResource(hModule, hFound) : nullptr;
	const auto *const pData =
	        static_cast<const BYTE *>(hLoaded != nullptr ? LockResource(hLoaded) : nullptr);
	const DWORD cbData = hFound != nullptr ? SizeofResource(hModule, hFound) : 0;
	DWORD cBlocks = 0;
	if (pData == nullptr || cbData < sizeof cBlocks)
		return;
	const std::span<const BYTE> Data(pData, cbData);
	std::memcpy(&cBlocks, Data.data(), sizeof cBlocks);
	const std::size_t cFit = (Data.size() - sizeof cBlocks) / sizeof(MESSAGE_RESOURCE_BLOCK);
	for (std::size_t i = 0; i < std::min<std::size_t>(cBlocks, cFit); i++) {
		MESSAGE_RESOURCE_BLOCK Block;
		std::memcpy(&Block, Data.subspan(sizeof cBlocks + i * sizeof Block).data(),
		            sizeof Block);
		if (Block.LowId <= Block.HighId && Block.OffsetToEntries < Data.size())
			Ranges.Append(CodeRange{Block.LowId, Block.HighId});
	}
}

BOOL CALLBACK OnLanguage(HMODULE /*hModule*/, LPCWSTR /*szType*/, LPCWSTR szName, WORD wLanguage,
                         LONG_PTR pContext)
{
	const auto *const Read = reinterpret_cast<const Reading *>(pContext);
	AddBlocks(Read->hModule, szName, wLanguage, *Read->Ranges);
	const std::span<const WORD> Seen(Read->Languages->Data(), Read->Languages->Size());
	if (std::find(Seen.begin(), Seen.end(), wLanguage) == Seen.end())
		Read->Languages->Append(wLanguage);
	return TRUE;
}

BOOL CALLBACK OnName(HMODULE hModule, LPCWSTR szType, LPWSTR szName, LONG_PTR pContext)
{
	// The language the resource loader picks for the user, which on
	// Windows may be in a language file beside the module, and every
	// language the module lists.
	const auto *const Read = reinterpret_cast<const Reading *>(pContext);
	AddBlocks(hModule, szName, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), *Read->Ranges);
	EnumResourceLanguagesW(hModule, szType, szName, OnLanguage, pContext);
	return TRUE;
}

// In order, and each run of codes that touches the next made one.
void Merge(Buffer<CodeRange> &From, Buffer<CodeRange> &Into)
{
	const std::span<CodeRange> Ranges(From.Data(), From.Size());
	std::sort(Ranges.begin(), Ranges.end(),
	          [](const CodeRange &a, const CodeRange &b) { return a.dwFirst < b.dwFirst; });
	Into.Clear();
	CodeRange Current{};
	bool bAny = false;
	for (const CodeRange &Range : Ranges) {
		if (bAny && (Current.dwLast == MAXDWORD || Range.dwFirst <= Current.dwLast + 1)) {
			Current.dwLast = std::max(Current.dwLast, Range.dwLast);
			continue;
		}
		if (bAny)
			Into.Append(Current);
		Current = Range;
		bAny = true;
	}
	if (bAny)
		Into.Append(Current);
}

// As errtext asks: the user's language, then the lookup's own fallbacks.
bool Format(DWORD dwFrom, HMODULE hModule, DWORD dwCode, WideText &Text)
{
	return FormatText(dwFrom, hModule, dwCode, USER_LANGUAGE, Text) == 0 && Text.Size() != 0;
}

// Whether the lookup from the system gives the module's own text at the
// first code of each of its first blocks, and a text at one at least.
bool AnswersAsSystem(HMODULE hModule, const Buffer<CodeRange> &Ranges)
{
	bool bAnswered = false;
	WideText Module;
	WideText System;
	const std::span<const CodeRange> Blocks(Ranges.Data(), Ranges.Size());
	for (const CodeRange &Block : Blocks.first(std::min(Blocks.size(), COMPARED_BLOCKS))) {
		const bool bModule =
		        Format(FORMAT_MESSAGE_FROM_HMODULE, hModule, Block.dwFirst, Module);
		const bool bSystem =
		        Format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, Block.dwFirst, System);
		if (bModule != bSystem || Module.View() != System.View())
			return false;
		bAnswered = bAnswered || bModule;
	}
	return bAnswered;
}

void AppendName(HMODULE hModule, WideText &Into)
{
	std::array<WCHAR, MAX_PATH> szPath{};
	const DWORD cch = GetModuleFileNameW(hModule, szPath.data(), MAX_PATH);
	const std::wstring_view Path(szPath.data(), cch < MAX_PATH ? cch : 0);
	const std::size_t iSlash = Path.find_last_of(L'\\');
	if (Into.Size() != 0)
		Into.Append(L", "sv);
	// No substr: it throws, and nothing here links the C++ runtime.
	const std::size_t iName = iSlash == std::wstring_view::npos ? 0 : iSlash + 1;
	Into.Append(Path.data() + iName, Path.size() - iName);
}

} // namespace

bool ReadMessageTable(MessageTable &Into, Bytes &Why)
{
	// The module that FormatMessageW is in, KernelBase (where Windows 7
	// and later keep kernel32's functions, and Wine its own lookup), and
	// kernel32 (before Windows 7), each once.
	const HMODULE hKernel32 = GetModuleHandleW(L"kernel32.dll");
	std::array<HMODULE, 3> Candidates = {nullptr, GetModuleHandleW(L"kernelbase.dll"),
	                                     hKernel32};
	if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
	                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
	                       reinterpret_cast<LPCWSTR>(reinterpret_cast<void *>(
	                               GetProcAddress(hKernel32, "FormatMessageW"))),
	                       Candidates.data()) == FALSE)
		Candidates[0] = nullptr;
	for (auto *i = Candidates.begin(); i != Candidates.end(); i++)
		if (std::find(Candidates.begin(), i, *i) != i)
			*i = nullptr;
	Buffer<CodeRange> All;
	Buffer<WORD> Languages;
	Into.Modules.Clear();
	for (const HMODULE hModule : Candidates) {
		if (hModule == nullptr)
			continue;
		Buffer<CodeRange> Found;
		Buffer<WORD> FoundLanguages;
		Reading Read{hModule, &Found, &FoundLanguages};
		EnumResourceNamesW(hModule, MESSAGE_TABLE_TYPE, OnName,
		                   reinterpret_cast<LONG_PTR>(&Read));
		Buffer<CodeRange> Merged;
		Merge(Found, Merged);
		if (!AnswersAsSystem(hModule, Merged))
			continue;
		AppendName(hModule, Into.Modules);
		All.Append(Merged.Data(), Merged.Size());
		for (const WORD wLanguage : std::span(FoundLanguages.Data(), FoundLanguages.Size()))
			Languages.Append(wLanguage);
	}
	Merge(All, Into.Ranges);
	Into.Languages.Clear();
	for (const WORD wLanguage : std::span(Languages.Data(), Languages.Size())) {
		if (Into.Languages.Size() != 0)
			Into.Languages.Append(' ');
		AppendHex(wLanguage, 4, Into.Languages, true);
	}
	if (Into.Ranges.Size() == 0) {
		Why.Append(std::string_view(
		        "no module that the lookup from the system reads has a message table"));
		return false;
	}
	return true;
}

bool Holds(const MessageTable &Table, DWORD dwCode)
{
	const std::span<const CodeRange> Ranges(Table.Ranges.Data(), Table.Ranges.Size());
	const auto iAfter = std::upper_bound(
	        Ranges.begin(), Ranges.end(), dwCode,
	        [](DWORD dwValue, const CodeRange &Range) { return dwValue < Range.dwFirst; });
	return iAfter != Ranges.begin() && dwCode <= std::prev(iAfter)->dwLast;
}
