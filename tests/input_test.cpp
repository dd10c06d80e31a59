// SPDX-License-Identifier: MIT
// Every client with a standard input that is not a plain blocking pipe: one that another
// program left non-blocking, whose lines come late and in pieces; a stop and a continue in the
// middle of the dialogue; and one that cannot be read at all. A read that would block is
// waited for, and no line is lost or cut; a read that fails ends the dialogue with status 1.

#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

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

// The lines a case types, and how: whole, or in two writes.
std::string const lines[] = {"one\n", "two\n", "three\n"};
constexpr std::size_t split = 1;   // the line that is typed in two writes
constexpr std::size_t halted = 2;  // the line that is typed while the client is stopped

// carried() takes one line at the peer and checks it came once and whole; a stream client is
// answered, a datagram client is not, so that the output does not depend on the time.
void carried(Program const& p, Peer& peer, std::string const& line,
             Location loc = Location::current())
{
	std::string const got = peer.take(line.size(), loc);
	if (p.stream()) {
		EXPECT_EQ(got, line) << "at " << loc.file_name() << ":" << loc.line();
		peer.answer("ok");
	} else {
		EXPECT_EQ(got.size(), p.datagram);
		EXPECT_EQ(got.substr(0, line.size() + 1), line + '\0')
		    << "at " << loc.file_name() << ":" << loc.line();
	}
}

// The dialogue the cases give: a prompt per line and one at the end, and for a stream client
// the answer "ok" of each line.
std::string dialogue(Program const& p)
{
	std::string out;
	for (std::size_t i = 0; i < std::size(lines); i++)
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

enum class Pipe { blocking, nonblocking };

void PrintTo(Pipe k, std::ostream* os)
{
	*os << (k == Pipe::blocking ? "blocking" : "nonblocking");
}

// A client started on an input pipe of the given kind, its peer holding it.
struct Session {
	Session(Program const& program, Pipe kind)
	    : p(program), peer(peerfor(program)),
	      child(program.path, {ownaddress()}, {.nonblocking = kind == Pipe::nonblocking})
	{
		peer->start();
	}

	Program p;
	std::unique_ptr<Peer> peer;
	Child child;
};

class Input : public testing::TestWithParam<std::tuple<Program, Pipe>> {};

// Each line comes only once the client waits for it, the second in two writes with a wait
// between them: every line reaches the peer once and whole.
TEST_P(Input, LinesThatComeLateAreWaitedFor)
{
	Session s(std::get<0>(GetParam()), std::get<1>(GetParam()));
	Program const& p = s.p;
	Child& child = s.child;
	Peer* const peer = s.peer.get();
	for (std::size_t i = 0; i < std::size(lines); i++) {
		waitfor(child, i + 1);
		if (i == split) {
			child.type(lines[i].substr(0, 2));
			waitfor(child, i + 1);
			child.type(lines[i].substr(2));
		} else {
			child.type(lines[i]);
		}
		carried(p, *peer, lines[i]);
	}
	waitfor(child, std::size(lines) + 1);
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
	for (std::size_t i = 0; i < std::size(lines); i++) {
		waitfor(child, i + 1);
		if (i == halted) {
			ASSERT_EQ(kill(child.pid, SIGSTOP), 0) << std::strerror(errno);
			stopped(child);
			child.type(lines[i]);
			ASSERT_EQ(kill(child.pid, SIGCONT), 0) << std::strerror(errno);
		} else {
			child.type(lines[i]);
		}
		if (i + 1 == halted) {
			// Stopped again while the exchange of this line is under way.
			std::string const got = peer->take(lines[i].size());
			ASSERT_EQ(kill(child.pid, SIGSTOP), 0) << std::strerror(errno);
			stopped(child);
			if (p.stream())
				peer->answer("ok");
			ASSERT_EQ(kill(child.pid, SIGCONT), 0) << std::strerror(errno);
			EXPECT_EQ(got.substr(0, lines[i].size()), lines[i]);
		} else {
			carried(p, *peer, lines[i]);
		}
	}
	ended(p, child, *peer);
}

// inputname() names a case after its program and its kind of pipe.
std::string inputname(testing::TestParamInfo<std::tuple<Program, Pipe>> const& info)
{
	return std::string(std::get<0>(info.param).name) + "_" +
	       (std::get<1>(info.param) == Pipe::blocking ? "blocking" : "nonblocking");
}

INSTANTIATE_TEST_SUITE_P(Programs, Input,
                         testing::Combine(testing::ValuesIn(clients),
                                          testing::Values(Pipe::blocking, Pipe::nonblocking)),
                         inputname);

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
	child.finish();
	EXPECT_EQ(child.output, ">");
	EXPECT_EQ(peer->more(), "");
	EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1)
	    << "status " << child.status;
	EXPECT_EQ(child.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, Unreadable, testing::ValuesIn(clients), testname);

}  // namespace
