// SPDX-License-Identifier: MIT
// show() and complain() write their own digits and brackets: each must give the bytes that
// printf gives with the same format, for every code and every answer byte.
#include "console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Captured redirects standard output to a file of its own while it lives; text() writes out
// the clients' output buffer (leave() does) and answers what was written.
class Captured {
public:
	Captured() : file(std::tmpfile()), saved(dup(STDOUT_FILENO))
	{
		std::fflush(stdout);
		leave();
		dup2(fileno(file), STDOUT_FILENO);
	}
	~Captured()
	{
		leave();
		dup2(saved, STDOUT_FILENO);
		close(saved);
		std::fclose(file);
	}
	Captured(Captured const&) = delete;
	Captured& operator=(Captured const&) = delete;

	std::string text()
	{
		leave();
		std::string all;
		std::rewind(file);
		for (int c; (c = std::fgetc(file)) != EOF;)
			all += static_cast<char>(c);
		return all;
	}

private:
	std::FILE* file;
	int saved;
};

std::string printed(char const* format, int code)
{
	char text[64];
	std::snprintf(text, sizeof text, format, code);
	return text;
}

TEST(Complain, WritesTheCodeAsPrintfDoes)
{
	for (char const* message : {"socket error %d\n", "recv error %d\n"})
		for (int code : {0, 1, 9, 10, 99, 111, 146, 1000, INT_MAX, -1, -10, INT_MIN}) {
			Captured out;
			errno = code;
			complain(message);
			EXPECT_EQ(out.text(), printed(message, code))
			    << message << " with " << code;
		}
}

TEST(Show, WritesTheAnswerUpToItsFirstZeroByte)
{
	struct Case {
		std::string received;
		std::string want;
	};
	std::string raw;
	for (int c = 1; c < 256; c++)
		raw += static_cast<char>(c);
	Case const cases[] = {
	    {"", "[]\n"},
	    {"one\n", "[one\n]\n"},
	    {std::string("ab\0cd", 5), "[ab]\n"},
	    {std::string("\0x", 2), "[]\n"},
	    {raw, "[" + raw + "]\n"},
	};
	for (Case const& c : cases) {
		std::string line = c.received + "garbage behind the answer";
		Captured out;
		show(line.data(), c.received.size());
		EXPECT_EQ(out.text(), c.want) << testing::PrintToString(c.received);
	}
}

}  // namespace
