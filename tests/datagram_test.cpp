// SPDX-License-Identifier: MIT
// The datagram clients through pipes, against a peer of the test's own on loopback.

#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

using namespace harness;

namespace {

// zeros() pads text with zero bytes to the datagram size.
std::string zeros(std::string text, std::size_t size)
{
	text.resize(size, '\0');
	return text;
}

class Datagram : public testing::TestWithParam<Program> {};
INSTANTIATE_TEST_SUITE_P(Programs, Datagram, testing::ValuesIn(datagramclients), testname);

TEST_P(Datagram, EveryDatagramIsTheLineItsZeroAndTheCarriedTail)
{
	std::size_t const D = GetParam().datagram;
	UdpSession s(GetParam());

	s.child.type("hello world\n");
	EXPECT_EQ(s.peer.take(), zeros("hello world\n", D));
	s.child.prompts(2);

	s.queue("ABCDEFGHIJKLMNOPQ");
	s.child.type("hi\n");
	EXPECT_EQ(s.peer.take(), zeros(std::string("hi\n\0o world\n", 12), D));
	s.child.until("[ABCDEFGHIJKLMNOPQ]\n>");

	// The answer and its terminator now lie behind the next line.
	s.child.type("x\n");
	EXPECT_EQ(s.peer.take(), zeros(std::string("x\n\0DEFGHIJKLMNOPQ", 17), D));
	s.child.prompts(4);

	s.child.type("\n");  // an empty line is a line
	EXPECT_EQ(s.peer.take(), zeros(std::string("\n\0\0DEFGHIJKLMNOPQ", 17), D));
	s.child.prompts(5);

	s.child.type(std::string("\0zero first\n", 12));
	EXPECT_EQ(s.peer.take(), zeros(std::string("\0zero first\n\0NOPQ", 17), D));
	s.child.prompts(6);

	s.child.type(".\n");
	s.child.finish();
	EXPECT_EQ(s.child.output, ">>[ABCDEFGHIJKLMNOPQ]\n>>>>");
	EXPECT_TRUE(s.peer.none()) << "a line beginning with '.' was sent";
	expectclean(s.child);
}

TEST_P(Datagram, AnswerIsShownAfterThePauseOrOneExchangeLate)
{
	UdpSession s(GetParam());

	// An answer waiting before the burst is taken by its first attempt, and still the pause
	// comes before it is shown.
	s.queue("early");
	auto typed = clock::now();
	s.child.type("one\n");
	s.peer.take();
	s.child.until("[early]\n>");
	EXPECT_GE(clock::now() - typed, pauseduration);

	// With no answer the exchange is silent, and lasts the pause as well.
	typed = clock::now();
	s.child.type("two\n");
	s.peer.take();
	s.child.prompts(3);
	EXPECT_GE(clock::now() - typed, pauseduration);
	EXPECT_EQ(s.child.output, ">[early]\n>>");

	// An answer that comes after the burst waits for the next exchange.
	s.peer.answer("late");
	waitqueued(endpoint(ownaddress(), peerport));
	s.child.type(" .three\n");  // a blank before the full stop: an ordinary line
	EXPECT_EQ(s.peer.take().substr(0, 9), std::string(" .three\n\0", 9));
	s.child.until("[late]\n>");

	s.child.type(".but more\nnever read\n");
	s.child.finish();
	EXPECT_EQ(s.child.output, ">[early]\n>>[late]\n>");
	EXPECT_TRUE(s.peer.none());
	expectclean(s.child);
}

TEST_P(Datagram, AnswersOfEveryShape)
{
	std::size_t const D = GetParam().datagram;
	struct {
		char const* what;
		std::string answer;
		std::string shown;
	} const cases[] = {
	    {"empty", "", ""},
	    {"with newline", "echo\n", "echo\n"},
	    {"zero byte inside", std::string("ab\0cd", 5), "ab"},
	    {"exactly the datagram size", std::string(D, 'z'), std::string(D, 'z')},
	    {"longer, cut", std::string(D + 1000, 'y'), std::string(D, 'y')},
	    {"largest UDP payload", std::string(65507, 'w'),
	     std::string(65507 < D ? 65507 : D, 'w')},
	    {"raw control bytes", "\x1b[1m\t\x7f\xc3\xa9", "\x1b[1m\t\x7f\xc3\xa9"},
	};
	UdpSession s(GetParam());
	// A silent exchange first: every answer below follows a burst that found nothing.
	s.child.type("q\n");
	s.peer.take();
	std::size_t prompts = 2;
	s.child.prompts(prompts);
	for (auto const& c : cases)
		runcase(c.what, [&s, &c, &prompts] {
			std::size_t const from = s.child.output.size();
			s.queue(c.answer);
			s.child.type("q\n");
			s.peer.take();
			s.child.prompts(++prompts);
			EXPECT_EQ(s.child.output.substr(from), "[" + c.shown + "]\n>");
		});
	s.child.finish();
	expectclean(s.child);
}

TEST_P(Datagram, OneAnswerPerExchangeOldestFirst)
{
	UdpSession s(GetParam());
	for (char const* a : {"A1", "A2", "A3", "A4", "A5"})
		s.queue(a);
	s.child.type("x\n");
	s.child.until("[A1]\n>");
	s.child.type("y\n");
	s.child.until("[A2]\n>");
	s.child.type("z\n");
	s.child.until("[A3]\n>");
	s.child.finish();  // A4 and A5 are never shown
	EXPECT_EQ(s.child.output, ">[A1]\n>[A2]\n>[A3]\n>");
	expectclean(s.child);
}

TEST_P(Datagram, OnlyThePeersDatagramsAreShown)
{
	UdpSession s(GetParam());
	Udp otherport(ownaddress(), peerport + 1);
	Udp otherhost(otheraddress(), peerport);
	otherport.answer("from another port", s.client);
	otherhost.answer("from another host", s.client);
	s.queue("peer");
	s.child.type("x\n");
	s.child.until("[peer]\n>");
	s.child.type("y\n");
	s.child.prompts(3);
	s.child.finish();
	EXPECT_EQ(s.child.output, ">[peer]\n>>");
	expectclean(s.child);
}

TEST_P(Datagram, LongLinesGoOutInPiecesOfTheirOwn)
{
	std::size_t const piece = GetParam().piece;
	std::string line;
	for (std::size_t i = 0; i < 2 * piece + 10; i++)
		line += static_cast<char>('a' + i % 26);
	std::string const p1 = line.substr(0, piece), p2 = line.substr(piece, piece),
	                  p3 = line.substr(2 * piece) + "\n";

	UdpSession s(GetParam());
	s.child.type(line + "\n");
	EXPECT_EQ(s.peer.take(), p1 + '\0');
	EXPECT_EQ(s.peer.take(), p2 + '\0');
	EXPECT_EQ(s.peer.take(), p3 + '\0' + p2.substr(p3.size() + 1) + '\0');
	s.child.prompts(4);

	// A line of the longest whole length goes whole; one of a piece leaves its newline alone.
	ASSERT_EQ(p1.size() - 1, GetParam().whole);
	s.child.type(p1.substr(1) + "\n");
	EXPECT_EQ(s.peer.take(), p1.substr(1) + "\n" + '\0');
	s.child.type(p1 + "\n");
	EXPECT_EQ(s.peer.take(), p1 + '\0');
	EXPECT_EQ(s.peer.take(), std::string("\n\0", 2) + p1.substr(2) + '\0');
	s.child.prompts(7);

	// A piece that begins with a full stop ends the program.
	s.child.type(p1 + ".rest\n");
	EXPECT_EQ(s.peer.take(), p1 + '\0');
	s.child.finish();
	EXPECT_EQ(s.child.output, std::string(8, '>'));
	EXPECT_TRUE(s.peer.none());
	expectclean(s.child);
}

TEST_P(Datagram, EndOfInputEndsWithoutAReport)
{
	UdpSession s(GetParam());
	s.child.type("last line without newline");
	s.child.endinput();
	EXPECT_EQ(s.peer.take().substr(0, 26), std::string("last line without newline\0", 26));
	s.child.finish();
	EXPECT_EQ(s.child.output, ">>");
	expectclean(s.child);
}

// The refusal of a closed port reaches the socket asynchronously: normally during the burst
// of the same exchange, so that the receive reports it after the pause; should it come
// later, the next send or receive reports it instead.
TEST_P(Datagram, ClosedPeerPortIsReportedAfterThePause)
{
	Child child(GetParam().path, {ownaddress()});
	for (std::size_t prompts = 1; prompts <= 3 && !child.output.ends_with("\n"); prompts++) {
		child.prompts(prompts);
		auto typed = clock::now();
		child.type("anyone?\n");
		child.wait(
		    [prompts](std::string const& o) {
			    return o.ends_with("\n") ||
			           static_cast<std::size_t>(std::count(o.begin(), o.end(), '>')) >
			               prompts;
		    },
		    "a report or another prompt");
		if (child.output.ends_with(report("recv", ECONNREFUSED))) {
			EXPECT_GE(clock::now() - typed, pauseduration);
		}
	}
	child.finish();
	std::string const refused = std::to_string(clientcode(ECONNREFUSED));
	EXPECT_TRUE(
	    std::regex_match(child.output, std::regex(">+(recv|send) error " + refused + "\n")))
	    << child.output;
	expectclean(child);
}

// Ten operands, two more than the table holds: the ninth and the tenth are passed over, and
// none after the second changes anything.
TEST_P(Datagram, OptionWordsAnywhereAndTheSecondOperandAsLocalAddress)
{
	Udp peer(ownaddress());
	Child child(GetParam().path, {"-v", ownaddress(), "--", otheraddress(), "-9", "third", "4",
	                              "5", "6", "7", "8", "ninth", "tenth"});
	child.type("who\n");
	child.finish();
	EXPECT_EQ(child.output, ">>");
	expectclean(child);
	ASSERT_FALSE(peer.none()) << "no datagram reached the peer";
	peer.take();
	EXPECT_EQ(text(peer.from).substr(0, otheraddress().size() + 1), otheraddress() + ":");
}

TEST_P(Datagram, LocalAddressNotOfThisHost)
{
	// The documentation range is no address of this host.
	Child child(GetParam().path, {ownaddress(), "192.0.2.1"});
	child.finish();
	EXPECT_EQ(child.output, report("bind", EADDRNOTAVAIL));
	expectclean(child);
}

// With no operand the compiled-in local address is used; in a network namespace of its own
// the client has no such address, and nothing can leave this host.
TEST(NoOperand, BindsTheCompiledInLocalAddress)
{
	for (Program const& p : clients) {
		runcase(p.name, [&p] {
			Child child(p.path, {}, {.launch = {"--netns"}});
			child.finish();
			if (WIFEXITED(child.status) && WEXITSTATUS(child.status) == 77)
				GTEST_SKIP() << "no network namespace here: " << child.errors;
			EXPECT_EQ(child.output, report("bind", EADDRNOTAVAIL));
			expectclean(child);
		});
		if (IsSkipped())
			return;
	}
}

// The burst, seen through strace: every attempt when nothing waits, one when an answer does,
// and one pause after each.
TEST_P(Datagram, BurstOfAllAttemptsThenOnePause)
{
	if (!nostrace().empty())
		GTEST_SKIP() << nostrace();
	setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check cannot run under ptrace
	std::string trace = testing::TempDir() + "burst." + std::to_string(getpid());
	std::string const pausing = "{tv_sec=" + std::to_string(pausetime / 1000000) +
	                            ", tv_nsec=" + std::to_string(pausetime % 1000000 * 1000) + "}";
	Udp peer(ownaddress());
	Child child(GetParam().path, {ownaddress()},
	            {.wrap = false,
	             // No -f: the client's own thread alone, not an emulator's helpers.
	             .before = {strace, "-qq", "-o", trace, "-e",
	                        "trace=sendto,recvfrom,nanosleep,clock_nanosleep"}});
	child.prompts(1);
	sockaddr_in client = connected(endpoint(ownaddress(), peerport));
	child.type("nothing comes\n");
	peer.take();
	child.prompts(2);
	peer.answer("here", client);
	waitqueued(endpoint(ownaddress(), peerport));
	child.type("answer waits\n");
	peer.take();
	child.until("[here]\n>");
	child.finish();
	expectclean(child);

	std::ifstream in(trace);
	std::string calls, line;
	while (std::getline(in, line)) {
		if (line.find("sendto(") != std::string::npos)
			calls += "S";
		else if (line.find("recvfrom(") != std::string::npos)
			calls += line.find("EAGAIN") != std::string::npos ? "a" : "R";
		else if (line.find("nanosleep(") != std::string::npos) {
			calls += "P";
			EXPECT_NE(line.find(pausing), std::string::npos) << line;
		}
	}
	unlink(trace.c_str());
	EXPECT_EQ(calls, "S" + std::string(static_cast<std::size_t>(attempts), 'a') + "P" + "SRP");
}

}  // namespace
