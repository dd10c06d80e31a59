#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

namespace {

// A test writing to a child that has gone must see EPIPE, not die.
struct IgnorePipe {
	IgnorePipe()
	{
		std::signal(SIGPIPE, SIG_IGN);
	}
} ignorepipe;

[[noreturn]] void fail(std::string const& what)
{
	throw std::runtime_error(what);
}

[[noreturn]] void failcall(std::string const& what)
{
	fail(what + ": " + std::strerror(errno));
}

int remaining(clock::time_point deadline)
{
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
	return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// waitreadable() waits until fd can be read, failing the test at the deadline.
void waitreadable(int fd, clock::time_point deadline, char const* what)
{
	pollfd p{fd, POLLIN, 0};
	for (;;) {
		int n = poll(&p, 1, remaining(deadline));
		if (n > 0)
			return;
		if (n == 0)
			fail(std::string("timed out waiting for ") + what);
		if (errno != EINTR)
			failcall("poll");
	}
}

std::string dotted(std::uint32_t hostorder)
{
	in_addr a{htonl(hostorder)};
	return inet_ntoa(a);
}

}  // namespace

std::string ownaddress()
{
	auto pid = static_cast<std::uint32_t>(getpid());
	return dotted((127u << 24) | (pid & 0x3fffff));
}

std::string otheraddress()
{
	auto pid = static_cast<std::uint32_t>(getpid());
	return dotted((127u << 24) | 0x400000 | (pid & 0x3fffff));
}

sockaddr_in endpoint(std::string const& address, std::uint16_t port)
{
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
		fail("bad address " + address);
	return a;
}

std::string text(sockaddr_in const& address)
{
	return std::string(inet_ntoa(address.sin_addr)) + ":" +
	       std::to_string(ntohs(address.sin_port));
}

Udp::Udp(std::string const& address, std::uint16_t port)
{
	fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		failcall("socket");
	int big = 1 << 20;
	setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
	sockaddr_in a = endpoint(address, port);
	if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
		failcall("bind " + address);
}

Udp::~Udp()
{
	close(fd);
}

std::string Udp::take()
{
	waitreadable(fd, clock::now() + patience, "a datagram");
	static char buffer[65536];
	socklen_t size = sizeof from;
	ssize_t n =
	    recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
	if (n < 0)
		failcall("recvfrom");
	return std::string(buffer, static_cast<std::size_t>(n));
}

bool Udp::none()
{
	pollfd p{fd, POLLIN, 0};
	return poll(&p, 1, 0) == 0;
}

void Udp::answer(std::string const& bytes)
{
	answer(bytes, from);
}

void Udp::answer(std::string const& bytes, sockaddr_in const& client)
{
	if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr const*>(&client),
	           sizeof client) != static_cast<ssize_t>(bytes.size()))
		failcall("sendto");
}

Tcp::Tcp(std::string const& address, std::uint16_t port)
{
	listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (listener < 0)
		failcall("socket");
	int on = 1;
	setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	sockaddr_in a = endpoint(address, port);
	if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
	    listen(listener, 4) < 0)
		failcall("listen " + address);
}

Tcp::~Tcp()
{
	if (connection >= 0)
		close(connection);
	close(listener);
}

void Tcp::accept()
{
	waitreadable(listener, clock::now() + patience, "a connection");
	connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
	if (connection < 0)
		failcall("accept");
}

std::string Tcp::take(std::size_t n)
{
	std::string got;
	auto deadline = clock::now() + patience;
	char buffer[4096];
	while (got.size() < n) {
		waitreadable(connection, deadline, "bytes on the stream");
		ssize_t r = recv(connection, buffer, std::min(sizeof buffer, n - got.size()), 0);
		if (r <= 0)
			fail("stream ended after " + std::to_string(got.size()) + " bytes");
		got.append(buffer, static_cast<std::size_t>(r));
	}
	return got;
}

std::string Tcp::rest()
{
	std::string got;
	auto deadline = clock::now() + patience;
	char buffer[4096];
	for (;;) {
		waitreadable(connection, deadline, "the end of the stream");
		ssize_t r = recv(connection, buffer, sizeof buffer, 0);
		if (r < 0)
			failcall("recv");
		if (r == 0)
			return got;
		got.append(buffer, static_cast<std::size_t>(r));
	}
}

void Tcp::answer(std::string const& bytes)
{
	if (send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
	    static_cast<ssize_t>(bytes.size()))
		failcall("send");
}

void Tcp::reset()
{
	linger hard{1, 0};
	setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
	close(connection);
	connection = -1;
}

void Tcp::hangup()
{
	close(connection);
	connection = -1;
}

bool findsocket(sockaddr_in const& peer, Socket& found)
{
	std::ifstream table("/proc/net/udp");
	std::string line;
	std::getline(table, line);  // the heading
	while (std::getline(table, line)) {
		unsigned localaddr, localport, remoteaddr, remoteport, state;
		unsigned long tx, rx;
		if (std::sscanf(line.c_str(), " %*d: %x:%x %x:%x %x %lx:%lx", &localaddr,
		                &localport, &remoteaddr, &remoteport, &state, &tx, &rx) != 7)
			continue;
		if (remoteaddr != peer.sin_addr.s_addr || remoteport != ntohs(peer.sin_port))
			continue;
		found.local.sin_family = AF_INET;
		found.local.sin_addr.s_addr = localaddr;
		found.local.sin_port = htons(static_cast<std::uint16_t>(localport));
		found.queued = rx;
		return true;
	}
	return false;
}

namespace {

// poll() of /proc has no event to wait on, so these two look again at short intervals,
// bounded by the deadline; what they wait for is a state of the kernel, not a time.
template <typename Ready> Socket watch(sockaddr_in const& peer, char const* what, Ready ready)
{
	auto deadline = clock::now() + patience;
	Socket s;
	while (!(findsocket(peer, s) && ready(s))) {
		if (clock::now() > deadline)
			fail(std::string("timed out waiting for ") + what);
		usleep(200);
	}
	return s;
}

}  // namespace

sockaddr_in connected(sockaddr_in const& peer)
{
	return watch(peer, "the client's socket", [](Socket const&) { return true; }).local;
}

unsigned long waitqueued(sockaddr_in const& peer, unsigned long above)
{
	return watch(peer, "an answer in the client's queue",
	             [above](Socket const& s) { return s.queued > above; })
	    .queued;
}

namespace {

std::vector<std::string> words(char const* s)
{
	std::vector<std::string> out;
	std::istringstream in(s ? s : "");
	for (std::string w; in >> w;)
		out.push_back(w);
	return out;
}

}  // namespace

Child::Child(std::string const& program, std::vector<std::string> const& operands,
             Options const& options)
{
	std::vector<std::string> argv;
	if (!options.launch.empty()) {
		argv.emplace_back(LAUNCH);
		argv.insert(argv.end(), options.launch.begin(), options.launch.end());
		argv.emplace_back("--");
	}
	if (options.wrap)
		for (auto& w : words(std::getenv("TEST_WRAPPER")))
			argv.push_back(w);
	argv.push_back(program);
	argv.insert(argv.end(), operands.begin(), operands.end());

	int pin[2], pout[2], perr[2];
	if (pipe2(pin, O_CLOEXEC) < 0 || pipe2(pout, O_CLOEXEC) < 0 || pipe2(perr, O_CLOEXEC) < 0)
		failcall("pipe");
	std::vector<char*> cargv;
	cargv.reserve(argv.size() + 1);
	for (auto& a : argv)
		cargv.push_back(a.data());
	cargv.push_back(nullptr);

	pid = fork();
	if (pid < 0)
		failcall("fork");
	if (pid == 0) {
		std::signal(SIGPIPE, SIG_DFL);
		dup2(pin[0], 0);
		dup2(pout[1], 1);
		dup2(perr[1], 2);
		execvp(cargv[0], cargv.data());
		_exit(127);
	}
	close(pin[0]);
	close(pout[1]);
	close(perr[1]);
	in = pin[1];
	out = pout[0];
	err = perr[0];
}

Child::~Child()
{
	if (status == -1 && pid > 0)
		stop();
	for (int fd : {in, out, err})
		if (fd >= 0)
			close(fd);
}

void Child::type(std::string const& bytes)
{
	std::size_t done = 0;
	while (done < bytes.size()) {
		ssize_t n = write(in, bytes.data() + done, bytes.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && errno == EPIPE)
			return;  // the child has ended; its output tells what it read
		if (n < 0)
			failcall("write to the child");
		done += static_cast<std::size_t>(n);
	}
}

void Child::endinput()
{
	if (in >= 0)
		close(in);
	in = -1;
}

bool Child::readsome(clock::time_point deadline)
{
	waitreadable(out, deadline, "the client's output");
	char buffer[65536];
	ssize_t n = read(out, buffer, sizeof buffer);
	if (n < 0)
		failcall("read");
	output.append(buffer, static_cast<std::size_t>(n));
	return n > 0;
}

void Child::wait(std::function<bool(std::string const&)> const& done)
{
	auto deadline = clock::now() + patience;
	while (!done(output))
		if (!readsome(deadline))
			fail("output ended early: " + output);
}

void Child::prompts(std::size_t n)
{
	wait([n](std::string const& o) {
		return static_cast<std::size_t>(std::count(o.begin(), o.end(), '>')) >= n;
	});
}

void Child::until(std::string const& tail)
{
	wait([&tail](std::string const& o) { return o.ends_with(tail); });
}

void Child::finish()
{
	endinput();
	auto deadline = clock::now() + patience;
	while (readsome(deadline)) {
	}
	char buffer[4096];
	for (;;) {
		waitreadable(err, deadline, "the end of standard error");
		ssize_t n = read(err, buffer, sizeof buffer);
		if (n <= 0)
			break;
		errors.append(buffer, static_cast<std::size_t>(n));
	}
	// Both pipes are closed, so the child has ended or is about to.
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			failcall("waitpid");
}

void Child::stop()
{
	kill(pid, SIGKILL);
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
}

unsigned long Child::cputime() const
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
	// Fields after the command name, which ends at the last ')': state is field 3,
	// utime and stime are fields 14 and 15.
	std::istringstream rest(all.substr(all.rfind(')') + 2));
	std::string field;
	unsigned long utime = 0, stime = 0;
	for (int i = 3; i <= 15 && rest >> field; i++) {
		if (i == 14)
			utime = std::stoul(field);
		if (i == 15)
			stime = std::stoul(field);
	}
	return utime + stime;
}

void expectclean(Child const& child)
{
	EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
	    << "wait status " << child.status;
	EXPECT_EQ(child.errors, "");
}

}  // namespace harness
