/*
 * Notes a console's code pages and modes and puts them back after runs that may have changed them.
 * The free PutBack compares with a state its caller holds; UsersConsole holds its own, which Keep
 * notes once, PutBack restores after each run, and Check and the destructor restore again. Those
 * three do nothing until Keep has succeeded.
 */
#include "launch/console_state.h"

#include <string_view>

#include "base/handles.h"
#include "base/report.h"
#include "base/text.h"

using namespace std::string_view_literals;

namespace
{

// The first thing that differs, said in Detail, if nothing is said there
// yet.
void Describe(const ConsoleState &Before, const ConsoleState &After, Bytes &Detail)
{
	const auto Changed = [&Detail](std::string_view What, DWORD dwBefore, DWORD dwAfter) {
		// Text already in Detail silences later differences: if the output page went from 437 to
		// 65001 and a mode changed too, only the page is told.
		if (dwBefore == dwAfter || Detail.Size() != 0)
			return;
		Detail.Append(What);
		Detail.Append(" was changed from "sv);
		AppendNumber(dwBefore, Detail);
		Detail.Append(" to "sv);
		AppendNumber(dwAfter, Detail);
	};
	Changed("the console's output code page", Before.uOutputPage, After.uOutputPage);
	Changed("the console's input code page", Before.uInputPage, After.uInputPage);
	Changed("the screen buffer's mode", Before.dwOutputMode, After.dwOutputMode);
	Changed("the console input's mode", Before.dwInputMode, After.dwInputMode);
}

void Restore(HANDLE hOutput, HANDLE hInput, const ConsoleState &Before)
{
	SetConsoleOutputCP(Before.uOutputPage);
	SetConsoleCP(Before.uInputPage);
	SetConsoleMode(hOutput, Before.dwOutputMode);
	SetConsoleMode(hInput, Before.dwInputMode);
}

} // namespace

ConsoleState StateOf(HANDLE hOutput, HANDLE hInput)
{
	ConsoleState State{};
	State.uOutputPage = GetConsoleOutputCP();
	State.uInputPage = GetConsoleCP();
	GetConsoleMode(hOutput, &State.dwOutputMode);
	GetConsoleMode(hInput, &State.dwInputMode);
	return State;
}

void PutBack(HANDLE hOutput, HANDLE hInput, const ConsoleState &Before, Bytes &Detail)
{
	// Described before it is restored, since afterwards the state read would match Before.
	Describe(Before, StateOf(hOutput, hInput), Detail);
	Restore(hOutput, hInput, Before);
}

void UsersConsole::Keep()
{
	// Whatever the standard handles are, the console itself: a run
	// reaches it by CONIN$ and CONOUT$ as well.
	m_hOutput.Reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
	                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
	                            nullptr));
	m_hInput.Reset(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
	                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
	                           nullptr));
	DWORD dwMode = 0;
	if (!m_hOutput.Held() || GetConsoleOutputCP() == 0 ||
	    GetConsoleMode(m_hOutput.Get(), &dwMode) == FALSE)
		return;
	// m_bKept is set last: the other methods enter the section and compare with m_Found on the
	// strength of it alone.
	InitializeCriticalSection(&m_Section);
	m_Found = StateOf(m_hOutput.Get(), m_hInput.Get());
	m_bKept = true;
}

UsersConsole::~UsersConsole()
{
	if (!m_bKept)
		return;
	PutBack();
	DeleteCriticalSection(&m_Section);
}

void UsersConsole::PutBack()
{
	if (!m_bKept)
		return;
	// Reading, noting and restoring are one step, or a thread could read the console while another
	// has only half restored it.
	const Lock Held(m_Section);
	const ConsoleState Now = StateOf(m_hOutput.Get(), m_hInput.Get());
	Bytes Detail;
	Describe(m_Found, Now, Detail);
	if (Detail.Size() != 0 && !m_bChanged) {
		m_bChanged = true;
		m_Changed = Now;
	}
	Restore(m_hOutput.Get(), m_hInput.Get(), m_Found);
}

void UsersConsole::Check(Report &Out)
{
	if (!m_bKept)
		return;
	// Notes a change made since the last put-back, before m_bChanged is read.
	PutBack();
	Bytes Change;
	Describe(m_Found, m_Changed, Change);
	Bytes Detail;
	Detail.Append("a run left it changed, and it was put back: "sv);
	Detail.Append(Change.View());
	Out.Check(!m_bChanged, L"the console this program runs in", {}, Detail.View());
}
