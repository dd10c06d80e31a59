// SPDX-License-Identifier: MIT
#include "argue.h"
#include "defaults.h"
#include "dotted.h"
#include "endpoint.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::array<int, 4>;
constexpr int keep = -1;  // the byte keeps what it held before the scan

// The bytes are read in memory order, which for in_addr is network order, so element 0 is the
// first number of the dotted form on a host of either byte order.
Bytes bytes(in_addr a)
{
	auto const* p = reinterpret_cast<unsigned char const*>(&a);
	return {p[0], p[1], p[2], p[3]};
}

Bytes bytes(char const* dottedaddress)
{
	in_addr a{};
	// A literal that does not parse is reported here, and the test goes on with 0.0.0.0.
	EXPECT_EQ(inet_pton(AF_INET, dottedaddress, &a), 1) << dottedaddress;
	return bytes(a);
}

// expected() fills the kept bytes of want from what the address held before.
Bytes expected(Bytes want, Bytes before)
{
	// A stored byte lies in 0..255, so keep, being -1, cannot be mistaken for a wanted value.
	for (std::size_t i = 0; i < 4; i++)
		if (want[i] == keep)
			want[i] = before[i];
	return want;
}

struct Scan {
	char const* operand;
	Bytes want;
	bool inrange;  // every number fits an int, so sscanf must agree
};

// googletest finds this by argument-dependent lookup; going through std::string prints the operand
// quoted, with its control characters escaped.
void PrintTo(Scan const& s, std::ostream* os)
{
	*os << testing::PrintToString(std::string(s.operand));
}

// Wanted bytes are the numbers modulo 256: 300 gives 300 - 256 = 44, and -129 gives -129 + 256 =
// 127. The scan ends at the first thing that does not match, and the bytes from there on are kept,
// as in "1..3.4", where only the first is stored.
std::vector<Scan> const scans = {
    {"192.0.2.1", {192, 0, 2, 1}, true},
    {"10.1", {10, 1, keep, keep}, true},
    {"300.1.2.3", {44, 1, 2, 3}, true},
    {"256.257.1.2", {0, 1, 1, 2}, true},
    {"1.-1.2.3", {1, 255, 2, 3}, true},
    {"1.-129.2.3", {1, 127, 2, 3}, true},
    {"010.001.0.7", {10, 1, 0, 7}, true},
    {"0x0A.1.2.3", {0, keep, keep, keep}, true},
    {"1.2.3.4.5", {1, 2, 3, 4}, true},
    {"1.2.3.4xyz", {1, 2, 3, 4}, true},
    {"abc", {keep, keep, keep, keep}, true},
    {"", {keep, keep, keep, keep}, true},
    {"1 .2.3.4", {1, keep, keep, keep}, true},
    {"1. 2.3.4", {1, 2, 3, 4}, true},
    {" \t\n\v\f\r7.8.9.10", {7, 8, 9, 10}, true},
    {"+1.+2.+3.+4", {1, 2, 3, 4}, true},
    {"1.+-2.3.4", {1, keep, keep, keep}, true},
    {"1.-.3.4", {1, keep, keep, keep}, true},
    {"1..3.4", {1, keep, keep, keep}, true},
    {"1.2.3.", {1, 2, 3, keep}, true},
    {"1,2.3.4", {1, keep, keep, keep}, true},
    {"2147483647.-2147483648.1.1", {255, 0, 1, 1}, true},
    // Beyond 32 bits the rule stays the value modulo 256.
    {"4294967296.4294967297.-4294967297.1", {0, 1, 255, 1}, false},
    {"99999999999999999999999.1.2.3", {255, 1, 2, 3}, false},
    {"1.2.3.18446744073709551617", {1, 2, 3, 1}, false},
    {"00000000000000000000000000000000000000007.1.2.3", {7, 1, 2, 3}, false},
    {"1.-340282366920938463463374607431768211457.2.3", {1, 255, 2, 3}, false},
};

class DottedScan : public testing::TestWithParam<Scan> {};

TEST_P(DottedScan, StoresEachNumberModulo256)
{
	Scan const& s = GetParam();
	// Four different start values show not only that a byte was kept but that it was kept in its
	// own place.
	unsigned char address[4] = {9, 8, 7, 6};
	dotted(s.operand, address);
	Bytes got = {address[0], address[1], address[2], address[3]};
	EXPECT_EQ(got, expected(s.want, {9, 8, 7, 6})) << '"' << s.operand << '"';

	// The C library is a second judge of the table, but only here: a number that its conversion
	// cannot represent makes sscanf's behaviour undefined.
	if (s.inrange) {
		signed char platform[4] = {9, 8, 7, 6};
		std::sscanf(s.operand, "%hhd.%hhd.%hhd.%hhd", &platform[0], &platform[1],
		            &platform[2], &platform[3]);
		// Comparing raw memory sets signedness aside: 255 in address and -1 in platform are the
		// same byte.
		EXPECT_EQ(std::memcmp(address, platform, 4), 0)
		    << "sscanf reads '" << s.operand << "' otherwise";
	}
}

INSTANTIATE_TEST_SUITE_P(Table, DottedScan, testing::ValuesIn(scans));

// The code under test works on globals, so the fixture saves both endpoints once, before its first
// test, and puts them back before each one. Without that, a test would start from the addresses
// its predecessor left.
class Locate : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		starthere = here;
		startthere = there;
	}
	void SetUp() override
	{
		here = starthere;
		there = startthere;
		arguments = 0;
		for (auto& a : argument)
			a = nullptr;
	}
	void run(std::vector<char const*> words)
	{
		// words is run()'s own copy, so the program name that argue() expects in front can be
		// inserted without touching the caller's list.
		words.insert(words.begin(), "prog");
		argue(static_cast<int>(words.size()), words.data());
		locate();
		// Only the address fields ever change.
		EXPECT_EQ(here.sin_family, AF_INET);
		EXPECT_EQ(there.sin_family, AF_INET);
		EXPECT_EQ(here.sin_port, 0);
		EXPECT_EQ(there.sin_port, htons(peerport));
		for (auto const* e : {&here, &there})
			for (auto z : e->sin_zero)
				EXPECT_EQ(z, 0);
	}
	// Static, because googletest makes a new fixture object for each test while these values must
	// last for the whole suite.
	static sockaddr_in starthere, startthere;
};

sockaddr_in Locate::starthere, Locate::startthere;

TEST_F(Locate, StartValuesAreTheBuildsDefaults)
{
	static_assert(sizeof(sockaddr_in) == 16);
	EXPECT_EQ(endpointsize, 16u);
	run({});
	EXPECT_EQ(bytes(here.sin_addr), bytes(defaulthere));
	EXPECT_EQ(bytes(there.sin_addr), bytes(defaultthere));
	auto const* raw = reinterpret_cast<unsigned char const*>(&there);
	// A port of 4660, 0x1234, would have to lie here as 0x12, then 0x34.
	EXPECT_EQ(raw[2], peerport >> 8);  // the port in network order, whatever the host's
	EXPECT_EQ(raw[3], peerport & 0xff);
}

TEST_F(Locate, OptionWordAloneChangesNothing)
{
	run({"-1.0.0.1"});
	EXPECT_EQ(bytes(here.sin_addr), bytes(defaulthere));
	EXPECT_EQ(bytes(there.sin_addr), bytes(defaultthere));
}

TEST_F(Locate, OneOperandSetsThePeerAndFreesTheLocalAddress)
{
	run({"192.0.2.1"});
	EXPECT_EQ(bytes(there.sin_addr), bytes("192.0.2.1"));
	EXPECT_EQ(bytes(here.sin_addr), bytes("0.0.0.0"));
}

TEST_F(Locate, ShortOperandKeepsTheDefaultsBytes)
{
	run({"10.1"});
	Bytes def = bytes(defaultthere);
	EXPECT_EQ(bytes(there.sin_addr), (Bytes{10, 1, def[2], def[3]}));
	EXPECT_EQ(bytes(here.sin_addr), bytes("0.0.0.0"));
}

TEST_F(Locate, UnusableOperandStillFreesTheLocalAddress)
{
	for (char const* operand : {"letters", ""}) {
		// googletest calls SetUp() once per test, so each further round must restore the globals
		// itself.
		SetUp();
		run({operand});
		EXPECT_EQ(bytes(there.sin_addr), bytes(defaultthere)) << operand;
		EXPECT_EQ(bytes(here.sin_addr), bytes("0.0.0.0")) << operand;
	}
}

TEST_F(Locate, SecondOperandIsTheLocalAddress)
{
	struct {
		char const* local;
		char const* want;
	} const cases[] = {
	    {"198.51.100.7", "198.51.100.7"},
	    {"198.51.100", "198.51.100.0"},
	    {"letters", "0.0.0.0"},
	};
	for (auto const& c : cases) {
		SetUp();
		// The option word between the operands must not count as the second one.
		run({"192.0.2.1", "-v", c.local, "203.0.113.9"});  // the third changes nothing
		EXPECT_EQ(bytes(there.sin_addr), bytes("192.0.2.1")) << c.local;
		EXPECT_EQ(bytes(here.sin_addr), bytes(c.want)) << c.local;
	}
}

}  // namespace
