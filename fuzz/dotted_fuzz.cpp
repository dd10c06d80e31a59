// SPDX-License-Identifier: MIT
// Feeds dotted() arbitrary operands (the input up to its first zero byte) and compares the four
// bytes with a model of the scan, and with sscanf wherever every number fits in an int, from two
// start addresses that differ in every bit, so that a byte stored needlessly shows as well.
#include "dotted.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr unsigned char first[4] = {0xa5, 0x5a, 0xc3, 0x3c};

struct scan {
	unsigned char bytes[4];
	bool inrange;  // every number read lies within the range of int
};

bool isdecimal(char c)
{
	return c != '\0' && std::strchr("0123456789", c) != nullptr;
}

// model() scans the operand by the rule: blanks, an optional sign, at least one digit, a full
// stop directly after each of the first three numbers, and a stop at the first misfit.
scan model(char const* operand, unsigned char const start[4])
{
	scan result{};
	std::memcpy(result.bytes, start, 4);
	result.inrange = true;
	char const* p = operand;
	for (int n = 0; n < 4; n++) {
		if (n > 0) {
			if (*p != '.')
				break;
			p++;
		}
		while (*p != '\0' && std::strchr(" \t\n\v\f\r", *p) != nullptr)
			p++;
		bool negative = false;
		if (*p == '+' || *p == '-') {
			negative = *p == '-';
			p++;
		}
		if (!isdecimal(*p))
			break;
		char const* digits = p;
		while (isdecimal(*p))
			p++;
		// 256 divides 10^8, so the last eight digits alone decide the value modulo 256.
		std::size_t length = static_cast<std::size_t>(p - digits);
		char const* tail = length > 8 ? p - 8 : digits;
		unsigned value = 0;
		for (char const* d = tail; d < p; d++)
			value = value * 10 + static_cast<unsigned>(*d - '0');
		value %= 256;
		if (negative)
			value = (256 - value) % 256;
		result.bytes[n] = static_cast<unsigned char>(value);

		// The magnitude, with leading zeros passed over, against 2147483647 or 2147483648.
		while (digits < p - 1 && *digits == '0')
			digits++;
		std::size_t significant = static_cast<std::size_t>(p - digits);
		char const* limit = negative ? "2147483648" : "2147483647";
		// cppcheck 2.10 takes the loop above to end only on its first condition, and so
		// significant to be below 2; the zero test ends it as well.
		// cppcheck-suppress knownConditionTrueFalse
		if (significant > 10 || (significant == 10 && std::strncmp(digits, limit, 10) > 0))
			result.inrange = false;
	}
	return result;
}

void report(char const* against, char const* operand, unsigned char const start[4],
            unsigned char const got[4], unsigned char const want[4])
{
	std::fprintf(stderr,
	             "dotted_fuzz: differs from %s on \"%s\" from %u.%u.%u.%u: "
	             "got %u.%u.%u.%u, want %u.%u.%u.%u\n",
	             against, operand, start[0], start[1], start[2], start[3], got[0], got[1],
	             got[2], got[3], want[0], want[1], want[2], want[3]);
	std::abort();
}

void compare(char const* operand, unsigned char const start[4])
{
	unsigned char got[4];
	std::memcpy(got, start, 4);
	dotted(operand, got);

	scan want = model(operand, start);
	if (std::memcmp(got, want.bytes, 4) != 0)
		report("the model", operand, start, got, want.bytes);

	if (!want.inrange)
		return;
	signed char reference[4];
	std::memcpy(reference, start, 4);
	std::sscanf(operand, "%hhd.%hhd.%hhd.%hhd", &reference[0], &reference[1], &reference[2],
	            &reference[3]);
	unsigned char bytes[4];
	std::memcpy(bytes, reference, 4);
	if (std::memcmp(got, bytes, 4) != 0)
		report("sscanf", operand, start, got, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
	// A block of its own, so that a read past the terminating zero is caught.
	auto operand = std::make_unique<char[]>(size + 1);
	std::memcpy(operand.get(), data, size);
	operand[size] = '\0';

	unsigned char second[4];
	for (int i = 0; i < 4; i++)
		second[i] = static_cast<unsigned char>(~first[i]);
	compare(operand.get(), first);
	compare(operand.get(), second);
	return 0;
}
