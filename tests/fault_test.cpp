// SPDX-License-Identifier: MIT
// Every client with system calls made to fail, or with no descriptor free: each failure is
// reported once, with its code.

#include "harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace harness;

namespace {

// The clients a row runs against: those of one transport, or all.
enum class Transport { datagram, stream, both };

// One system call made to fail: the launcher's name of it and this host's <cerrno> number.
struct Forced {
	char const* call;
	int code;
};

// A row of the table: the calls made to fail in one run, the input typed, and all the output
// the client gives: what comes before the report, then the report of the first call's code,
// when the client reports it, with the word it gives the call.
struct Fault {
	Transport clients;
	std::vector<Forced> forced;
	std::string input;
	std::string before;  // the output before the report
	char const* report;  // the report's word, or nullptr when the failure is not reported
};

void PrintTo(Fault const& f, std::ostream* os)
{
	for (Forced const& one : f.forced)
		*os << (&one == f.forced.data() ? "" : " ") << "--fail " << one.call << "="
		    << errorname(one.code);
}

Fault const faults[] = {
    // The creation's own code: no call is made on a descriptor that does not exist.
    {Transport::both, {{"socket", EMFILE}}, "x\n", "", "socket"},
    {Transport::datagram, {{"socket", EACCES}}, "x\n", "", "socket"},
    // A failed read of the flags is reported with its own code and nothing is written back.
    {Transport::datagram, {{"fcntl-getfl", EIO}}, "x\n", "", "flagread"},
    {Transport::datagram, {{"fcntl-getfl", EACCES}}, "x\n", "", "flagread"},
    {Transport::datagram, {{"fcntl-setfl", EIO}}, "x\n", "", "flagwrite"},
    {Transport::both, {{"bind", EADDRINUSE}}, "x\n", "", "bind"},
    {Transport::both, {{"connect", ENETUNREACH}}, "x\n", "", "connect"},
    // In the exchange, the code of its send or its receive; a datagram's send is not retried,
    // not even on EAGAIN.
    {Transport::datagram, {{"sendto", EAGAIN}}, "x\n", ">", "send"},
    {Transport::datagram, {{"sendto", ENOBUFS}}, "x\n", ">", "send"},
    {Transport::stream, {{"sendto", EPIPE}}, "x\n", ">", "send"},
    {Transport::datagram, {{"recvfrom", ECONNREFUSED}}, "x\n", ">", "recv"},
    {Transport::stream, {{"recvfrom", ECONNRESET}}, "x\n", ">", "recv"},
    // An empty queue is no failure, and the pause's result is not examined.
    {Transport::datagram, {{"recvfrom", EAGAIN}}, "x\ny\n", ">>>", nullptr},
    {Transport::datagram, {{"nanosleep", EINTR}}, "x\n", ">>", nullptr},
    // The pause comes between the failed receive and its report, and fails too: the report
    // still carries the receive's code.
    {Transport::datagram, {{"recvfrom", ECONNREFUSED}, {"nanosleep", EINTR}}, "x\n", ">", "recv"},
};

using Row = std::tuple<Program, Fault>;

// rows() pairs every row with each client it runs against.
std::vector<Row> rows()
{
	std::vector<Row> out;
	for (Fault const& f : faults)
		for (Program const& p : clients)
			if (f.clients == Transport::both ||
			    p.stream() == (f.clients == Transport::stream))
				out.emplace_back(p, f);
	return out;
}

// faultname() names a case after its program, and each call made to fail with its code:
// udpsmall_fcntl_getfl_EIO.
std::string faultname(testing::TestParamInfo<Row> const& param)
{
	auto const& [program, fault] = param.param;
	std::string name = program.name;
	for (Forced const& one : fault.forced)
		for (char c : "_" + std::string(one.call) + "_" + errorname(one.code))
			name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
	return name;
}

class Faults : public testing::TestWithParam<Row> {};

// The program runs with the faults forced, against a peer that takes no part.
TEST_P(Faults, AreReportedOnceWithTheirCode)
{
	if (!nofilter().empty())
		GTEST_SKIP() << nofilter();
	auto const& [p, fault] = GetParam();
	std::vector<std::string> launch;
	for (Forced const& one : fault.forced)
		launch.insert(launch.end(),
		              {"--fail", std::string(one.call) + "=" + std::to_string(one.code)});
	std::unique_ptr<Peer> const peer = peerfor(p);
	Child child(p.path, {ownaddress()}, {.launch = launch, .wrap = false});
	child.type(fault.input);
	child.finish();
	std::string const want =
	    fault.report == nullptr
	        ? fault.before
	        : fault.before + report(fault.report, fault.forced.front().code);
	EXPECT_EQ(child.output, want);
	expectclean(child);
}

INSTANTIATE_TEST_SUITE_P(Table, Faults, testing::ValuesIn(rows()), faultname);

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
