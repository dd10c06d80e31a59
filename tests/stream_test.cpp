// SPDX-License-Identifier: MIT
// The stream clients through pipes, against a peer of the test's own on loopback.

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

using namespace harness;

namespace {

// A connected client and its peer, at the client's first prompt.
struct TcpSession {
	explicit TcpSession(Program const& p, Options const& options = {},
	                    Location loc = Location::current())
	    : peer(ownaddress()), child(p.path, {ownaddress()}, options)
	{
		peer.accept(loc);
		child.prompts(1, loc);
	}
	Tcp peer;
	Child child;
};

class Stream : public testing::TestWithParam<Program> {};
INSTANTIATE_TEST_SUITE_P(Programs, Stream, testing::ValuesIn(streamclients), testname);

TEST_P(Stream, LinesGoOutExactlyAsTyped)
{
	TcpSession s(GetParam());
	s.child.type("abc\n");
	EXPECT_EQ(s.peer.take(4), "abc\n");
	s.peer.answer("abc\n");
	s.child.until("[abc\n]\n>");

	s.child.type("\n");  // the newline alone is a line
	EXPECT_EQ(s.peer.take(1), "\n");
	s.peer.answer("e");
	s.child.until("[e]\n>");

	// Only the bytes before a zero byte go; a zero first sends nothing and still waits.
	s.child.type(std::string("ab\0cd\n", 6));
	EXPECT_EQ(s.peer.take(2), "ab");
	s.peer.answer("z");
	s.child.until("[z]\n>");
	s.child.type(std::string("\0nothing\n", 9));
	s.peer.answer("w");
	s.child.until("[w]\n>");

	s.child.type("last, without newline");
	s.child.endinput();
	EXPECT_EQ(s.peer.take(21), "last, without newline");  // nothing of "cd" or "nothing"
	s.peer.answer("ok");
	s.child.finish();
	EXPECT_EQ(s.child.output, ">[abc\n]\n>[e]\n>[z]\n>[w]\n>[ok]\n>");
	EXPECT_EQ(s.peer.rest(), "");  // and nothing added at the end
	expectclean(s.child);
}

// A piece holds one byte less than the read limit: a line one shorter goes whole.
TEST_P(Stream, LongLinesGoInPiecesOfTheReadLimit)
{
	std::size_t const piece = GetParam().piece;
	std::string const shorter(GetParam().whole, 'a'), full(piece, 'b');
	TcpSession s(GetParam());
	s.child.type(shorter + "\n");
	EXPECT_EQ(s.peer.take(piece), shorter + "\n");
	s.peer.answer("1");
	s.child.until("[1]\n>");

	s.child.type(full + "\n");
	EXPECT_EQ(s.peer.take(piece), full);
	s.peer.answer("2");
	s.child.until("[2]\n>");
	EXPECT_EQ(s.peer.take(1), "\n");  // the newline goes alone, in an exchange of its own
	s.peer.answer("3");
	s.child.until("[3]\n>");

	// A piece that begins with a full stop ends the program.
	s.child.type(full + ".more\n");
	EXPECT_EQ(s.peer.take(piece), full);
	s.peer.answer("4");
	s.child.finish();
	EXPECT_EQ(s.child.output, ">[1]\n>[2]\n>[3]\n>[4]\n>");
	EXPECT_EQ(s.peer.rest(), "");
	expectclean(s.child);
}

// One receive takes at most the client's answer limit; the rest waits for later exchanges.
TEST_P(Stream, AnswersComeAnswerLimitBytesAtATimeAndLag)
{
	std::size_t const most = GetParam().answerlimit;
	std::string const unasked = "hello, unasked\n";
	TcpSession s(GetParam());
	s.peer.answer(unasked);  // waits in the stream for the exchanges
	std::string later;
	for (std::size_t at = 0; at < unasked.size(); at += most) {
		std::string const line(1, static_cast<char>('a' + at / most % 26));
		s.child.type(line + "\n");
		if (at == 0)
			EXPECT_EQ(s.peer.take(2), line + "\n");
		else
			later += line + "\n";
		s.child.until("[" + unasked.substr(at, most) + "]\n>");
	}
	EXPECT_EQ(s.peer.take(later.size()), later);

	// An echo of two receives' worth, the newline its last byte, shows over two exchanges.
	std::string echo;
	for (std::size_t i = 0; i + 1 < 2 * most; i++)
		echo += static_cast<char>('a' + i % 26);
	echo += "\n";
	s.child.type(echo);
	s.peer.answer(s.peer.take(echo.size()));
	s.child.until("[" + echo.substr(0, most) + "]\n>");
	s.child.type("x\n");
	s.child.until("[" + echo.substr(most) + "]\n>");
	s.peer.answer(s.peer.take(2));
	s.child.type("y\n");
	s.child.until("[x\n]\n>");
	s.child.type(".\n");
	s.child.finish();
	expectclean(s.child);
}

// lost() is the pattern of the report of a connection the peer has gone from: a broken pipe or
// a reset from the send, a reset from the receive.
std::string lost()
{
	std::string const pipe = std::to_string(clientcode(EPIPE));
	std::string const reset = std::to_string(clientcode(ECONNRESET));
	return "(send error (" + pipe + "|" + reset + ")|recv error " + reset + ")\n";
}

// Once the peer has gone, each exchange shows "[]" until a send or a receive fails, which
// the platform reports as a broken pipe or a reset, depending on when the reset arrives.
TEST_P(Stream, PeerGoneGivesEmptyAnswersThenOneReport)
{
	TcpSession s(GetParam());
	s.peer.hangup();
	// The reset comes when the system delivers it, which on a busy machine may be many
	// exchanges later: each line goes once the client has asked for it, until the report.
	std::regex const reported("[\\s\\S]*" + lost());
	for (std::size_t prompts = 2; prompts < 1000; prompts++) {
		s.child.type("still there?\n");
		s.child.wait(
		    [&](std::string const& output) {
			    return std::ranges::count(output, '>') == static_cast<long>(prompts) ||
			           std::regex_match(output, reported);
		    },
		    "the next prompt or the report");
		if (std::regex_match(s.child.output, reported))
			break;
	}
	s.child.finish();
	EXPECT_TRUE(std::regex_match(s.child.output, std::regex(">(\\[\\]\n>)+" + lost())))
	    << s.child.output;
	expectclean(s.child);  // exit status 0: never death by SIGPIPE
}

TEST_P(Stream, ResetDuringAnExchangeIsAReceiveFailure)
{
	TcpSession s(GetParam());
	s.child.type("a\n");
	s.peer.take(2);
	s.peer.reset();
	s.child.finish();
	EXPECT_EQ(s.child.output, ">" + report("recv", ECONNRESET));
	expectclean(s.child);
}

// The reset can come while connect() is still on its way back to the client, which then
// reports it there, before any prompt.
TEST_P(Stream, ResetRightAfterAccept)
{
	Tcp peer(ownaddress());
	Child child(GetParam().path, {ownaddress()});
	peer.accept();
	peer.reset();
	child.type("a\nb\nc\n");
	child.finish();
	std::string const early = report("connect", ECONNRESET);
	EXPECT_TRUE(child.output == early ||
	            std::regex_match(child.output, std::regex(">(\\[\\]\n>)*" + lost())))
	    << child.output;
	expectclean(child);
}

TEST_P(Stream, RefusedConnectionIsReportedBeforeAnyPrompt)
{
	Child child(GetParam().path, {ownaddress()});  // nothing listens there
	child.type("x\n");
	child.finish();
	EXPECT_EQ(child.output, report("connect", ECONNREFUSED));
	expectclean(child);
}

// tcpline reads its standard streams' flags only to learn whether input is non-blocking:
// with every read and write of flags failing, it exchanges as usual.
TEST_P(Stream, FailingFlagCallsLeaveTheExchangeAlone)
{
	if (!nofilter().empty())
		GTEST_SKIP() << nofilter();
	std::string const eio = std::to_string(EIO);
	TcpSession s(GetParam(),
	             {.launch = {"--fail", "fcntl-getfl=" + eio, "--fail", "fcntl-setfl=" + eio},
	              .wrap = false});
	s.child.type("hi\n");
	s.peer.answer(s.peer.take(3));
	s.child.until("[hi\n]\n>");
	s.child.finish();
	expectclean(s.child);
}

TEST_P(Stream, SilentPeerHoldsTheClientInItsReceiveWithoutSpinning)
{
	TcpSession s(GetParam());
	s.child.type("anyone?\n");
	s.peer.take(8);
	s.child.type("typed while waiting\n");

	// The client is asleep in its receive; over a stretch of wall time it burns no CPU.
	unsigned long before = s.child.cputime();
	auto start = clock::now();
	while (clock::now() - start < std::chrono::milliseconds(300))
		usleep(10000);
	EXPECT_EQ(s.child.state(), 'S');
	EXPECT_LE(s.child.cputime() - before, 3u) << "clock ticks";
	EXPECT_EQ(s.child.output, ">");

	// The answer releases it, and the line typed meanwhile is the next one sent.
	s.peer.answer("yes");
	s.child.until("[yes]\n>");
	EXPECT_EQ(s.peer.take(20), "typed while waiting\n");
	s.child.stop();
	EXPECT_TRUE(WIFSIGNALED(s.child.status));
}

}  // namespace
