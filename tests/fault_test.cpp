// SPDX-License-Identifier: MIT
// Every client with one system call made to fail, or with no descriptor free: each failure is
// reported once, with its code.

#include "harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <tuple>
#include <unistd.h>

using namespace harness;

namespace {

// reported() runs the program with the fault forced, against a peer that takes no part.
void reported(Program const& p, Fault const& fault, Location loc = Location::current())
{
	std::unique_ptr<Peer> const peer = peerfor(p);
	Child child(p.path, {ownaddress()}, {.launch = fault.launch, .wrap = false});
	child.type(fault.input);
	child.finish(loc);
	EXPECT_EQ(child.output, fault.output);
	expectclean(child);
}

// faultname() names a case after the call made to fail and its code: fcntl_getfl_5.
std::string faultname(Fault const& fault)
{
	std::string name;
	for (std::size_t i = 1; i < fault.launch.size(); i += 2)
		for (char c : (name.empty() ? "" : "_") + fault.launch[i])
			name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
	return name;
}

class DatagramFault : public testing::TestWithParam<std::tuple<Program, Fault>> {};

TEST_P(DatagramFault, IsReportedOnceWithItsCode)
{
	auto const& [program, fault] = GetParam();
	reported(program, fault);
}

Fault const datagramfaults[] = {
    // The creation's own code: no call is made on a descriptor that does not exist.
    {{"--fail", "socket=24"}, "x\n", "socket error 24\n"},
    {{"--fail", "socket=13"}, "x\n", "socket error 13\n"},
    // A failed read of the flags is reported with its own code and nothing is written back.
    {{"--fail", "fcntl-getfl=5"}, "x\n", "flagread error 5\n"},
    {{"--fail", "fcntl-getfl=13"}, "x\n", "flagread error 13\n"},
    {{"--fail", "fcntl-setfl=5"}, "x\n", "flagwrite error 5\n"},
    {{"--fail", "bind=98"}, "x\n", "bind error 98\n"},
    {{"--fail", "connect=101"}, "x\n", "connect error 101\n"},
    {{"--fail", "sendto=11"}, "x\n", ">send error 11\n"},  // not retried, EAGAIN included
    {{"--fail", "sendto=105"}, "x\n", ">send error 105\n"},
    {{"--fail", "recvfrom=111"}, "x\n", ">recv error 111\n"},
    {{"--fail", "recvfrom=11"}, "x\ny\n", ">>>"},  // an empty queue is no failure
    {{"--fail", "nanosleep=4"}, "x\n", ">>"},      // the pause's result is not examined
};

INSTANTIATE_TEST_SUITE_P(Table, DatagramFault,
                         testing::Combine(testing::ValuesIn(datagramclients),
                                          testing::ValuesIn(datagramfaults)),
                         [](testing::TestParamInfo<std::tuple<Program, Fault>> const& param) {
	                         return std::string(std::get<0>(param.param).name) + "_" +
	                                faultname(std::get<1>(param.param));
                         });

class StreamFault : public testing::TestWithParam<std::tuple<Program, Fault>> {};

TEST_P(StreamFault, IsReportedOnceWithItsCode)
{
	auto const& [program, fault] = GetParam();
	reported(program, fault);
}

Fault const streamfaults[] = {
    {{"--fail", "socket=24"}, "x\n", "socket error 24\n"},
    {{"--fail", "bind=98"}, "x\n", "bind error 98\n"},
    {{"--fail", "connect=101"}, "x\n", "connect error 101\n"},
    {{"--fail", "sendto=32"}, "x\n", ">send error 32\n"},
    {{"--fail", "recvfrom=104"}, "x\n", ">recv error 104\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, StreamFault,
                         testing::Combine(testing::ValuesIn(streamclients),
                                          testing::ValuesIn(streamfaults)),
                         [](testing::TestParamInfo<std::tuple<Program, Fault>> const& param) {
	                         return std::string(std::get<0>(param.param).name) + "_" +
	                                faultname(std::get<1>(param.param));
                         });

// A failed read of the flags ends the set-up there: the trace holds no write of flags, whatever
// the code.
TEST(FlagRead, FailsAloneWithItsOwnCode)
{
	if (access("/usr/bin/strace", X_OK) != 0)
		GTEST_SKIP() << "strace is not installed";
	setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check cannot run under ptrace
	for (Program const& p : datagramclients)
		for (int code : {1, 5, 13, 22, 105})
			runcase(std::string(p.name) + " " + std::to_string(code), [&p, code] {
				std::string const trace =
				    testing::TempDir() + "flags." + std::to_string(getpid());
				Udp const peer(ownaddress());
				Child child(
				    p.path, {ownaddress()},
				    {.launch = {"--fail", "fcntl-getfl=" + std::to_string(code)},
				     .wrap = false,
				     .before = {"/usr/bin/strace", "-qq", "-o", trace, "-e",
				                "trace=socket,fcntl,bind,connect"}});
				child.type("x\n");
				child.finish();
				EXPECT_EQ(child.output,
				          "flagread error " + std::to_string(code) + "\n");
				expectclean(child);
				std::ifstream in(trace);
				// Only the flags of the client's socket count: an emulator reads
				// some of its own before the client starts.
				std::string calls, line, fd = "none";
				while (std::getline(in, line))
					if (line.starts_with("socket("))
						fd = line.substr(line.rfind("= ") + 2);
					else if (line.starts_with("fcntl(" + fd + ", F_GETFL"))
						calls += "get ";
					else if (line.starts_with("fcntl(" + fd + ", F_SETFL"))
						calls += "set ";
					else if (line.find("bind(") != std::string::npos ||
					         line.find("connect(") != std::string::npos)
						calls += "attach ";
				unlink(trace.c_str());
				// The client's own calls: standard streams are checked with
				// F_GETFD.
				EXPECT_EQ(calls, "get ");
			});
}

// A process with no free descriptor at all: standard input starts closed, so the loader's
// one descriptor is the last the limit allows; the client puts /dev/null in place of the
// closed input, and the socket then finds none free.
TEST(DescriptorsExhausted, SocketErrorCarriesEMFILE)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
	for (Program const& p : clients)
		runcase(p.name, [&p] {
			Child child(p.path, {ownaddress()},
			            {.launch = {"--nofile", "3"}, .wrap = false, .closed = {0}});
			child.finish();
			EXPECT_EQ(child.output, "socket error 24\n");
			expectclean(child);
		});
}

}  // namespace
