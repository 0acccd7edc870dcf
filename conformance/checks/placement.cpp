/*
 * Puts the tests' module in place for as long as a Placement lives. The constructor records either
 * the paths it filled or a reason in m_szSkip, which the caller has to read before it runs rows.
 * The destructor removes what was recorded, so the object must outlive those runs, and the context
 * must outlive the object, whose program path points into it.
 */
#include "checks/placement.h"

#include "base/files.h"
#include "checks/modules.h"
#include "oracle/oracle.h"

Placement::Placement(const Context &Ctx, Module eModule)
    : m_eModule(eModule), m_szProgram(eModule == Module::Planted ? Ctx.folders.CopiedErrtext.Data()
                                                                 : Ctx.options.Errtext.Data())
{
	const Options &Given = Ctx.options;
	if (eModule == Module::None)
		return;
	if (Given.Module.Size() == 0) {
		m_szSkip = "needs --module";
		m_bChosen = true;
		return;
	}
	if (eModule == Module::Planted) {
		// When the second copy fails, the rows are skipped, but the destructor still deletes the
		// first.
		if (!Join(m_Beside, Ctx.folders.Copy.View(), L"netmsg.dll") ||
		    !Join(m_Work, Ctx.folders.Work.View(), L"netmsg.dll") ||
		    CopyFileW(Given.Module.Data(), m_Beside.Data(), FALSE) == FALSE ||
		    CopyFileW(Given.Module.Data(), m_Work.Data(), FALSE) == FALSE)
			m_szSkip = "the module cannot be planted";
		return;
	}
	if (!Given.bWriteSystem) {
		m_szSkip = "needs --write-system-directory";
		m_bChosen = true;
		return;
	}
	WideText Target;
	if (eModule == Module::System && !SystemModulePath(Target)) {
		m_szSkip = "the system directory's path cannot be had";
		return;
	}
	if (eModule == Module::OtherSystem && !OtherSystemModulePath(Target)) {
		m_szSkip = "there is no other architecture's system directory";
		m_bChosen = true;
		return;
	}
	// A system directory's own module is never replaced.
	if (PlaceModule(Given, Target))
		m_Installed.Append(Target.View());
	else
		m_szSkip = "the system directory has a netmsg.dll of its own, which is never "
		           "replaced, or cannot be written";
}

Placement::~Placement()
{
	// Set only after PlaceModule succeeded, so a file that was there before is not touched.
	if (m_Installed.Size() != 0)
		RemovePlacedModule(m_Installed);
	if (m_eModule == Module::Planted) {
		DeleteFileW(m_Beside.Data());
		DeleteFileW(m_Work.Data());
	}
}
