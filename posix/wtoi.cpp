#include <climits>
#include <cwchar>

// The Windows runtime's _wtoi: leading white space, one optional sign,
// decimal digits up to the first other character, 0 when there is no
// number.  Values beyond int saturate, as there.  The name is the
// runtime's, which reserves it.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" int _wtoi(const wchar_t *str)
{
	const wchar_t *p = str;
	long long value = 0;
	bool negative = false;

	while (*p == L' ' || (*p >= L'\t' && *p <= L'\r'))
		p++;
	if (*p == L'+' || *p == L'-')
		negative = *p++ == L'-';
	// Past INT_MAX more digits only push further into saturation.
	for (; *p >= L'0' && *p <= L'9' && value <= INT_MAX; p++)
		value = value * 10 + (*p - L'0');

	if (negative)
		return value > -static_cast<long long>(INT_MIN) ? INT_MIN
		                                                : static_cast<int>(-value);
	return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}
