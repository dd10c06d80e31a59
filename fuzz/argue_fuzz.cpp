// SPDX-License-Identifier: MIT
// Feeds argue() and reflag() arbitrary command lines and checks the four tables against a
// model of their own. The input is split at every zero byte: the number of pieces is the
// argument count (no input gives 0, input without a zero byte gives 1), the first piece is the
// string given to reflag(), and the others are the arguments 1 to count - 1.
#include "argue.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(char const* what)
{
	std::fprintf(stderr, "argue_fuzz: %s\n", what);
	std::abort();
}

void check(bool ok, char const* what)
{
	if (!ok)
		fail(what);
}

constexpr std::string_view lowercase = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view uppercase = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t none = std::string_view::npos;

// table() gives the model's entry for byte c, or null when c is no ASCII letter.
unsigned char* table(unsigned char (&lower)[letters], unsigned char (&upper)[letters],
                     unsigned char c)
{
	auto letter = static_cast<char>(c);
	if (std::size_t at = lowercase.find(letter); at != none)
		return &lower[at];
	if (std::size_t at = uppercase.find(letter); at != none)
		return &upper[at];
	return nullptr;
}

void reset()
{
	arguments = 0;
	for (auto& entry : argument)
		entry = nullptr;
	std::memset(flag, 0, sizeof flag);
	std::memset(uflag, 0, sizeof uflag);
}

void checkflags(char const* when)
{
	for (int k = 0; k < letters; k++) {
		check(flag[k] <= 1 && uflag[k] <= 1, when);
		if (k >= 26)
			check(flag[k] == 0 && uflag[k] == 0, when);
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
	// Every piece lives in a block of its own, so that a read past its zero byte is caught.
	std::vector<std::unique_ptr<char[]>> pieces;
	if (size > 0) {
		std::size_t start = 0;
		for (std::size_t i = 0; i <= size; i++) {
			if (i < size && data[i] != 0)
				continue;
			std::size_t length = i - start;
			auto piece = std::make_unique<char[]>(length + 1);
			std::memcpy(piece.get(), data + start, length);
			piece[length] = '\0';
			pieces.push_back(std::move(piece));
			start = i + 1;
		}
	}
	int count = static_cast<int>(pieces.size());

	// Entry 0 and the closing entry are null: argue() must read neither.
	auto vector = std::make_unique<char const*[]>(pieces.size() + 1);
	for (std::size_t i = 1; i < pieces.size(); i++)
		vector[i] = pieces[i].get();
	vector[0] = nullptr;
	vector[pieces.size()] = nullptr;

	reset();
	argue(count, vector.get());

	// The model: operands are the arguments whose first byte is no dash, the first eight kept;
	// a letter is set when it stands after the first byte of an argument that begins with one.
	std::vector<int> operands;
	unsigned char lower[letters] = {};
	unsigned char upper[letters] = {};
	for (int i = 1; i < count; i++) {
		char const* word = pieces[static_cast<std::size_t>(i)].get();
		if (word[0] != '-') {
			operands.push_back(i);
			continue;
		}
		for (char const* p = word + 1; *p != '\0'; p++)
			if (unsigned char* f = table(lower, upper, static_cast<unsigned char>(*p)))
				*f = 1;
	}
	std::size_t kept = operands.size() < 8 ? operands.size() : 8;

	check(arguments >= 0 && arguments <= maxarguments, "arguments out of 0..8");
	check(static_cast<std::size_t>(arguments) == kept, "arguments differs from the model");
	int last = 0;
	for (int k = 0; k < arguments; k++) {
		int position = 0;
		for (int i = 1; i < count; i++)
			if (argument[k] == vector[static_cast<std::size_t>(i)])
				position = i;
		check(position > 0, "an operand entry is none of the vector's pointers");
		check(position > last, "operand entries out of order");
		check(position == operands[static_cast<std::size_t>(k)],
		      "an operand entry is not the k-th non-dash argument");
		last = position;
	}
	for (int k = arguments; k < maxarguments; k++)
		check(argument[k] == nullptr, "an entry from arguments on is set");
	checkflags("argue left a flag out of 0 or 1, or set entries 26 to 31");
	check(std::memcmp(flag, lower, sizeof flag) == 0, "flag differs from the model");
	check(std::memcmp(uflag, upper, sizeof uflag) == 0, "uflag differs from the model");

	// reflag() on the first piece flips the letters that occur in it an odd number of times.
	char const* string = count > 0 ? pieces[0].get() : "";
	unsigned occurrences[2][letters] = {};
	for (char const* p = string; *p != '\0'; p++) {
		if (std::size_t at = lowercase.find(*p); at != none)
			occurrences[0][at]++;
		if (std::size_t at = uppercase.find(*p); at != none)
			occurrences[1][at]++;
	}
	reflag(string);
	for (int k = 0; k < letters; k++) {
		check(flag[k] == (lower[k] ^ (occurrences[0][k] & 1)), "reflag: wrong flag");
		check(uflag[k] == (upper[k] ^ (occurrences[1][k] & 1)), "reflag: wrong uflag");
	}
	checkflags("reflag left a flag out of 0 or 1, or set entries 26 to 31");
	check(arguments == static_cast<std::int32_t>(kept), "reflag changed arguments");
	return 0;
}
