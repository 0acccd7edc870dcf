// Where a row of the command-line table wants the tests' module (cases.h's
// Module), put there for the rows of that kind and taken away after them:
// nowhere; planted, a copy beside a copy of errtext and one in the runs'
// current directory, where errtext must not load it from; or in this
// view's or the other architecture's system directory, never over a file
// that is there.
#ifndef ERRTEXT_CONFORMANCE_PLACEMENT_H
#define ERRTEXT_CONFORMANCE_PLACEMENT_H

#include <windows.h>

#include "base/buffer.h"
#include "checks/cases.h"
#include "checks/checks.h"

class Placement
{
public:
	Placement(const Context &Ctx, Module eModule);
	Placement(const Placement &) = delete;
	Placement &operator=(const Placement &) = delete;
	Placement(Placement &&) = delete;
	Placement &operator=(Placement &&) = delete;
	~Placement();

	// Null when the rows can run, else why not; and whether that is the
	// options' choice, a skip, or a check that cannot run.
	[[nodiscard]] LPCSTR Skip() const { return m_szSkip; }
	[[nodiscard]] bool Chosen() const { return m_bChosen; }
	// The program the rows run: the copy that the planted modules lie
	// beside, or errtext.exe itself.
	[[nodiscard]] LPCWSTR Program() const { return m_szProgram; }

private:
	Module m_eModule;
	LPCWSTR m_szProgram;
	LPCSTR m_szSkip = nullptr;
	bool m_bChosen = false;
	WideText m_Beside;
	WideText m_Work;
	// The system directory's copy, where one was put there.
	WideText m_Installed;
};

#endif
