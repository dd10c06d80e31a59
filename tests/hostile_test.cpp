// SPDX-License-Identifier: MIT
// The clients against hostile input and hostile peers: huge and binary lines, standard streams
// closed from the start or while running, floods and resets. Each case checks that the client
// ends cleanly and that the peer got exactly what a model of the console says, in order.

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <functional>
#include <memory>
#include <poll.h>
#include <random>
#include <regex>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <utility>

using namespace harness;

namespace {

// pieces() is how the console cuts input, read independently of the product: like fgets, up
// to piece bytes or through a newline; a piece that begins with '.' ends the dialogue, and so
// does the end of the input.
std::vector<std::string> pieces(std::string const& input, std::size_t piece)
{
	std::vector<std::string> out;
	std::size_t at = 0;
	while (at < input.size()) {
		std::size_t end = at;
		while (end < input.size() && end - at < piece)
			if (input[end++] == '\n')
				break;
		if (input[at] == '.')
			break;
		out.push_back(input.substr(at, end - at));
		at = end;
	}
	return out;
}

// datagrams() gives what a datagram client sends for each piece when no answer ever comes:
// the line buffer, zero-filled once, with each piece and its zero byte written at its start.
std::vector<std::string> datagrams(std::vector<std::string> const& cut, std::size_t size)
{
	std::string line(size + 1, '\0');
	std::vector<std::string> out;
	for (auto const& p : cut) {
		line.replace(0, p.size(), p);
		line[p.size()] = '\0';
		out.push_back(line.substr(0, size));
	}
	return out;
}

// onstream() is what the stream client sends for a piece: its bytes up to the first zero byte.
std::string onstream(std::string const& piece)
{
	return piece.substr(0, piece.find('\0'));
}

// answer() is the stream peer's answer to exchange i: short enough to come in one receive,
// with a byte above 127 in it and never a '>'.
std::string answer(std::size_t i)
{
	return std::string("\xc2") + static_cast<char>(0x80 + i % 64) + std::to_string(i % 1000);
}

// firstdiff() tells where two byte strings part, for messages about long ones.
std::string firstdiff(std::string const& got, std::string const& want)
{
	std::size_t i = 0;
	while (i < got.size() && i < want.size() && got[i] == want[i])
		i++;
	return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
	       ", first difference at byte " + std::to_string(i);
}

// Work on a thread of its own, such as typing more than a pipe holds while the test plays
// the peer; a failure there is thrown again by join().
class Background {
public:
	explicit Background(std::function<void()> work)
	    : thread([this, work = std::move(work)] {
		      try {
			      work();
		      } catch (...) {
			      failure = std::current_exception();
		      }
	      })
	{}
	~Background()
	{
		if (thread.joinable())
			thread.join();
	}
	void join()
	{
		thread.join();
		if (failure)
			std::rethrow_exception(failure);
	}

private:
	std::exception_ptr failure;
	std::thread thread;
};

// typer() types all of input and then ends it, while the child takes it at its own pace.
Background typer(Child& child, std::string const& input)
{
	return Background([&child, input] {
		child.type(input);
		child.endinput();
	});
}

// Should a wait fail, the child must go before the typing thread is joined, or that thread
// would write to it for good.
struct Stopper {
	Child& child;
	~Stopper()
	{
		if (child.status == -1)
			child.stop();
	}
};

// sent() is what the peer of the program gets for each piece, by the model, when no answer
// comes between pieces that a datagram client would carry.
std::vector<std::string> sent(Program const& p, std::vector<std::string> const& cut)
{
	if (!p.stream())
		return datagrams(cut, p.datagram);
	std::vector<std::string> out;
	out.reserve(cut.size());
	for (auto const& piece : cut)
		out.push_back(onstream(piece));
	return out;
}

// carry() runs input through the program and checks that the peer gets exactly what the
// model says, in order, and that the client shows nothing else. A datagram peer stays silent;
// the stream peer answers each exchange once its piece has come.
void carry(Program const& p, std::string const& input, Location loc = Location::current())
{
	testing::ScopedTrace const caller(loc.file_name(), static_cast<int>(loc.line()),
	                                  "carried from here");
	std::vector<std::string> const want = sent(p, pieces(input, p.piece));
	std::string shown = ">";
	auto start = clock::now();
	std::unique_ptr<Peer> const peer = peerfor(p);
	Child child(p.path, {ownaddress()});
	peer->start();
	Background typing = typer(child, input);
	Stopper stopper{child};
	for (std::size_t i = 0; i < want.size(); i++) {
		if (want[i].empty()) {
			// Nothing goes on the stream; the client waits for this answer once it has
			// shown the last one and prompted again.
			child.prompts(i + 1);
		} else {
			std::string got = peer->take(want[i].size());
			EXPECT_TRUE(got == want[i])
			    << "piece " << i << ": " << firstdiff(got, want[i]);
		}
		if (p.stream()) {
			peer->answer(answer(i));
			shown += "[" + answer(i) + "]\n>";
		} else {
			shown += ">";
		}
		if (i % 512 == 0)
			child.prompts(i + 1);  // keep its output from filling the pipe
	}
	typing.join();
	child.finish();
	if (!p.stream()) {
		EXPECT_GE(clock::now() - start, pauseduration * want.size());
	}
	EXPECT_EQ(peer->more(), "") << "more than the pieces";
	EXPECT_TRUE(child.output == shown) << firstdiff(child.output, shown);
	expectclean(child);
}

// noline() is a stretch of printable bytes with no newline and no '.', different at every
// place, so that any piece lost, doubled or moved shows.
std::string noline(std::size_t n)
{
	std::string s(n, ' ');
	std::mt19937 bits(1);
	for (auto& c : s)
		c = static_cast<char>('A' + bits() % 26);
	return s;
}

// The long inputs below are sized in exchanges, not bytes, so that a client's sizes change
// their bytes, not their time: a datagram client's every exchange lasts the pause, a stream
// client's only a round trip on loopback.
class HostileInput : public testing::TestWithParam<Program> {};
INSTANTIATE_TEST_SUITE_P(Programs, HostileInput, testing::ValuesIn(clients), testname);

// One line that never ends, with no newline: 42 pieces for a datagram client, 6637 for a stream
// client (a mebibyte of tcpline's). A datagram client sends each full piece and its zero byte,
// and last half a piece, whose datagram carries the tail of the one before.
TEST_P(HostileInput, EndlessLineGoesOutPieceByPiece)
{
	std::size_t const expected = GetParam().stream() ? 6637 : 42;
	std::size_t const piece = GetParam().piece;
	std::string const input = noline((expected - 1) * piece + (piece + 1) / 2);
	ASSERT_EQ(pieces(input, piece).size(), expected);
	carry(GetParam(), input);
}

// Binary bytes: zero bytes first, inside and at a piece's start, bytes above 127, control
// bytes, a '.' that does not begin a piece, and a line longer than two pieces of every byte
// value; then a line beginning with '.' ends it all.
TEST_P(HostileInput, BinaryLinesAreCutAndSentAsTheModelSays)
{
	std::size_t const piece = GetParam().piece;
	std::string everything;
	for (std::size_t i = 0; everything.size() < 2 * piece + 7; i++)
		if ((i + 1) % 256 != '\n')
			everything += static_cast<char>((i + 1) % 256);
	everything[piece] = '\0';        // the second piece begins with a zero byte
	everything[2 * piece] = '\x80';  // and the third with no '.'
	everything[piece - 1] = '\0';    // the first ends with one
	std::string const lines = std::string("\x80\xff\xfe\n") + std::string("\0\0\0\n", 4) +
	                          std::string("a\0b\0c\n", 6) + std::string("\0.\n", 3) + " .\n" +
	                          "\n" + "\r\x1b[2J\x7f\t\n" + everything + "\n" +
	                          std::string("\xff\0\xff\n", 4);
	std::string const input = lines + ".\x80 ends it\nnever read\n";
	std::vector<std::string> const cut = pieces(input, piece);
	std::string joined;
	for (auto const& p : cut)
		joined += p;
	ASSERT_EQ(joined, lines) << "the fixture must reach its '.' line";
	carry(GetParam(), input);
}

// randombytes() is a stretch of random bytes from seed, one byte in 32 a zero byte, a newline
// or a '.', all others of any value, that ends inside its piece number most; or, should a
// '.' at the start of a piece end the run before, a read limit's worth of bytes after that.
std::string randombytes(unsigned seed, std::size_t most, Program const& p)
{
	char const special[] = {'\0', '\n', '.'};
	std::string input(most * p.piece, '\0');  // all that most pieces can hold
	std::mt19937 bits(seed);
	for (auto& c : input) {
		auto r = bits();
		c = r % 32 == 0 ? special[(r >> 5) % 3] : static_cast<char>(r >> 8 & 0xff);
	}
	std::vector<std::string> const cut = pieces(input, p.piece);
	std::size_t length = 0;
	for (std::size_t i = 0; i + 1 < most && i < cut.size(); i++)
		length += cut[i].size();
	if (cut.size() >= most)
		length += (cut[most - 1].size() + 1) / 2;
	else
		length += p.readlimit;
	input.resize(std::min(length, input.size()));
	return input;
}

// Stretches of random bytes from fixed seeds; a '.' at the start of a piece ends the run
// where the model says. The datagram clients take fewer and shorter stretches, since each
// of their exchanges lasts the pause.
TEST_P(HostileInput, RandomBytesAreCutAndSentAsTheModelSays)
{
	unsigned const seeds = GetParam().stream() ? 16 : 3;
	std::size_t const most = GetParam().stream() ? 64 : 21;
	for (unsigned seed = 1; seed <= seeds; seed++) {
		std::string const input = randombytes(seed, most, GetParam());
		runcase("seed " + std::to_string(seed), [&] { carry(GetParam(), input); });
	}
}

// A client started without a standard stream, as a daemon might start it: the client puts
// /dev/null there, so that its socket cannot take a standard number.
TEST_P(HostileInput, ClosedStandardStreams)
{
	if (!noclosedstart().empty())
		GTEST_SKIP() << noclosedstart();
	Program const& p = GetParam();
	struct Case {
		std::vector<int> closed;
		char const* what;
	} const cases[] = {{{0}, "input"}, {{1}, "output"}, {{0, 1}, "input and output"}};
	for (auto const& c : cases)
		runcase(std::string("closed: ") + c.what, [&p, &c] {
			auto open = [&c](int fd) {
				return std::find(c.closed.begin(), c.closed.end(), fd) ==
				       c.closed.end();
			};
			bool const input = open(0), output = open(1);
			std::vector<std::string> const lines{"one\n", "second line\n"};
			std::vector<std::string> const want = sent(p, lines);
			std::unique_ptr<Peer> const peer = peerfor(p);
			Child child(p.path, {ownaddress()}, {.closed = c.closed});
			peer->start();
			if (input)
				for (std::size_t i = 0; i < lines.size(); i++) {
					child.type(lines[i]);
					EXPECT_EQ(peer->take(want[i].size()),
					          want[i]);  // and no prompt
					if (p.stream())
						peer->answer("ok");
				}
			// A socket taken for standard input would hold the client here.
			child.finish();
			EXPECT_EQ(peer->more(), "");
			EXPECT_EQ(child.output, output ? ">" : "");
			expectclean(child);
		});
}

// The same on a system without /dev/null, as in a minimal container or an initramfs: with a
// stream closed and nothing to put there, the client makes no socket, which would take the
// stream's number, and ends at once with status 1. Nothing reaches the peer: no datagram and
// no connection.
TEST_P(HostileInput, ClosedStandardStreamsWithoutDevNull)
{
	if (!noclosedstart().empty())
		GTEST_SKIP() << noclosedstart();
	Program const& p = GetParam();
	for (int const fd : {0, 1, 2}) {
		runcase("closed: " + std::to_string(fd), [&p, fd] {
			Udp udp(ownaddress());
			Tcp tcp(ownaddress());
			Child child(p.path, {ownaddress()},
			            {.launch = {"--nodevnull"}, .wrap = false, .closed = {fd}});
			if (fd != 0)
				child.type("one\ntwo\n");
			child.finish();
			if (WIFEXITED(child.status) && WEXITSTATUS(child.status) == 77)
				GTEST_SKIP() << child.errors;
			EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1)
			    << "status " << child.status;
			EXPECT_EQ(child.output, "");
			EXPECT_EQ(child.errors, "");
			EXPECT_TRUE(udp.none()) << "a datagram reached the peer";
			pollfd listener{.fd = tcp.listener, .events = POLLIN, .revents = 0};
			EXPECT_EQ(poll(&listener, 1, 0), 0) << "a connection reached the peer";
		});
		if (IsSkipped())
			return;
	}
}

// The reader of standard output goes away while the client runs: at its next flush the client
// ends by SIGPIPE, like any filter, and does not hang.
TEST_P(HostileInput, OutputClosedWhileRunningEndsBySigpipe)
{
	Program const& p = GetParam();
	std::unique_ptr<Peer> const peer = peerfor(p);
	Child child(p.path, {ownaddress()});
	peer->start();
	child.prompts(1);
	child.closeoutput();
	child.type("x\n");
	std::string const want = sent(p, {"x\n"}).front();
	EXPECT_EQ(peer->take(want.size()), want);
	if (p.stream())
		peer->answer("a");
	child.reap();
	EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGPIPE)
	    << "wait status " << child.status;
}

// exchanges() splits a datagram client's output into the text of each exchange: what it showed
// between one prompt and the next.
std::vector<std::string> exchanges(std::string const& output)
{
	std::vector<std::string> out;
	std::size_t at = output.find('>');
	while (at != std::string::npos) {
		std::size_t next = output.find('>', at + 1);
		if (next == std::string::npos)
			break;
		out.push_back(output.substr(at + 1, next - at - 1));
		at = next;
	}
	return out;
}

class HostileDatagramPeer : public testing::TestWithParam<Program> {};
INSTANTIATE_TEST_SUITE_P(Programs, HostileDatagramPeer, testing::ValuesIn(datagramclients),
                         testname);

// Far more answers than the exchanges can show, sent at once: the kernel may drop some and
// loopback may deliver them out of order, but each exchange shows one of them.
TEST_P(HostileDatagramPeer, FloodOfAnswersShowsOnePerExchange)
{
	constexpr int flood = 2000;
	auto text = [](int i) {
		std::string t = std::to_string(10000 + i);
		return "f" + t.substr(1);
	};
	UdpSession s(GetParam());
	sockaddr_in const peer = endpoint(ownaddress(), peerport);
	// One answer first tells how much of the queue one of them takes.
	s.peer.answer(text(0), s.client);
	unsigned long const one = waitqueued(peer);
	for (int i = 1; i < flood; i++)
		s.peer.answer(text(i), s.client);
	waitqueued(peer, 8 * one);  // many more than three are waiting

	s.child.type("a\nb\nc\n");
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(s.peer.take().size(), GetParam().datagram);
	s.child.prompts(4);
	s.child.finish();
	std::set<std::string> seen;
	for (auto const& e : exchanges(s.child.output)) {
		std::smatch m;
		ASSERT_TRUE(std::regex_match(e, m, std::regex("\\[(f\\d{4})\\]\n")))
		    << s.child.output;
		seen.insert(m[1]);
	}
	EXPECT_EQ(exchanges(s.child.output).size(), 3u) << s.child.output;
	EXPECT_EQ(seen.size(), 3u) << "an answer shown twice: " << s.child.output;
	EXPECT_TRUE(s.peer.none());
	expectclean(s.child);
}

// A peer that echoes each datagram the moment it comes, so that the echo lands during the
// burst or during the pause, as it happens. Once one is late, each later exchange shows the
// one before; the test lets the late echo reach the client before the next line, so that it
// can never fall two behind.
TEST_P(HostileDatagramPeer, ImmediateEchoShowsEachLineInOrderAtMostOneLate)
{
	std::size_t const D = GetParam().datagram;
	constexpr std::size_t n = 12;
	UdpSession s(GetParam());
	sockaddr_in const peer = endpoint(ownaddress(), peerport);
	std::vector<std::string> lines;
	std::size_t showntill = 0;  // echoes shown so far
	for (std::size_t i = 0; i < n; i++) {
		lines.push_back("line " + std::to_string(i) + "\n");
		s.child.type(lines.back());
		std::string got = s.peer.take();
		s.peer.answer(got);
		std::string want = lines.back();
		want.resize(D, '\0');
		EXPECT_EQ(got, want);
		s.child.prompts(i + 2);
		std::string const e = exchanges(s.child.output).back();
		if (!e.empty()) {
			ASSERT_LT(showntill, lines.size());
			EXPECT_EQ(e, "[" + lines[showntill] + "]\n") << s.child.output;
			showntill++;
		}
		if (showntill <= i)
			waitqueued(peer);  // the echo of this line, which the next exchange shows
	}
	s.child.finish();
	EXPECT_EQ(exchanges(s.child.output).size(), n);
	EXPECT_GE(showntill, n - 1) << s.child.output;
	std::string shown;
	for (std::size_t i = 0; i < showntill; i++)
		shown += "[" + lines[i] + "]\n";
	std::string all;
	for (auto const& e : exchanges(s.child.output))
		all += e;
	EXPECT_EQ(all, shown);
	expectclean(s.child);
}

class HostileStreamPeer : public testing::TestWithParam<Program> {};
INSTANTIATE_TEST_SUITE_P(Programs, HostileStreamPeer, testing::ValuesIn(streamclients), testname);

// A reset that comes after part of an answer: the client shows the part when it took it
// before the reset, and then the next send or receive reports the reset; should the reset
// overtake the part on loopback, the receive reports it at once. Nothing else may happen.
TEST_P(HostileStreamPeer, ResetAfterPartOfAnAnswer)
{
	std::set<std::string> const allowed{">[abc]\n>" + report("send", ECONNRESET),
	                                    ">[abc]\n>" + report("recv", ECONNRESET),
	                                    ">" + report("recv", ECONNRESET)};
	for (int round = 0; round < 10; round++)
		runcase("round " + std::to_string(round), [&allowed] {
			Tcp peer(ownaddress());
			Child child(GetParam().path, {ownaddress()});
			peer.accept();
			child.type("a\nb\nc\n");
			EXPECT_EQ(peer.take(2), "a\n");
			peer.answer("abc");
			peer.reset();
			child.finish();
			EXPECT_TRUE(allowed.contains(child.output)) << child.output;
			expectclean(child);
		});
}

// Bytes the peer sends before the first line, more than many exchanges take: the answer limit
// of them per exchange, 17 exchanges in all, in order, each shown up to a zero byte.
TEST_P(HostileStreamPeer, UnaskedBytesComeTheAnswerLimitPerExchange)
{
	std::size_t const most = GetParam().answerlimit;
	std::string unasked(17 * most - 2, '\0');
	for (std::size_t i = 0; i < unasked.size(); i++)
		unasked[i] = static_cast<char>((i * 37 + 11) % 256);
	unasked[unasked.size() / 2] = '\0';
	unasked[unasked.size() * 5 / 6] = '\n';
	ASSERT_EQ(unasked.find('>'), std::string::npos);

	Tcp peer(ownaddress());
	Child child(GetParam().path, {ownaddress()});
	peer.accept();
	peer.answer(unasked);
	std::string typed, shown = ">";
	for (std::size_t at = 0; at < unasked.size(); at += most) {
		std::string part = unasked.substr(at, most);
		typed += "line " + std::to_string(at) + "\n";
		shown += "[" + part.substr(0, part.find('\0')) + "]\n>";
	}
	child.type(typed);
	EXPECT_EQ(peer.take(typed.size()), typed);
	child.finish();
	EXPECT_EQ(child.output, shown);
	EXPECT_EQ(peer.rest(), "");
	expectclean(child);
}

}  // namespace
