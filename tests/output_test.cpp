// SPDX-License-Identifier: MIT
// Every client with a standard output that stops taking bytes: a device that is always full, a
// file system that fills during the session, a non-blocking pipe that nobody reads. What
// reached the output must be an exact beginning of the dialogue, no line may go to the peer
// once its prompt was lost, and the exit status is 1.

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using namespace harness;

namespace {

enum class Sink { full, filling, unread };

void PrintTo(Sink s, std::ostream* os)
{
	*os << (s == Sink::full ? "devfull" : s == Sink::filling ? "fillingfs" : "unreadpipe");
}

// The space a filling output offers: one page, the least a small file system or a pipe takes.
constexpr std::size_t room = 4096;
// The most exchanges whose output fills it: ballast written first leaves the client no more
// room than that, so that a client of short answers does not take hundreds of pauses to fill
// a page.
constexpr std::size_t fillexchanges = 44;

// Where the client's standard output goes, and what reached it in the end.
class Output {
public:
	// The output leaves left bytes of its room to the client; an unread pipe holds size
	// bytes in all.
	Output(Sink sink, std::size_t left, std::size_t pipesize = room)
	{
		if (sink == Sink::full) {
			writer = open("/dev/full", O_WRONLY | O_CLOEXEC);
		} else if (sink == Sink::filling) {
			char name[] = "/tmp/fillingXXXXXX";
			if (mkdtemp(name) == nullptr)
				fail("mkdtemp: " + std::string(std::strerror(errno)));
			dir = name;
			std::string const size = "size=" + std::to_string(room) + ",mode=0700";
			if (mount("lineclients", name, "tmpfs", MS_NOSUID | MS_NODEV,
			          size.c_str()) < 0) {
				rmdir(name);
				dir.clear();
				return;  // usable() says why
			}
			file = dir + "/output";
			writer = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
		} else {
			int ends[2];
			if (pipe2(ends, O_CLOEXEC) == 0) {
				if (fcntl(ends[0], F_SETPIPE_SZ, static_cast<int>(pipesize)) !=
				    static_cast<int>(pipesize))
					fail("F_SETPIPE_SZ " + std::to_string(pipesize) + ": " +
					     std::strerror(errno));
				fcntl(ends[1], F_SETFL, O_NONBLOCK);
				reader = ends[0];
				writer = ends[1];
			}
		}
		if (sink != Sink::full && writer >= 0) {
			std::size_t const all = sink == Sink::unread ? pipesize : room;
			ballast.assign(all - std::min(left, all), 'b');
			if (write(writer, ballast.data(), ballast.size()) !=
			    static_cast<ssize_t>(ballast.size()))
				fail("write of the ballast: " + std::string(std::strerror(errno)));
		}
	}
	~Output()
	{
		for (int fd : {reader, writer})
			if (fd >= 0)
				close(fd);
		if (!dir.empty()) {
			umount2(dir.c_str(), MNT_DETACH);
			rmdir(dir.c_str());
		}
	}
	Output(Output const&) = delete;
	Output& operator=(Output const&) = delete;
	Output(Output&&) = delete;
	Output& operator=(Output&&) = delete;

	bool usable() const
	{
		return writer >= 0;
	}
	// gave() hands the client's end back, so that only the client holds it.
	void gave()
	{
		close(writer);
		writer = -1;
	}
	// reached() is everything the client's output holds once it has ended, the ballast
	// first.
	std::string reached() const
	{
		std::string got;
		int fd = reader;
		if (!file.empty())
			fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			return got;
		fcntl(fd, F_SETFL, O_NONBLOCK);
		char buffer[4096];
		for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
			got.append(buffer, static_cast<std::size_t>(n));
		if (fd != reader)
			close(fd);
		return got;
	}

	int writer = -1;
	std::string ballast;

private:
	int reader = -1;
	std::string dir, file;
};

// serve() answers every datagram or line that reaches fd with answer until the client has
// ended, and tells how many it took. A client that ends in the middle may miss an answer, so
// a failed send is no fault here.
std::size_t serve(int fd, bool stream, Child& child, std::string const& answer,
                  Location loc = Location::current())
{
	int const ended = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
	if (ended < 0)
		fail("pidfd_open: " + std::string(std::strerror(errno)), loc);
	std::size_t taken = 0;
	auto const deadline = clock::now() + patience();
	for (bool over = false; !over;) {
		if (clock::now() > deadline) {
			close(ended);
			timedout("the client's end", loc);
		}
		pollfd ready[2] = {{fd, POLLIN, 0}, {ended, POLLIN, 0}};
		if (poll(ready, 2, 100) <= 0)
			continue;
		if ((ready[0].revents & POLLIN) == 0) {
			over = (ready[1].revents & POLLIN) != 0;
			continue;
		}
		static char buffer[65536];
		sockaddr_in from{};
		socklen_t size = sizeof from;
		ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0,
		                     reinterpret_cast<sockaddr*>(&from), &size);
		if (n <= 0 && stream) {
			over = true;  // the stream ended with the client
			continue;
		}
		auto lines = stream ? std::count(buffer, buffer + n, '\n') : 1;
		for (; lines > 0; lines--, taken++)
			sendto(fd, answer.data(), answer.size(), MSG_NOSIGNAL,
			       stream ? nullptr : reinterpret_cast<sockaddr const*>(&from),
			       stream ? 0 : size);
	}
	close(ended);
	return taken;
}

// beginning() answers whether got is how the dialogue begins: prompts, and after a prompt at
// most one answer, which the stream client shows after every prompt but the last; the output
// may break off anywhere.
bool beginning(std::string const& got, std::string const& answer, bool everyprompt)
{
	std::size_t i = 0;
	bool prompted = false;
	while (i < got.size()) {
		if (got[i] == '>' && !(everyprompt && prompted)) {
			prompted = true;
			i++;
			continue;
		}
		if (!prompted)
			return false;
		std::size_t n = std::min(answer.size(), got.size() - i);
		if (got.compare(i, n, answer, 0, n) != 0)
			return false;
		i += n;
		prompted = false;
	}
	return true;
}

class Unwritable : public testing::TestWithParam<std::tuple<Program, Sink>> {};

TEST_P(Unwritable, EndsTheDialogueWithStatusOne)
{
	auto const& [p, sink] = GetParam();
	// Answers each shown whole by the client, as long as a datagram holds but for a few bytes.
	std::size_t const most = std::min(p.datagram, room);
	std::string const text =
	    p.stream() ? "ok\n" : std::string(most - std::min(most / 2, std::size_t{8}), 'a');
	std::string const shown = "[" + text + "]\n";
	Output output(sink, fillexchanges * (shown.size() + 1));
	if (!output.usable())
		GTEST_SKIP() << "cannot make the output: " << std::strerror(errno)
		             << " (a small file system needs root)";

	std::unique_ptr<Udp> udp;
	std::unique_ptr<Tcp> tcp;
	if (p.stream())
		tcp = std::make_unique<Tcp>(ownaddress());
	else
		udp = std::make_unique<Udp>(ownaddress());
	Child child(p.path, {ownaddress()}, {.output = output.writer});
	output.gave();
	std::string lines;
	for (int k = 0; k < 2000; k++)
		lines += "l\n";
	child.type(lines);
	if (tcp)
		tcp->accept();
	std::size_t const taken = serve(tcp ? tcp->connection : udp->fd, p.stream(), child, text);
	child.finish();

	std::string got = output.reached();
	ASSERT_TRUE(got.starts_with(output.ballast)) << "output: " << escaped(got);
	got.erase(0, output.ballast.size());
	auto const prompts = static_cast<std::size_t>(std::count(got.begin(), got.end(), '>'));
	EXPECT_TRUE(beginning(got, shown, p.stream())) << "output: " << escaped(got);
	EXPECT_TRUE(taken == prompts || taken + 1 == prompts)
	    << taken << " lines sent, " << prompts << " prompts out: " << escaped(got);
	if (sink == Sink::full)
		EXPECT_EQ(taken, 0u);
	else
		EXPECT_GT(prompts, 1u) << "the output failed before the dialogue began";
	EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1)
	    << "status " << child.status << child.story();
	EXPECT_EQ(child.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Table, Unwritable,
                         testing::Combine(testing::ValuesIn(clients),
                                          testing::Values(Sink::full, Sink::filling, Sink::unread)),
                         [](testing::TestParamInfo<std::tuple<Program, Sink>> const& param) {
	                         std::ostringstream sink;
	                         PrintTo(std::get<1>(param.param), &sink);
	                         return std::string(std::get<0>(param.param).name) + "_" +
	                                sink.str();
                         });

// The exact dialogue against a pipe that nobody reads. Every answer is queued before its line,
// so the whole output is known in advance, and what reached the pipe must be its first bytes,
// byte for byte: a check by shape cannot see a prompt glued to an answer cut short, since
// ">>" is a right dialogue for a datagram client whose answer came late.
//
// The room ends at a given place in the dialogue, whose pieces are ">", then "[answer]\n" and
// ">" for each line; or ">" and a report, forced by the launcher. A write of a page or less
// goes into the pipe whole or not at all; only a larger one is cut partway, where the pipe has
// whole pages free for it.
struct Room {
	char const* name;
	bool full;             // answers of a whole datagram, more than a page each
	bool report;           // the first exchange ends in a report
	std::size_t pages;     // the pipe's size
	std::size_t piece;     // the room ends in this piece of the dialogue,
	std::size_t pageinto;  // this many pages into it,
	long into;             // and this many bytes more
};

void PrintTo(Room const& r, std::ostream* os)
{
	*os << r.name;
}

Room const rooms[] = {
    {"beforeaprompt", false, false, 1, 2, 0, 0},
    {"beforeananswer", false, false, 1, 3, 0, 0},
    {"beforeareport", false, true, 1, 1, 0, 0},
    // All but one byte of the ballast's page is free, and the first prompt takes one more:
    // the answer's first page does not fit, but what would follow a failed write does.
    {"insideafullanswer", true, false, 1, 1, 1, -2},
    // Three pages free and a little: the answer is cut inside, by a write of whole pages.
    {"pagesintoafullanswer", true, false, 8, 1, 3, 99},
};

using Unreadrow = std::tuple<Program, Room>;

// unreadrows() pairs every room with each client that it fits: answers of more than a page
// only come to a datagram client whose datagram is larger.
std::vector<Unreadrow> unreadrows()
{
	auto const page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	std::vector<Unreadrow> out;
	for (Room const& r : rooms)
		for (Program const& p : clients)
			if (!r.full || (!p.stream() && p.datagram > page))
				out.emplace_back(p, r);
	return out;
}

// around() shows the bytes of text near at, escaped: a page of one letter says nothing.
std::string around(std::string const& text, std::size_t at)
{
	std::size_t const from = at < 16 ? 0 : at - 16;
	return "\"" + escaped(text.substr(from, 32)) + "\"";
}

// datagrams() takes every datagram waiting at fd and tells how many there were.
std::size_t datagrams(int fd)
{
	static char buffer[65536];
	std::size_t n = 0;
	while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
		n++;
	return n;
}

// converse() types a line for each answer and answers each line with its own, so that the whole
// dialogue is known in advance: a datagram client finds every answer queued before its line,
// and a stream client is answered after each line it sends. It waits for the client's end and
// tells how many lines reached the peer.
std::size_t converse(Child& child, Peer& peer, std::vector<std::string> const& answers)
{
	std::string typed;
	for (std::size_t i = 0; i < answers.size(); i++)
		typed += "l\n";
	if (auto* udp = dynamic_cast<Udp*>(&peer)) {
		sockaddr_in const at = endpoint(ownaddress(), peerport);
		sockaddr_in const client = connected(at);
		unsigned long queued = 0;
		for (std::string const& a : answers) {
			udp->answer(a, client);
			queued = waitqueued(at, queued);
		}
		child.type(typed);
		child.finish();
		return datagrams(udp->fd);
	}
	auto& tcp = dynamic_cast<Tcp&>(peer);
	child.type(typed);
	child.endinput();
	tcp.accept();
	std::size_t const sent = serve(tcp.connection, true, child, answers.front());
	child.finish();
	return sent;
}

class Unread : public testing::TestWithParam<Unreadrow> {};

TEST_P(Unread, OutputIsTheFirstBytesOfTheDialogue)
{
	auto const& [p, r] = GetParam();
	if (r.report && !nofilter().empty())
		GTEST_SKIP() << nofilter();
	auto const page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	constexpr std::size_t lines = 3;
	std::vector<std::string> answers;
	for (std::size_t i = 0; i < lines; i++) {
		std::size_t const size =
		    r.full ? p.datagram : std::min<std::size_t>(p.datagram, 64);
		answers.push_back(p.stream() ? "ok\n"
		                             : std::string(size, static_cast<char>('a' + i)));
	}
	std::vector<std::string> pieces{">"};
	int const forced = p.stream() ? ECONNRESET : ECONNREFUSED;
	if (r.report)
		pieces.push_back(report("recv", forced));
	else
		for (std::string const& a : answers)
			pieces.insert(pieces.end(), {"[" + a + "]\n", ">"});
	std::string dialogue;
	std::size_t free = 0;
	for (std::size_t i = 0; i < pieces.size(); i++) {
		if (i == r.piece)
			free = static_cast<std::size_t>(
			    static_cast<long>(dialogue.size() + r.pageinto * page) + r.into);
		dialogue += pieces[i];
	}
	// In a pipe of one page, every prompt that fits has gone out with all before it; where
	// writes of whole pages come, only the first prompt surely has.
	std::size_t least = 1;
	if (!r.full)
		for (std::size_t i = 0, at = 0; i < pieces.size(); i++) {
			at += pieces[i].size();
			if (pieces[i] == ">" && at <= free)
				least = at;
		}

	Output output(Sink::unread, free, r.pages * page);
	if (!output.usable())
		fail("cannot make the pipe: " + std::string(std::strerror(errno)));
	std::vector<std::string> launch;
	if (r.report)
		launch = {"--fail", "recvfrom=" + std::to_string(forced)};
	std::unique_ptr<Peer> peer = peerfor(p);
	Child child(p.path, {ownaddress()},
	            {.launch = launch, .wrap = !r.report, .output = output.writer});
	output.gave();
	std::size_t const sent = converse(child, *peer, answers);

	std::string got = output.reached();
	ASSERT_TRUE(got.starts_with(output.ballast)) << "output: " << escaped(got);
	got.erase(0, output.ballast.size());
	std::size_t const same = static_cast<std::size_t>(
	    std::mismatch(got.begin(), got.end(), dialogue.begin(), dialogue.end()).first -
	    got.begin());
	EXPECT_EQ(same, got.size())
	    << "of " << got.size() << " bytes out, in a room of " << free << ", the first " << same
	    << " are the dialogue's; from byte " << (same < 16 ? 0 : same - 16) << " the output is "
	    << around(got, same) << " and the dialogue " << around(dialogue, same);
	EXPECT_GE(got.size(), least) << "output: " << around(got, got.size());
	EXPECT_LE(got.size(), free);
	auto const prompts = static_cast<std::size_t>(std::count(got.begin(), got.end(), '>'));
	EXPECT_EQ(sent, std::min(prompts, lines))
	    << "lines sent, with " << prompts << " prompts out";
	EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1)
	    << "status " << child.status << child.story();
	EXPECT_EQ(child.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Table, Unread, testing::ValuesIn(unreadrows()),
                         [](testing::TestParamInfo<Unreadrow> const& param) {
	                         return std::string(std::get<0>(param.param).name) + "_" +
	                                std::get<1>(param.param).name;
                         });

class Writes : public testing::TestWithParam<Program> {};

// Each exchange leaves in one write where the output is not a terminal: the answer, which fits
// any C library's output buffer, and the prompt after it. Every record of a packet socket is
// one write of the client.
TEST_P(Writes, AnAnswerAndTheNextPromptLeaveTogether)
{
	Program const& p = GetParam();
	int ends[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0)
	    << std::strerror(errno);
	constexpr std::size_t lines = 3;
	std::vector<std::string> want{">"};
	std::vector<std::string> answers;
	for (std::size_t i = 0; i < lines; i++) {
		answers.push_back(p.stream() ? "ok\n"
		                             : std::string(std::min<std::size_t>(p.datagram, 512),
		                                           static_cast<char>('a' + i)));
		want.push_back("[" + answers.back() + "]\n>");
	}
	std::unique_ptr<Peer> peer = peerfor(p);
	Child child(p.path, {ownaddress()}, {.output = ends[1]});
	close(ends[1]);
	converse(child, *peer, answers);
	std::vector<std::string> got;
	static char record[65536];
	for (ssize_t n; (n = recv(ends[0], record, sizeof record, MSG_DONTWAIT)) > 0;)
		got.emplace_back(record, static_cast<std::size_t>(n));
	close(ends[0]);
	EXPECT_EQ(got, want);
	expectclean(child);
}

INSTANTIATE_TEST_SUITE_P(Programs, Writes, testing::ValuesIn(clients), testname);

}  // namespace
