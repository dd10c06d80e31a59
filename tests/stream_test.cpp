// SPDX-License-Identifier: MIT
// tcpline through pipes, against a peer of the test's own on loopback.

#include "harness.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/wait.h>
#include <unistd.h>

using namespace harness;

namespace {

// A connected client and its peer, at the client's first prompt.
struct TcpSession {
	explicit TcpSession(Options const& options = {})
	    : peer(ownaddress()), child(TCPLINE, {ownaddress()}, options)
	{
		peer.accept();
		child.prompts(1);
	}
	Tcp peer;
	Child child;
};

TEST(Stream, LinesGoOutExactlyAsTyped)
{
	TcpSession s;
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

TEST(Stream, LongLinesGoInPiecesOf158Bytes)
{
	std::string const p157(157, 'a'), p158(158, 'b');
	TcpSession s;
	s.child.type(p157 + "\n");
	EXPECT_EQ(s.peer.take(158), p157 + "\n");
	s.peer.answer("1");
	s.child.until("[1]\n>");

	s.child.type(p158 + "\n");
	EXPECT_EQ(s.peer.take(158), p158);
	s.peer.answer("2");
	s.child.until("[2]\n>");
	EXPECT_EQ(s.peer.take(1), "\n");  // the newline goes alone, in an exchange of its own
	s.peer.answer("3");
	s.child.until("[3]\n>");

	// A piece that begins with a full stop ends the program.
	s.child.type(p158 + ".more\n");
	EXPECT_EQ(s.peer.take(158), p158);
	s.peer.answer("4");
	s.child.finish();
	EXPECT_EQ(s.child.output, ">[1]\n>[2]\n>[3]\n>[4]\n>");
	EXPECT_EQ(s.peer.rest(), "");
	expectclean(s.child);
}

TEST(Stream, AnswersComeSixBytesAtATimeAndLag)
{
	TcpSession s;
	s.peer.answer("hello, unasked\n");  // waits in the stream for the exchanges
	s.child.type("a\n");
	EXPECT_EQ(s.peer.take(2), "a\n");
	s.child.until("[hello,]\n>");
	s.child.type("b\n");
	s.child.until("[ unask]\n>");
	s.child.type("c\n");
	s.child.until("[ed\n]\n>");
	EXPECT_EQ(s.peer.take(4), "b\nc\n");

	// An echo of eleven characters and the newline shows over two exchanges.
	s.child.type("abcdefghijk\n");
	s.peer.answer(s.peer.take(12));
	s.child.until("[abcdef]\n>");
	s.child.type("x\n");
	s.child.until("[ghijk\n]\n>");
	s.peer.answer(s.peer.take(2));
	s.child.type("y\n");
	s.child.until("[x\n]\n>");
	s.child.type(".\n");
	s.child.finish();
	expectclean(s.child);
}

// Once the peer has gone, each exchange shows "[]" until a send or a receive fails, which
// the platform reports as a broken pipe or a reset, depending on when the reset arrives.
TEST(Stream, PeerGoneGivesEmptyAnswersThenOneReport)
{
	TcpSession s;
	s.peer.hangup();
	for (int i = 0; i < 6; i++)
		s.child.type("still there?\n");
	s.child.finish();
	EXPECT_TRUE(std::regex_match(
	    s.child.output, std::regex(">(\\[\\]\n>)+(send error (32|104)|recv error 104)\n")))
	    << s.child.output;
	expectclean(s.child);  // exit status 0: never death by SIGPIPE
}

TEST(Stream, ResetDuringAnExchangeIsAReceiveFailure)
{
	TcpSession s;
	s.child.type("a\n");
	s.peer.take(2);
	s.peer.reset();
	s.child.finish();
	EXPECT_EQ(s.child.output, ">recv error 104\n");
	expectclean(s.child);
}

TEST(Stream, ResetRightAfterAccept)
{
	Tcp peer(ownaddress());
	Child child(TCPLINE, {ownaddress()});
	peer.accept();
	peer.reset();
	child.type("a\nb\nc\n");
	child.finish();
	EXPECT_TRUE(std::regex_match(
	    child.output, std::regex(">(\\[\\]\n>)*(send error (32|104)|recv error 104)\n")))
	    << child.output;
	expectclean(child);
}

TEST(Stream, RefusedConnectionIsReportedBeforeAnyPrompt)
{
	Child child(TCPLINE, {ownaddress()});  // nothing listens there
	child.type("x\n");
	child.finish();
	EXPECT_EQ(child.output, "connect error 111\n");
	expectclean(child);
}

TEST(Stream, DescriptorFlagsAreNeverTouched)
{
	TcpSession s(
	    {.launch = {"--fail", "fcntl-getfl=5", "--fail", "fcntl-setfl=5"}, .wrap = false});
	s.child.type("hi\n");
	s.peer.answer(s.peer.take(3));
	s.child.until("[hi\n]\n>");
	s.child.finish();
	expectclean(s.child);
}

TEST(Stream, SilentPeerHoldsTheClientInItsReceiveWithoutSpinning)
{
	TcpSession s;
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
