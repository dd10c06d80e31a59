// SPDX-License-Identifier: MIT
// The command line: option letters and operands, in four process-wide tables.
#pragma once

#include <cstdint>

constexpr int maxarguments = 8;  // operands after the eighth are passed over
constexpr int letters = 32;      // entries of a flag table; only 0 to 25 are ever set

extern std::int32_t arguments;              // operands recorded: 0 to maxarguments
extern char const* argument[maxarguments];  // the operands themselves, borrowed, in order
extern unsigned char flag[letters];         // flag[k] is 1 once 'a' + k was given
extern unsigned char uflag[letters];        // uflag[k] is 1 once 'A' + k was given

// argue() sorts vector[1] .. vector[count - 1] into option words and operands.
void argue(int count, char const* const* vector);

// reflag() inverts the flag of every letter in the string.
void reflag(char const* string);
