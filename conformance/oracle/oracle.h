// The platform's own answers, asked in this process the way errtext asks:
// what errtext must write is what these give.
#ifndef ERRTEXT_CONFORMANCE_ORACLE_H
#define ERRTEXT_CONFORMANCE_ORACLE_H

#include <windows.h>

#include <lmerr.h>

#include "base/buffer.h"
#include "release.h"

// Whether errtext offers the code to the network message module.
constexpr bool InNetworkRange(DWORD dwCode)
{
	return dwCode >= NERR_BASE && dwCode <= MAX_NERR;
}

// The user's language, as errtext asks for it.
constexpr DWORD USER_LANGUAGE = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

// FormatMessage as errtext calls it, from the system's table or a module's
// (dwFrom: FORMAT_MESSAGE_FROM_SYSTEM, FORMAT_MESSAGE_FROM_HMODULE or
// both), the text as it is, inserts and all: 0 with the text, or with none
// where there is none (ERROR_MR_MID_NOT_FOUND); else the lookup's error.
DWORD FormatText(DWORD dwFrom, HMODULE hModule, DWORD dwCode, DWORD dwLanguage, Bytes &Text);
DWORD FormatText(DWORD dwFrom, HMODULE hModule, DWORD dwCode, DWORD dwLanguage, WideText &Text);

// Each lookup gives 0 when the platform answered: with the text, or with
// none where it has none (ERROR_MR_MID_NOT_FOUND).  Any other error is
// the lookup's, and says nothing of what errtext should write.
class Oracle
{
public:
	// Loads the system directory's netmsg.dll, if there is one, as errtext
	// loads it; again after the module there has changed.
	void Load();
	void Unload() { m_Module.Reset(); }
	[[nodiscard]] bool HasModule() const { return m_Module.Held(); }

	// The text for the code in the ANSI code page, and as wide characters,
	// from the module (for the range) and the system table.
	DWORD Text(DWORD dwCode, Bytes &Text) const;
	DWORD TextWide(DWORD dwCode, ::WideText &Text) const;
	// The same from the system table alone, or from the module alone, in
	// the user's language: checks of the system itself.
	static DWORD SystemText(DWORD dwCode, Bytes &Text);
	DWORD ModuleText(DWORD dwCode, Bytes &Text) const;

private:
	template <typename Char> DWORD LookUp(DWORD dwCode, Buffer<Char> &Text) const;

	ModuleOwner m_Module;
};

// The system directory's netmsg.dll, and the other architecture's system
// directory on 64-bit Windows (false where there is none).
bool SystemModulePath(::WideText &Path);
bool OtherSystemModulePath(::WideText &Path);

// The two usage lines for the name, as a console gets them (wide, LF) and
// as a redirect does (the ANSI code page's bytes, CR LF).
bool UsageWide(LPCWSTR szName, ::WideText &Text);
bool UsageBytes(LPCWSTR szName, Bytes &Text);
// A check's failure when they cannot be made, which is this program's, not
// errtext's.
constexpr std::string_view USAGE_NOT_MADE = "the usage lines to compare cannot be made here";

#endif
