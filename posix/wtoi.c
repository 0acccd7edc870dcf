#include <limits.h>
#include <wchar.h>

/*
 * The Windows runtime's _wtoi: leading white space, one optional sign,
 * decimal digits up to the first other character, 0 when there is no
 * number.  Values beyond int saturate, as there.
 */
int _wtoi(const wchar_t *str) /* NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp):
                                 the runtime's name */
{
	const wchar_t *p = str;
	long long value = 0;
	int negative = 0;

	while (*p == L' ' || (*p >= L'\t' && *p <= L'\r'))
		p++;
	if (*p == L'+' || *p == L'-')
		negative = *p++ == L'-';
	/* Past INT_MAX more digits only push further into saturation. */
	for (; *p >= L'0' && *p <= L'9' && value <= INT_MAX; p++)
		value = value * 10 + (*p - L'0');

	if (negative)
		return value > -(long long)INT_MIN ? INT_MIN : (int)-value;
	return value > INT_MAX ? INT_MAX : (int)value;
}
