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
	// The output leaves left bytes of its room to the client.
	Output(Sink sink, std::size_t left)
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
				fcntl(ends[0], F_SETPIPE_SZ, static_cast<int>(room));
				fcntl(ends[1], F_SETFL, O_NONBLOCK);
				reader = ends[0];
				writer = ends[1];
			}
		}
		if (sink != Sink::full && writer >= 0) {
			ballast.assign(room - std::min(left, room), 'b');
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

}  // namespace
