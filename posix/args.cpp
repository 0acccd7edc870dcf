/*
 * Builds the wide argument vector in one malloc block, so the caller releases pointers and
 * characters with a single std::free. A first pass sizes the block by byte counts, and a second
 * decodes each argument into what is left of it.
 */
#include "args.h"
#include "utf8.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

wchar_t **WideArguments(std::span<char *const> Arguments)
{
	// Each byte decodes to at most one wide character.
	std::size_t cchTotal = 0;
	for (const char *Argument : Arguments)
		cchTotal += std::strlen(Argument) + 1;

	const std::size_t cPointers = Arguments.size() + 1;
	void *Block = std::malloc(cPointers * sizeof(wchar_t *) + cchTotal * sizeof(wchar_t));
	if (Block == nullptr)
		return nullptr;

	// The pointers first, then the characters they point to.
	const std::span<wchar_t *> Pointers(static_cast<wchar_t **>(Block), cPointers);
	std::span<wchar_t> Characters(reinterpret_cast<wchar_t *>(Pointers.data() + cPointers),
	                              cchTotal);
	for (std::size_t i = 0; i < Arguments.size(); i++) {
		const std::string_view Argument(Arguments[i]);
		Pointers[i] = Characters.data();
		// "ab" uses three characters, its NUL included, and the next argument starts right after.
		Characters = Characters.subspan(DecodeUtf8(Argument, Characters) + 1);
	}
	Pointers[Arguments.size()] = nullptr;
	return Pointers.data();
}
