// The platform's own answers, asked in this process the way errtext asks:
// what errtext must write is what these give.
#ifndef ERRTEXT_CONFORMANCE_ORACLE_H
#define ERRTEXT_CONFORMANCE_ORACLE_H

#include <windows.h>

#include "buffer.h"

// The network-management range, whose codes the module is offered.
constexpr DWORD FIRST_NETWORK_CODE = 2100;
constexpr DWORD LAST_NETWORK_CODE = 2999;

class Oracle
{
public:
	Oracle() = default;
	Oracle(const Oracle &) = delete;
	Oracle &operator=(const Oracle &) = delete;
	~Oracle() { Unload(); }

	// Loads the system directory's netmsg.dll, if there is one, as errtext
	// loads it; again after the module there has changed.
	void Load();
	void Unload();
	[[nodiscard]] bool HasModule() const { return m_hModule != nullptr; }

	// The text for the code in the ANSI code page, and as wide characters,
	// from the module (for the range) and the system table; empty when
	// there is none.
	bool Text(DWORD dwCode, Bytes &Text) const;
	bool WideText(DWORD dwCode, ::WideText &Text) const;
	// The same from the system table alone, or from the module alone.
	static bool SystemText(DWORD dwCode, Bytes &Text);
	bool ModuleText(DWORD dwCode, Bytes &Text) const;

private:
	template <typename Char> bool LookUp(DWORD dwCode, Buffer<Char> &Text) const;

	HMODULE m_hModule = nullptr;
};

// The system directory's netmsg.dll, and the other architecture's system
// directory on 64-bit Windows (false where there is none).
bool SystemModulePath(::WideText &Path);
bool OtherSystemModulePath(::WideText &Path);

// The two usage lines for the name, as a console gets them (wide, LF) and
// as a redirect does (the ANSI code page's bytes, CR LF).
bool UsageWide(LPCWSTR szName, ::WideText &Text);
bool UsageBytes(LPCWSTR szName, Bytes &Text);

#endif
