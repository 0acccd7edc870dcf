/*
 * Gives the runs a console screen buffer to write to, and reads back from it what a user would see
 * there. Make comes first, since the other methods work on the handle it stores. Clear then sets
 * the cells to blanks in COLOURS, which is the state OtherColours later compares them with. After
 * a run, ReadBack joins the buffer's rows and passes them through AsShown, so that an expected
 * text put through AsShown as well can be compared with the result.
 */
#include "launch/screen.h"

#include <algorithm>
#include <array>
#include <span>

namespace
{

// Wide enough that no line of a text wraps: consoles differ exactly in
// how they wrap.
constexpr SHORT BUFFER_WIDTH = 400;
// As tall as a window is made at first, at least.
constexpr SHORT BUFFER_HEIGHT = 60;
// The colours a console is given, which errtext's text keeps.
constexpr WORD COLOURS = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

} // namespace

// What is set before each step that can fail, so that a false return leaves it naming the step
// that did.
bool Screen::Make(std::string_view &What)
{
	SECURITY_ATTRIBUTES Inherited = {sizeof Inherited, nullptr, TRUE};
	m_hConsole.Reset(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
	                                           FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherited,
	                                           CONSOLE_TEXTMODE_BUFFER, nullptr));
	What = "no console screen buffer can be made here";
	if (!m_hConsole.Held())
		return false;
	// Never shorter than its window, which a console may make as tall as
	// the buffer it starts with.
	CONSOLE_SCREEN_BUFFER_INFO Info;
	// A window with Top 0 and Bottom 74 has 75 rows, so the buffer gets 75; with 60 rows or fewer,
	// or when the state cannot be read, it gets 60.
	if (GetConsoleScreenBufferInfo(m_hConsole.Get(), &Info) != FALSE &&
	    Info.srWindow.Bottom - Info.srWindow.Top + 1 > BUFFER_HEIGHT)
		Info.dwSize.Y = static_cast<SHORT>(Info.srWindow.Bottom - Info.srWindow.Top + 1);
	else
		Info.dwSize.Y = BUFFER_HEIGHT;
	What = "the console screen buffer cannot be made wide";
	if (SetConsoleScreenBufferSize(m_hConsole.Get(), COORD{BUFFER_WIDTH, Info.dwSize.Y}) ==
	    FALSE)
		return false;
	// CONIN$ names the console's own input, even where standard input is redirected.
	m_hInput.Reset(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
	                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
	                           nullptr));
	return true;
}

// Spaces are counted, not copied, until the next character decides: a LF or the end of the text
// drops them, and any other character puts them back first. A CR leaves the count alone, so "ab
// \r\n c" becomes "ab\n c". Text must not be a view of Shown, which is cleared first.
void AsShown(std::wstring_view Text, WideText &Shown)
{
	Shown.Clear();
	std::size_t cSpaces = 0;
	for (const WCHAR c : Text) {
		if (c == L'\r')
			continue;
		if (c == L' ') {
			cSpaces++;
			continue;
		}
		if (c != L'\n')
			for (; cSpaces != 0; cSpaces--)
				Shown.Append(L' ');
		cSpaces = 0;
		Shown.Append(c);
	}
}

bool Screen::ReadBack(WideText &Text) const
{
	const HANDLE hConsole = m_hConsole.Get();
	CONSOLE_SCREEN_BUFFER_INFO Info;
	// Row holds BUFFER_WIDTH cells, so a wider buffer is refused rather than read past the array's
	// end.
	if (GetConsoleScreenBufferInfo(hConsole, &Info) == FALSE || Info.dwSize.X > BUFFER_WIDTH)
		return false;
	std::array<WCHAR, BUFFER_WIDTH> Row{};
	WideText Raw;
	for (SHORT y = 0; y < Info.dwSize.Y; y++) {
		DWORD cchRead = 0;
		if (ReadConsoleOutputCharacterW(hConsole, Row.data(),
		                                static_cast<DWORD>(Info.dwSize.X), COORD{0, y},
		                                &cchRead) == FALSE)
			return false;
		// The buffer holds cells and no line ends, so each row is given its LF here.
		if (!Raw.Append(Row.data(), cchRead) || !Raw.Append(L'\n'))
			return false;
	}
	AsShown(Raw.View(), Text);
	return true;
}

// Where.X is the column and Where.Y the row, both from 0: the fourth cell of the third row gives
// {3, 2}. Blank cells are compared too, since they have attributes of their own.
bool Screen::OtherColours(COORD &Where) const
{
	const HANDLE hConsole = m_hConsole.Get();
	const WORD wAttributes = COLOURS;
	CONSOLE_SCREEN_BUFFER_INFO Info;
	if (GetConsoleScreenBufferInfo(hConsole, &Info) == FALSE || Info.dwSize.X > BUFFER_WIDTH)
		return false;
	std::array<WORD, BUFFER_WIDTH> Row{};
	for (SHORT y = 0; y < Info.dwSize.Y; y++) {
		DWORD cRead = 0;
		if (ReadConsoleOutputAttribute(hConsole, Row.data(),
		                               static_cast<DWORD>(Info.dwSize.X), COORD{0, y},
		                               &cRead) == FALSE)
			return false;
		const std::span<const WORD> Read(Row.data(), cRead);
		const auto Other = std::find_if(Read.begin(), Read.end(),
		                                [wAttributes](WORD w) { return w != wAttributes; });
		if (Other != Read.end()) {
			Where = COORD{static_cast<SHORT>(Other - Read.begin()), y};
			return true;
		}
	}
	return false;
}

bool Screen::Clear() const
{
	const HANDLE hConsole = m_hConsole.Get();
	const WORD wAttributes = COLOURS;
	CONSOLE_SCREEN_BUFFER_INFO Info;
	DWORD cWritten = 0;
	// The attribute set first applies to text written later; the cells already there need the
	// second fill, since filling characters leaves their colours as they were. At 400 by 60 each
	// fill covers 24000 cells. The first call that fails ends the chain.
	return SetConsoleTextAttribute(hConsole, wAttributes) != FALSE &&
	       GetConsoleScreenBufferInfo(hConsole, &Info) != FALSE &&
	       FillConsoleOutputCharacterW(hConsole, L' ',
	                                   static_cast<DWORD>(Info.dwSize.X * Info.dwSize.Y),
	                                   COORD{0, 0}, &cWritten) != FALSE &&
	       FillConsoleOutputAttribute(hConsole, wAttributes,
	                                  static_cast<DWORD>(Info.dwSize.X * Info.dwSize.Y),
	                                  COORD{0, 0}, &cWritten) != FALSE &&
	       SetConsoleCursorPosition(hConsole, COORD{0, 0}) != FALSE;
}

std::wstring_view WithoutEmptyRows(std::wstring_view Text)
{
	// The last line's own LF goes too: "a\n\n\n" gives "a", and a text of LFs alone gives an empty
	// view. The result points into Text's storage and must not outlive it.
	while (!Text.empty() && Text.back() == L'\n')
		Text.remove_suffix(1);
	return Text;
}
