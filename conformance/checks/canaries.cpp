// Checks that say when the oracle cannot be trusted: the whole run then
// ends with status 2, as no check of errtext would mean anything.
#include <string_view>

#include "base/files.h"
#include "base/report.h"
#include "checks/checks.h"

using namespace std::string_view_literals;

namespace
{

// The error of a lookup that did not answer, after the reason.
void WithError(Bytes &Why, std::string_view What, DWORD dwError)
{
	Why.Append(What);
	if (dwError != 0) {
		Why.Append(": error "sv);
		AppendNumber(dwError, Why);
	}
}

} // namespace

bool CheckCanaries(Context &Ctx)
{
	bool bOk = true;
	const auto Canary = [&](bool bHolds, std::string_view What) {
		if (!bHolds)
			Ctx.report.PrintLine("FAIL", L"canary", {}, What);
		bOk = bOk && bHolds;
	};
	const WORD wMachine = MachineOf(Ctx.options.Errtext.Data());
	Canary(wMachine != 0, "errtext.exe is not a Windows program: it has no PE header");
	Canary(wMachine == 0 || wMachine == MachineOf(nullptr),
	       "errtext.exe is not of this program's architecture, so the lookups here are not "
	       "its");
	Bytes Text;
	Bytes Why;
	DWORD dwError = Oracle::SystemText(2, Text);
	WithError(Why, "the system has no text for code 2", dwError);
	Canary(dwError == 0 && Text.Size() != 0, Why.View());
	WideText SystemModule;
	if (SystemModulePath(SystemModule) &&
	    GetFileAttributesW(SystemModule.Data()) != INVALID_FILE_ATTRIBUTES) {
		Why.Clear();
		dwError = Ctx.oracle.ModuleText(2102, Text);
		WithError(Why,
		          "the system directory's netmsg.dll gives no text for 2102 when loaded "
		          "as a data file by its full path",
		          dwError);
		Canary(Ctx.oracle.HasModule() && dwError == 0 && Text.Size() != 0, Why.View());
	}
	return bOk;
}
