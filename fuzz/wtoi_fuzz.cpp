// The start-up's decoding of an argument and _wtoi on the result.  The
// decoding must give back the argument's bytes when encoded again, and on
// ASCII input _wtoi must agree with the C library's wcstol clamped to int.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <span>
#include <string>
#include <string_view>

#include "utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	// An argument ends at its first NUL, as on a command line.
	const std::string_view Input(reinterpret_cast<const char *>(data), size);
	const std::string_view Bytes = Input.substr(0, Input.find('\0'));

	std::wstring Wide(Bytes.size() + 1, L'#');
	Wide.resize(DecodeUtf8(Bytes, Wide));
	std::string Again;
	for (const wchar_t wc : Wide) {
		std::array<char, UTF8_MAX_BYTES> Encoded{};
		Again.append(Encoded.data(), EncodeUtf8(wc, Encoded));
	}
	if (Again != Bytes)
		std::abort();

	if (std::ranges::all_of(Bytes,
	                        [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
		const long expected =
		        std::clamp(std::wcstol(Wide.c_str(), nullptr, 10),
		                   static_cast<long>(INT_MIN), static_cast<long>(INT_MAX));
		if (_wtoi(Wide.c_str()) != expected)
			std::abort();
	} else {
		static_cast<void>(_wtoi(Wide.c_str()));
	}
	return 0;
}
