// SPDX-License-Identifier: MIT
// Every client with a standard input that is not a plain blocking pipe: one that another
// program left non-blocking, or makes so in the middle of the dialogue, whose lines come late
// and in pieces; a stop and a continue, Ctrl-C or a kill in the middle of the dialogue; and one
// that cannot be read at all. A read that would block is waited for, and no line is lost or
// cut; a read that fails ends the dialogue with status 1; a signal ends it at once.

#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace harness;

namespace {

// waitfor() waits until the client has printed prompts prompts, has read everything typed so
// far and sleeps, waiting for more; a client that has ended fails here at once.
void waitfor(Child& child, std::size_t prompts, Location loc = Location::current())
{
	child.prompts(prompts, loc);
	auto const deadline = clock::now() + patience();
	for (;;) {
		int queued = -1;
		char const state = child.state();
		if (state == 'Z' || state == '?')
			fail("the client ended instead of waiting for its input; its output: \"" +
			         escaped(child.output) + "\"",
			     loc);
		if (ioctl(child.in, FIONREAD, &queued) == 0 && queued == 0 && state == 'S')
			return;
		if (clock::now() > deadline)
			timedout("the client to wait for input, with all typed so far read", loc);
		usleep(1000);
	}
}

// stopped() waits until the client is stopped by a signal.
void stopped(Child const& child, Location loc = Location::current())
{
	auto const deadline = clock::now() + patience();
	while (child.state() != 'T') {
		if (clock::now() > deadline)
			timedout("the client to stop", loc);
		usleep(1000);
	}
}

// The lines a case types, and how: whole, or in two writes. The last fills three pieces of the
// program's read limit.
std::vector<std::string> lines(Program const& p)
{
	std::string longer;
	for (std::size_t i = 0; i + 1 < 3 * p.piece; i++)
		longer += static_cast<char>('a' + i % 26);
	return {"one\n", "two\n", longer + "\n"};
}
constexpr std::size_t turned = 1;  // the line before which the pipe is made non-blocking
constexpr std::size_t split = 2;   // the line that is typed in two writes
constexpr std::size_t halted = 2;  // the line that is typed while the client is stopped

// cut() is a line in the pieces the client sends: a piece's bytes each, the newline in the last.
std::vector<std::string> cut(Program const& p, std::string const& line)
{
	std::vector<std::string> out;
	for (std::size_t at = 0; at < line.size(); at += p.piece)
		out.push_back(line.substr(at, p.piece));
	return out;
}

// carried() takes one line at the peer, piece by piece, and checks each came once and whole,
// with not a byte more on the stream; a stream client is answered, a datagram client is not,
// so that the output does not depend on the time.
void carried(Program const& p, Peer& peer, std::string const& line,
             Location loc = Location::current())
{
	for (std::string const& piece : cut(p, line)) {
		std::string const got = peer.take(piece.size(), loc);
		if (p.stream()) {
			EXPECT_EQ(got, piece) << "at " << loc.file_name() << ":" << loc.line();
			EXPECT_TRUE(peer.none())
			    << "more than the piece, at " << loc.file_name() << ":" << loc.line();
			peer.answer("ok");
		} else {
			EXPECT_EQ(got.size(), p.datagram);
			EXPECT_EQ(got.substr(0, piece.size() + 1), piece + '\0')
			    << "at " << loc.file_name() << ":" << loc.line();
		}
	}
}

// The dialogue the cases give: a prompt per piece and one at the end, and for a stream client
// the answer "ok" of each piece.
std::string dialogue(Program const& p)
{
	std::string out;
	for (std::string const& line : lines(p))
		for (std::size_t n = cut(p, line).size(); n > 0; n--)
			out += p.stream() ? ">[ok]\n" : ">";
	return out + ">";
}

// ended() closes the input and checks the whole dialogue, that nothing more reached the peer,
// and the clean end.
void ended(Program const& p, Child& child, Peer& peer, Location loc = Location::current())
{
	child.finish(loc);
	EXPECT_EQ(child.output, dialogue(p)) << "at " << loc.file_name() << ":" << loc.line();
	EXPECT_EQ(peer.more(loc), "");
	expectclean(child);
}

// The input pipe: blocking, non-blocking from the start, or made non-blocking by another
// holder of it while the client waits in its read of the line turned.
enum class Pipe { blocking, nonblocking, madenonblocking };

char const* pipename(Pipe k)
{
	return k == Pipe::blocking      ? "blocking"
	       : k == Pipe::nonblocking ? "nonblocking"
	                                : "madenonblocking";
}

void PrintTo(Pipe k, std::ostream* os)
{
	*os << pipename(k);
}

// A client started on an input pipe of the given kind, its peer holding it; under
// $TEST_WRAPPER unless wrap is false.
struct Session {
	Session(Program const& program, Pipe pipe, bool wrap = true)
	    : p(program), kind(pipe), peer(peerfor(program)),
	      child(program.path, {ownaddress()},
	            {.wrap = wrap,
	             .nonblocking = kind == Pipe::nonblocking,
	             .shareinput = kind == Pipe::madenonblocking})
	{
		peer->start();
	}

	// typing() comes before line i is typed, while the client waits for it.
	void typing(std::size_t i)
	{
		if (kind != Pipe::madenonblocking || i != turned)
			return;
		int const flags = fcntl(child.shared, F_GETFL);
		if (flags < 0 || fcntl(child.shared, F_SETFL, flags | O_NONBLOCK) < 0)
			fail("fcntl of the input pipe: " + std::string(std::strerror(errno)));
	}

	Program p;
	Pipe kind;
	std::unique_ptr<Peer> peer;
	Child child;
};

class Input : public testing::TestWithParam<std::tuple<Program, Pipe>> {};

// Each line comes only once the client waits for it, the long one in two writes with a wait
// between them: every piece of every line reaches the peer once and whole.
TEST_P(Input, LinesThatComeLateAreWaitedFor)
{
	Session s(std::get<0>(GetParam()), std::get<1>(GetParam()));
	Program const& p = s.p;
	Child& child = s.child;
	Peer* const peer = s.peer.get();
	std::vector<std::string> const typed = lines(p);
	std::size_t prompts = 1;
	for (std::size_t i = 0; i < typed.size(); i++) {
		waitfor(child, prompts);
		s.typing(i);
		if (i == split) {
			child.type(typed[i].substr(0, 2));
			waitfor(child, prompts);
			child.type(typed[i].substr(2));
		} else {
			child.type(typed[i]);
		}
		carried(p, *peer, typed[i]);
		prompts += cut(p, typed[i]).size();
	}
	waitfor(child, prompts);
	ended(p, child, *peer);
}

// The client is stopped in the middle of an exchange and a line is typed while it is; once it
// goes on, that line and the next reach the peer whole.
TEST_P(Input, AStopAndAContinueLoseNoLine)
{
	Session s(std::get<0>(GetParam()), std::get<1>(GetParam()));
	Program const& p = s.p;
	Child& child = s.child;
	Peer* const peer = s.peer.get();
	std::vector<std::string> const typed = lines(p);
	std::size_t prompts = 1;
	for (std::size_t i = 0; i < typed.size(); i++) {
		waitfor(child, prompts);
		s.typing(i);
		if (i == halted) {
			ASSERT_EQ(kill(child.pid, SIGSTOP), 0) << std::strerror(errno);
			stopped(child);
			child.type(typed[i]);
			ASSERT_EQ(kill(child.pid, SIGCONT), 0) << std::strerror(errno);
		} else {
			child.type(typed[i]);
		}
		if (i + 1 == halted) {
			// Stopped again while the exchange of this line, one piece, is under way.
			std::string const got = peer->take(typed[i].size());
			ASSERT_EQ(kill(child.pid, SIGSTOP), 0) << std::strerror(errno);
			stopped(child);
			if (p.stream())
				peer->answer("ok");
			ASSERT_EQ(kill(child.pid, SIGCONT), 0) << std::strerror(errno);
			EXPECT_EQ(got.substr(0, typed[i].size()), typed[i]);
		} else {
			carried(p, *peer, typed[i]);
		}
		prompts += cut(p, typed[i]).size();
	}
	ended(p, child, *peer);
}

// howended() tells how a child with the given wait status ended.
std::string howended(int status)
{
	if (WIFSIGNALED(status))
		return "by signal " + std::to_string(WTERMSIG(status));
	return "with exit status " + std::to_string(WEXITSTATUS(status));
}

// Ctrl-C at the terminal, or a kill, while the client waits for its third line, in its read or
// its wait for input: it ends by the signal at once, though its input is still open, and sends
// nothing more. No checker runs it: valgrind would report the buffers that a process killed
// has not freed.
TEST_P(Input, CtrlCOrAKillEndsTheDialogue)
{
	struct {
		int signal;
		char const* name;
	} const signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
	for (auto const& one : signals)
		runcase(one.name, [sig = one.signal] {
			Session s(std::get<0>(GetParam()), std::get<1>(GetParam()), false);
			std::vector<std::string> const typed = lines(s.p);
			for (std::size_t i = 0; i < 2; i++) {
				waitfor(s.child, i + 1);
				s.typing(i);
				s.child.type(typed[i]);
				carried(s.p, *s.peer, typed[i]);
			}
			waitfor(s.child, 3);
			ASSERT_EQ(kill(s.child.pid, sig), 0) << std::strerror(errno);
			s.child.finish();
			EXPECT_EQ(howended(s.child.status), "by signal " + std::to_string(sig));
			EXPECT_EQ(s.child.output, s.p.stream() ? ">[ok]\n>[ok]\n>" : ">>>");
			EXPECT_EQ(s.peer->more(), "");
			EXPECT_EQ(s.child.errors, "");
		});
}

// inputname() names a case after its program and its kind of pipe.
std::string inputname(testing::TestParamInfo<std::tuple<Program, Pipe>> const& info)
{
	return std::string(std::get<0>(info.param).name) + "_" + pipename(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Programs, Input,
                         testing::Combine(testing::ValuesIn(clients),
                                          testing::Values(Pipe::blocking, Pipe::nonblocking,
                                                          Pipe::madenonblocking)),
                         inputname);

// How the parts of one line come: bytes typed, a wait until the client has read all typed so
// far and sleeps, the pipe made non-blocking by another holder of it, or a line taken at the
// peer. A read that would block comes between the parts, and what the client had read before it
// must go out with the rest of the line.
struct Step {
	enum Kind { type, wait, turn, take } kind;
	std::string text{};  // what is typed, or the line the peer takes
};

struct Parts {
	char const* name;
	bool nonblocking;  // the pipe is non-blocking from the start
	std::vector<Step> steps;
};

void PrintTo(Parts const& parts, std::ostream* os)
{
	*os << parts.name;
}

Parts const partsrows[] = {
    {"nonblockingfromthestart",
     true,
     {{Step::wait}, {Step::type, "tw"}, {Step::wait}, {Step::type, "o\n"}, {Step::take, "two\n"}}},
    // Made non-blocking while the client waits in a read that began blocking.
    {"turnedinaread",
     false,
     {{Step::wait},
      {Step::turn},
      {Step::type, "tw"},
      {Step::wait},
      {Step::type, "o\n"},
      {Step::take, "two\n"}}},
    {"turnedbetweenparts",
     false,
     {{Step::wait},
      {Step::type, "t"},
      {Step::wait},
      {Step::turn},
      {Step::type, "w"},
      {Step::wait},
      {Step::type, "o\n"},
      {Step::take, "two\n"}}},
    // The first part came in one write with a whole line before it.
    {"turnedbeforeawholeline",
     false,
     {{Step::wait},
      {Step::turn},
      {Step::type, "one\ntw"},
      {Step::take, "one\n"},
      {Step::wait},
      {Step::type, "o\n"},
      {Step::take, "two\n"}}},
};

class Partly : public testing::TestWithParam<std::tuple<Program, Parts>> {};

TEST_P(Partly, ALineInPartsGoesOutWhole)
{
	auto const& [p, parts] = GetParam();
	std::unique_ptr<Peer> peer = peerfor(p);
	Child child(p.path, {ownaddress()}, {.nonblocking = parts.nonblocking, .shareinput = true});
	peer->start();
	std::size_t taken = 0;
	std::string want;
	for (Step const& step : parts.steps) {
		if (step.kind == Step::type) {
			child.type(step.text);
		} else if (step.kind == Step::wait) {
			waitfor(child, taken + 1);
		} else if (step.kind == Step::turn) {
			int const flags = fcntl(child.shared, F_GETFL);
			ASSERT_GE(flags, 0) << std::strerror(errno);
			ASSERT_EQ(fcntl(child.shared, F_SETFL, flags | O_NONBLOCK), 0)
			    << std::strerror(errno);
		} else {
			carried(p, *peer, step.text);
			taken++;
			want += p.stream() ? ">[ok]\n" : ">";
		}
	}
	waitfor(child, taken + 1);
	child.finish();
	EXPECT_EQ(child.output, want + ">");
	EXPECT_EQ(peer->more(), "");
	expectclean(child);
}

INSTANTIATE_TEST_SUITE_P(Programs, Partly,
                         testing::Combine(testing::ValuesIn(clients), testing::ValuesIn(partsrows)),
                         [](testing::TestParamInfo<std::tuple<Program, Parts>> const& param) {
	                         return std::string(std::get<0>(param.param).name) + "_" +
	                                std::get<1>(param.param).name;
                         });

// A descriptor of the test's own, closed when it goes.
struct Descriptor {
	explicit Descriptor(int opened) : fd(opened)
	{}
	Descriptor(Descriptor const&) = delete;
	Descriptor& operator=(Descriptor const&) = delete;
	Descriptor(Descriptor&&) = delete;
	Descriptor& operator=(Descriptor&&) = delete;
	~Descriptor()
	{
		if (fd >= 0)
			close(fd);
	}
	int const fd;
};

// endedunread() waits for the end of a client whose first read of a line failed, and checks
// that it printed its first prompt alone, sent nothing, said nothing on standard error, and
// ended with status 1.
void endedunread(Child& child, Peer& peer, Location loc = Location::current())
{
	child.finish(loc);
	EXPECT_EQ(child.output, ">") << "at " << loc.file_name() << ":" << loc.line();
	EXPECT_EQ(peer.more(loc), "");
	EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1)
	    << "status " << child.status << ", at " << loc.file_name() << ":" << loc.line();
	EXPECT_EQ(child.errors, "");
}

class Unreadable : public testing::TestWithParam<Program> {};

// A directory as standard input: its read fails with EISDIR, nothing is sent, nothing is
// said on standard error, and the status is 1.
TEST_P(Unreadable, InputEndsTheDialogueWithStatusOne)
{
	Program const& p = GetParam();
	Descriptor const directory{open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
	ASSERT_GE(directory.fd, 0) << std::strerror(errno);
	auto peer = peerfor(p);
	Child child(p.path, {ownaddress()}, {.input = directory.fd});
	peer->start();
	endedunread(child, *peer);
}

INSTANTIATE_TEST_SUITE_P(Programs, Unreadable, testing::ValuesIn(clients), testname);

// A terminal of the test's own: its master end, and the slave end that a client gets as its
// standard input; raw takes every byte as it comes, else the kernel's line editor takes whole
// lines, with no echo.
struct Terminal {
	explicit Terminal(bool raw)
	{
		master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
		if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0)
			fail("a pseudo-terminal: " + std::string(std::strerror(errno)));
		slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
		termios mode{};
		if (slave < 0 || tcgetattr(slave, &mode) < 0)
			fail("the terminal's slave end: " + std::string(std::strerror(errno)));
		if (raw)
			cfmakeraw(&mode);
		else
			mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
		if (tcsetattr(slave, TCSANOW, &mode) < 0)
			fail("tcsetattr: " + std::string(std::strerror(errno)));
	}
	~Terminal()
	{
		for (int fd : {master, slave})
			if (fd >= 0)
				close(fd);
	}
	Terminal(Terminal const&) = delete;
	Terminal& operator=(Terminal const&) = delete;
	Terminal(Terminal&&) = delete;
	Terminal& operator=(Terminal&&) = delete;

	void type(std::string const& bytes) const
	{
		for (std::size_t done = 0; done < bytes.size();) {
			ssize_t const n = write(master, bytes.data() + done, bytes.size() - done);
			if (n < 0 && errno != EINTR)
				fail("write to the terminal: " + std::string(std::strerror(errno)));
			done += n > 0 ? static_cast<std::size_t>(n) : 0;
		}
	}
	static void hangup(int& fd)
	{
		close(fd);
		fd = -1;
	}

	int master = -1;
	int slave = -1;
};

// readbytes() is how many bytes the process has read so far, by any read call.
unsigned long readbytes(pid_t pid)
{
	std::ifstream io("/proc/" + std::to_string(pid) + "/io");
	std::string name;
	unsigned long value = 0;
	while (io >> name >> value)
		if (name == "rchar:")
			return value;
	fail("no rchar in /proc/" + std::to_string(pid) + "/io");
}

class Hangup : public testing::TestWithParam<Program> {};

// The terminal hangs up after part of a line: the client has read "tw", and its next read fails
// with EIO. The part is not sent, and the status is 1.
TEST_P(Hangup, APartLineBeforeAFailedReadIsNotSent)
{
	Program const& p = GetParam();
	Terminal terminal(true);
	std::unique_ptr<Peer> peer = peerfor(p);
	Child child(p.path, {ownaddress()}, {.input = terminal.slave});
	peer->start();
	child.prompts(1);
	unsigned long const before = readbytes(child.pid);
	terminal.type("tw");
	auto const deadline = clock::now() + patience();
	while (readbytes(child.pid) < before + 2 || child.state() != 'S') {
		if (clock::now() > deadline)
			timedout("the client to read the part line and wait for more");
		usleep(1000);
	}
	// Only the client holds the slave end when the master goes: its read then fails.
	Terminal::hangup(terminal.slave);
	Terminal::hangup(terminal.master);
	endedunread(child, *peer);
}

INSTANTIATE_TEST_SUITE_P(Programs, Hangup, testing::ValuesIn(clients), testname);

// A line of 10000 characters, typed at a terminal and piped in, for every client whose read
// limit takes it in one piece: the kernel's line editor keeps 4095 characters of a line and its
// newline, and drops the rest without a sign; a pipe carries it whole.
TEST(LongLine, ATerminalKeeps4095CharactersAPipeAll)
{
	std::string const line = std::string(10000, 'a') + "\n";
	std::size_t tried = 0;
	for (Program const& p : datagramclients) {
		if (p.piece < line.size())
			continue;
		tried++;
		for (bool const terminal : {true, false})
			runcase(std::string(p.name) + (terminal ? " at a terminal" : " piped in"),
			        [&p, &line, terminal] {
				        Terminal tty(false);
				        Udp peer(ownaddress());
				        Child child(p.path, {ownaddress()},
				                    {.input = terminal ? tty.slave : -1});
				        child.prompts(1);
				        if (terminal) {
					        tty.type(line);
					        tty.type(".\n");
				        } else {
					        child.type(line + ".\n");
				        }
				        std::string const got = peer.take();
				        std::string const kept =
				            terminal ? std::string(4095, 'a') + "\n" : line;
				        EXPECT_EQ(got.substr(0, got.find('\0')), kept);
				        Terminal::hangup(tty.slave);
				        child.finish();
				        EXPECT_EQ(peer.more(), "");
				        expectclean(child);
			        });
	}
	if (tried == 0)
		GTEST_SKIP() << "no datagram client takes " << line.size() << " bytes in one piece";
}

}  // namespace
