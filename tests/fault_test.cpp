// SPDX-License-Identifier: MIT
// Every client with one system call made to fail, or with no descriptor free: each failure is
// reported once, with its code.

#include "harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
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
	Child child(p.path, {ownaddress()}, {.launch = fault.launch(), .wrap = false});
	child.type(fault.input);
	child.finish(loc);
	EXPECT_EQ(child.output, fault.output(loc));
	expectclean(child);
}

// faultname() names a case after its program, the call made to fail and its code:
// udpsmall_fcntl_getfl_EIO.
std::string faultname(testing::TestParamInfo<std::tuple<Program, Fault>> const& param)
{
	auto const& [program, fault] = param.param;
	std::string name = std::string(program.name) + "_";
	for (char c : std::string(fault.call) + "_" + errorname(fault.code))
		name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
	return name;
}

class DatagramFault : public testing::TestWithParam<std::tuple<Program, Fault>> {};

TEST_P(DatagramFault, IsReportedOnceWithItsCode)
{
	if (!nofilter().empty())
		GTEST_SKIP() << nofilter();
	auto const& [program, fault] = GetParam();
	reported(program, fault);
}

Fault const datagramfaults[] = {
    // The creation's own code: no call is made on a descriptor that does not exist.
    {"socket", EMFILE, "x\n", "", "socket"},
    {"socket", EACCES, "x\n", "", "socket"},
    // A failed read of the flags is reported with its own code and nothing is written back.
    {"fcntl-getfl", EIO, "x\n", "", "flagread"},
    {"fcntl-getfl", EACCES, "x\n", "", "flagread"},
    {"fcntl-setfl", EIO, "x\n", "", "flagwrite"},
    {"bind", EADDRINUSE, "x\n", "", "bind"},
    {"connect", ENETUNREACH, "x\n", "", "connect"},
    {"sendto", EAGAIN, "x\n", ">", "send"},  // not retried, EAGAIN included
    {"sendto", ENOBUFS, "x\n", ">", "send"},
    {"recvfrom", ECONNREFUSED, "x\n", ">", "recv"},
    {"recvfrom", EAGAIN, "x\ny\n", ">>>", nullptr},  // an empty queue is no failure
    {"nanosleep", EINTR, "x\n", ">>", nullptr},      // the pause's result is not examined
};

INSTANTIATE_TEST_SUITE_P(Table, DatagramFault,
                         testing::Combine(testing::ValuesIn(datagramclients),
                                          testing::ValuesIn(datagramfaults)),
                         faultname);

class StreamFault : public testing::TestWithParam<std::tuple<Program, Fault>> {};

TEST_P(StreamFault, IsReportedOnceWithItsCode)
{
	if (!nofilter().empty())
		GTEST_SKIP() << nofilter();
	auto const& [program, fault] = GetParam();
	reported(program, fault);
}

Fault const streamfaults[] = {
    // Before any prompt, the set-up's code.
    {"socket", EMFILE, "x\n", "", "socket"},
    {"bind", EADDRINUSE, "x\n", "", "bind"},
    {"connect", ENETUNREACH, "x\n", "", "connect"},
    // In the exchange, the code of its send or its receive.
    {"sendto", EPIPE, "x\n", ">", "send"},
    {"recvfrom", ECONNRESET, "x\n", ">", "recv"},
};

INSTANTIATE_TEST_SUITE_P(Table, StreamFault,
                         testing::Combine(testing::ValuesIn(streamclients),
                                          testing::ValuesIn(streamfaults)),
                         faultname);

// A failed read of the flags ends the set-up there: the trace holds no write of flags, whatever
// the code.
TEST(FlagRead, FailsAloneWithItsOwnCode)
{
	if (!nostrace().empty())
		GTEST_SKIP() << nostrace();
	if (!nofilter().empty())
		GTEST_SKIP() << nofilter();
	setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check cannot run under ptrace
	for (Program const& p : datagramclients)
		for (int code : {EPERM, EIO, EACCES, EINVAL, ENOBUFS})
			runcase(std::string(p.name) + " " + errorname(code), [&p, code] {
				std::string const trace =
				    testing::TempDir() + "flags." + std::to_string(getpid());
				Udp const peer(ownaddress());
				Child child(
				    p.path, {ownaddress()},
				    {.launch = {"--fail", "fcntl-getfl=" + std::to_string(code)},
				     .wrap = false,
				     .before = {strace, "-qq", "-o", trace, "-e",
				                "trace=socket,fcntl,bind,connect"}});
				child.type("x\n");
				child.finish();
				EXPECT_EQ(child.output, report("flagread", code));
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
				// The client's own calls: the standard streams' F_GETFL come
				// before the socket.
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
	if (!noclosedstart().empty())
		GTEST_SKIP() << noclosedstart();
	for (Program const& p : clients)
		runcase(p.name, [&p] {
			Child child(p.path, {ownaddress()},
			            {.launch = {"--nofile", "3"}, .wrap = false, .closed = {0}});
			child.finish();
			EXPECT_EQ(child.output, report("socket", EMFILE));
			expectclean(child);
		});
}

}  // namespace
