// SPDX-License-Identifier: MIT
#include "argue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace {

class Argue : public testing::Test {
protected:
	void SetUp() override
	{
		arguments = 0;
		for (auto& a : argument)
			a = nullptr;
		std::memset(flag, 0, sizeof flag);
		std::memset(uflag, 0, sizeof uflag);
	}

	// run() calls argue with a program name and the given words, as main does; the
	// vector has no closing null entry, so a read past the count is caught by ASan. The
	// words live as long as the test, since the tables keep pointers to them.
	void run(std::vector<std::string> const& words)
	{
		vector.assign({"prog"});
		for (auto const& w : words)
			vector.push_back(kept.emplace_back(w).c_str());
		argue(static_cast<int>(vector.size()), vector.data());
	}

	std::vector<char const*> vector;
	std::deque<std::string> kept;
};

// named() lists the letters whose flags are 1, and fails on any entry that is not 0 or 1
// or that lies beyond the 26 letters.
std::string named(unsigned char const* table, char first)
{
	std::string set;
	for (int k = 0; k < letters; k++) {
		EXPECT_LE(table[k], 1) << "entry " << k;
		if (k >= 26)
			EXPECT_EQ(table[k], 0) << "entry " << k;
		else if (table[k])
			set += static_cast<char>(first + k);
	}
	return set;
}

std::vector<std::string> operands()
{
	std::vector<std::string> got;
	for (int k = 0; k < maxarguments; k++) {
		if (k < arguments)
			got.emplace_back(argument[k]);
		else
			EXPECT_EQ(argument[k], nullptr) << "entry " << k;
	}
	return got;
}

struct Case {
	char const* name;
	std::vector<std::string> words;
	std::vector<std::string> operands;
	std::string lower, upper;
};

void PrintTo(Case const& c, std::ostream* os)
{
	*os << c.name;
}

std::vector<Case> const cases = {
    {"nothing", {}, {}, "", ""},
    {"empty argument is an operand", {""}, {""}, "", ""},
    {"ninth and tenth operands dropped",
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
     {"1", "2", "3", "4", "5", "6", "7", "8"},
     "",
     ""},
    {"lone dash is no operand", {"a", "-", "b"}, {"a", "b"}, "", ""},
    {"two dashes and x", {"--x"}, {}, "x", ""},
    {"letters, digit, capital", {"-ab1Q"}, {}, "ab", "Q"},
    {"negative number", {"-123"}, {}, "", ""},
    {"bytes above 127", {"-\xc3\xa9\xff\x80", "\xc3\xa9"}, {"\xc3\xa9"}, "", ""},
    {"option after operands", {"x", "y", "-z"}, {"x", "y"}, "z", ""},
    {"letter given twice", {"-aa", "-a"}, {}, "a", ""},
    {"ends of the ranges", {"-azAZ"}, {}, "az", "AZ"},
    {"just outside the ranges", {"-@[`{"}, {}, "", ""},
    {"no end-of-options marker", {"--", "-v", "w"}, {"w"}, "v", ""},
    {"option words take no value", {"-p", "9", "-Lh"}, {"9"}, "hp", "L"},
};

class ArgueCases : public Argue, public testing::WithParamInterface<Case> {};

TEST_P(ArgueCases, RecordsOperandsAndFlags)
{
	Case const& c = GetParam();
	run(c.words);
	EXPECT_EQ(operands(), c.operands);
	EXPECT_EQ(named(flag, 'a'), c.lower);
	EXPECT_EQ(named(uflag, 'A'), c.upper);
}

INSTANTIATE_TEST_SUITE_P(Table, ArgueCases, testing::ValuesIn(cases),
                         [](testing::TestParamInfo<Case> const& param) {
	                         std::string name = param.param.name;
	                         for (char& ch : name)
		                         if (!std::isalnum(static_cast<unsigned char>(ch)))
			                         ch = '_';
	                         return name;
                         });

TEST_F(Argue, KeepsTheCallersPointers)
{
	run({"-q", "192.0.2.1", "x"});
	ASSERT_EQ(arguments, 2);
	EXPECT_EQ(argument[0], vector[2]);
	EXPECT_EQ(argument[1], vector[3]);
}

TEST_F(Argue, CountsOfOneOrLessExamineNothing)
{
	char const* words[] = {"prog", "-a", "b"};
	for (int count : {-1, 0, 1}) {
		argue(count, words);
		EXPECT_EQ(arguments, 0);
		EXPECT_EQ(named(flag, 'a'), "");
	}
	argue(2, words);  // the count, not a closing null, bounds the scan
	EXPECT_EQ(named(flag, 'a'), "a");
	EXPECT_EQ(arguments, 0);
}

TEST_F(Argue, SecondCallAppends)
{
	run({"a", "b", "c", "-x"});
	run({"a", "b", "c", "-y"});
	EXPECT_EQ(operands(), (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
	EXPECT_EQ(named(flag, 'a'), "xy");
	run({"d", "e", "f"});
	EXPECT_EQ(operands(), (std::vector<std::string>{"a", "b", "c", "a", "b", "c", "d", "e"}));
}

TEST_F(Argue, ReflagInverts)
{
	run({"-aB"});
	reflag("ab");
	EXPECT_EQ(named(flag, 'a'), "b");
	reflag("ab");
	EXPECT_EQ(named(flag, 'a'), "a");
	reflag("BzBz");  // an even count leaves a letter as it was
	EXPECT_EQ(named(uflag, 'A'), "B");
	EXPECT_EQ(named(flag, 'a'), "a");
	reflag("");
	reflag("-B-9\xe9");  // dashes, digits and high bytes are no letters
	EXPECT_EQ(named(uflag, 'A'), "");
	EXPECT_EQ(named(flag, 'a'), "a");
}

}  // namespace
