// SPDX-License-Identifier: MIT
#include "argue.h"

std::int32_t arguments;
char const* argument[maxarguments];
unsigned char flag[letters];
unsigned char uflag[letters];

// letter() gives the flag entry that byte c names, or null when c is no ASCII letter.
static unsigned char* letter(unsigned char c)
{
	if (c >= 'a' && c <= 'z')
		return &flag[c - 'a'];
	if (c >= 'A' && c <= 'Z')
		return &uflag[c - 'A'];
	return nullptr;
}

void argue(int count, char const* const* vector)
{
	for (int i = 1; i < count; i++) {
		char const* word = vector[i];
		if (word[0] == '-') {
			for (char const* p = word + 1; *p != '\0'; p++)
				if (unsigned char* f = letter(static_cast<unsigned char>(*p)))
					*f = 1;
		} else if (arguments < maxarguments) {
			argument[arguments++] = word;
		}
	}
}

void reflag(char const* string)
{
	for (char const* p = string; *p != '\0'; p++)
		if (unsigned char* f = letter(static_cast<unsigned char>(*p)))
			*f ^= 1;
}
