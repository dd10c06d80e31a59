// SPDX-License-Identifier: MIT
#include "dotted.h"

namespace {

bool blank(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

bool digit(char c)
{
	return c >= '0' && c <= '9';
}

}  // namespace

// The rules are those of sscanf with "%hhd.%hhd.%hhd.%hhd", but the byte is the number's
// value modulo 256 however many digits it has, where sscanf leaves long numbers undefined.
void dotted(char const* operand, unsigned char address[4])
{
	char const* p = operand;
	for (int i = 0; i < 4; i++) {
		if (i > 0 && *p++ != '.')
			return;
		while (blank(*p))
			p++;
		bool negative = *p == '-';
		if (*p == '-' || *p == '+')
			p++;
		if (!digit(*p))
			return;
		unsigned value = 0;
		for (; digit(*p); p++)
			value = (value * 10 + static_cast<unsigned>(*p - '0')) & 0xff;
		if (negative)
			value = (256 - value) & 0xff;
		address[i] = static_cast<unsigned char>(value);
	}
}
