#include "launch/console_state.h"

#include <string_view>

#include "base/handles.h"
#include "base/report.h"
#include "base/text.h"

namespace
{

// The user's console, as it was found, and the first change that a run
// made to it.  Plain data, set up before any run: nothing here links the
// C++ runtime's guarded statics.
struct Kept {
	bool bKept;
	HANDLE hOutput;
	HANDLE hInput;
	ConsoleState Found;
	CRITICAL_SECTION Section;
	bool bChanged;
	ConsoleState Changed;
};

Kept &Users()
{
	static Kept Console{};
	return Console;
}

// The first thing that differs, said in Detail, if nothing is said there
// yet.
void Describe(const ConsoleState &Before, const ConsoleState &After, Bytes &Detail)
{
	const auto Changed = [&Detail](std::string_view What, DWORD dwBefore, DWORD dwAfter) {
		if (dwBefore == dwAfter || Detail.Size() != 0)
			return;
		Detail.Append(What);
		Detail.Append(" was changed from ");
		AppendNumber(dwBefore, Detail);
		Detail.Append(" to ");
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
	Describe(Before, StateOf(hOutput, hInput), Detail);
	Restore(hOutput, hInput, Before);
}

void KeepUsersConsole()
{
	Kept &Console = Users();
	// Whatever the standard handles are, the console itself: a run
	// reaches it by CONIN$ and CONOUT$ as well.
	Console.hOutput =
	        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
	                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
	Console.hInput =
	        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
	                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
	DWORD dwMode = 0;
	if (Console.hOutput == INVALID_HANDLE_VALUE || GetConsoleOutputCP() == 0 ||
	    GetConsoleMode(Console.hOutput, &dwMode) == FALSE)
		return;
	InitializeCriticalSection(&Console.Section);
	Console.Found = StateOf(Console.hOutput, Console.hInput);
	Console.bKept = true;
}

void PutUsersConsoleBack()
{
	Kept &Console = Users();
	if (!Console.bKept)
		return;
	const Lock Held(Console.Section);
	const ConsoleState Now = StateOf(Console.hOutput, Console.hInput);
	Bytes Detail;
	Describe(Console.Found, Now, Detail);
	if (Detail.Size() != 0 && !Console.bChanged) {
		Console.bChanged = true;
		Console.Changed = Now;
	}
	Restore(Console.hOutput, Console.hInput, Console.Found);
}

void CheckUsersConsole()
{
	Kept &Console = Users();
	if (!Console.bKept)
		return;
	PutUsersConsoleBack();
	Bytes Change;
	Describe(Console.Found, Console.Changed, Change);
	Bytes Detail;
	Detail.Append("a run left it changed, and it was put back: ");
	Detail.Append(Change.View());
	Check(!Console.bChanged, L"the console this program runs in", {}, Detail.View());
}
