// A console screen buffer that the runs write to and that is read back
// whole, in this process's own console: the screen's input and output
// apart from what the checks make of them.
#ifndef ERRTEXT_CONFORMANCE_SCREEN_H
#define ERRTEXT_CONFORMANCE_SCREEN_H

#include <windows.h>

#include <string_view>

#include "base/buffer.h"
#include "base/handles.h"

class Screen
{
public:
	// A buffer 400 columns wide, in the console's own colours, inheritable
	// for the runs, and the console's input; false, with what failed, when
	// it cannot be made (the system's error is then the last one).
	bool Make(std::string_view &What);

	[[nodiscard]] HANDLE Output() const { return m_hConsole.Get(); }
	[[nodiscard]] HANDLE Input() const { return m_hInput.Get(); }

	// Empty, in the console's own colours, the cursor at the top.
	[[nodiscard]] bool Clear() const;
	// What the whole buffer shows, every row of it, as AsShown gives it:
	// a text that a program writes anywhere, not only up to the cursor,
	// is what it shows.
	bool ReadBack(WideText &Text) const;
	// The first cell whose colours are not those the console was given,
	// as its row and column; false when every cell has them.
	bool OtherColours(COORD &Where) const;

private:
	FileOwner m_hConsole;
	FileOwner m_hInput;
};

// The text as a console shows it: lines without CR and without the spaces
// that pad a row of the buffer.
void AsShown(std::wstring_view Text, WideText &Shown);
// The shown text without the empty rows below it.
std::wstring_view WithoutEmptyRows(std::wstring_view Text);

#endif
