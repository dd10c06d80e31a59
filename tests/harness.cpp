// SPDX-License-Identifier: MIT
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace harness {

namespace {

// A test writing to a child that has gone must see EPIPE, not die.
struct IgnorePipe {
	IgnorePipe()
	{
		// This runs before main, and an ignored signal stays ignored across fork and exec, which
		// is why Child puts the default actions back before it runs a program.
		std::signal(SIGPIPE, SIG_IGN);
	}
} ignorepipe;

// The children alive now, whose output a failed wait shows. Children are made, waited on
// and ended by the test's own thread only.
std::vector<Child*> children;

// The longest patience poll() can count in milliseconds.
constexpr long mostpatience = INT_MAX / 1000;

[[noreturn]] void failcall(std::string const& what, Location loc = Location::current())
{
	fail(what + ": " + std::strerror(errno), loc);
}

// told() fails with what each live child has written so far.
[[noreturn]] void told(std::string message, Location loc)
{
	// story() first takes in what waits in the child's pipes, so the message also holds output
	// that no wait had read yet.
	for (Child* c : children)
		message += c->story();
	fail(message, loc);
}

int remaining(clock::time_point deadline)
{
	// A passed deadline must give 0, since poll() takes a negative time as waiting without end.
	// The cast holds because patience() is at most mostpatience: 2147483 seconds are 2147483000
	// milliseconds, just within an int.
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
	return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// waitreadable() waits until fd can be read, failing the test at the deadline.
void waitreadable(int fd, clock::time_point deadline, std::string const& what, Location loc)
{
	pollfd p{fd, POLLIN, 0};
	for (;;) {
		// The time left is worked out anew on each turn, so that interrupted waits do not add up
		// beyond the deadline. A hangup counts as readable too; the caller's read then finds the
		// end.
		int n = poll(&p, 1, remaining(deadline));
		if (n > 0)
			return;
		if (n == 0)
			timedout(what, loc);
		if (errno != EINTR)
			failcall("poll", loc);
	}
}

// drain() appends to got what fd holds now, without waiting.
void drain(int fd, std::string& got)
{
	char buffer[4096];
	pollfd p{fd, POLLIN, 0};
	while (fd >= 0 && poll(&p, 1, 0) > 0) {
		ssize_t n = read(fd, buffer, sizeof buffer);
		// At the end of a pipe poll() keeps answering that it is ready, so without this return the
		// loop would never stop.
		if (n <= 0)
			return;
		got.append(buffer, static_cast<std::size_t>(n));
	}
}

// shown() is bytes escaped, cut to their last few thousand.
std::string shown(std::string const& bytes)
{
	// Of 1200 bytes the message says that 700 came before and shows the last 500. The cut is made
	// before the escaping, so no escape is split, though the text may come out up to four times as
	// long.
	constexpr std::size_t most = 500;
	if (bytes.size() <= most)
		return '"' + escaped(bytes) + '"';
	return "(" + std::to_string(bytes.size() - most) + " bytes before) \"" +
	       escaped(bytes.substr(bytes.size() - most)) + '"';
}

std::string dotted(std::uint32_t hostorder)
{
	// inet_ntoa() expects network order and answers in a static buffer; the returned string is a
	// copy, which the next call cannot overwrite. 0x7f000001 gives 127.0.0.1.
	in_addr a{htonl(hostorder)};
	return inet_ntoa(a);
}

std::vector<std::string> words(char const* s)
{
	std::vector<std::string> out;
	// A null pointer, as getenv() gives for an unset variable, counts as no words. Words end at
	// white space only; quotes have no meaning here.
	std::istringstream in(s ? s : "");
	for (std::string w; in >> w;)
		out.push_back(w);
	return out;
}

}  // namespace

std::chrono::seconds patience()
{
	static std::chrono::seconds const once = [] {
		constexpr std::chrono::seconds fallback{60};
		char const* const text = std::getenv("LINECLIENTS_PATIENCE");
		// strtol() would accept leading blanks, a sign and zeros; asking for a first digit from 1
		// to 9 rules them out. So "-5", " 60", "0" and the empty string give the fallback here,
		// and "90s" gives it below, because end stops at the s.
		if (text == nullptr || *text < '1' || *text > '9')
			return fallback;
		char* end = nullptr;
		// strtol() sets errno on overflow but does not clear it on success, so an older error
		// would otherwise count as one of this call.
		errno = 0;
		long const seconds = std::strtol(text, &end, 10);
		if (errno != 0 || *end != '\0')
			return fallback;
		return std::chrono::seconds(std::min(seconds, mostpatience));
	}();
	return once;
}

void fail(std::string const& what, Location loc)
{
	auto const line = static_cast<int>(loc.line());
	// GTEST_FAIL_AT contains a return statement. Inside the lambda it leaves only the lambda, so
	// the throw below is still reached.
	[&] { GTEST_FAIL_AT(loc.file_name(), line) << what; }();
	// GoogleTest takes this exception type as a failure already reported; it ends the test from
	// any depth of calls without a second report.
	throw testing::AssertionException(testing::TestPartResult(
	    testing::TestPartResult::kFatalFailure, loc.file_name(), line, what.c_str()));
}

void timedout(std::string const& what, Location loc)
{
	told("timed out waiting for " + what, loc);
}

void PrintTo(Program const& p, std::ostream* os)
{
	*os << p.name;
}

std::string testname(testing::TestParamInfo<Program> const& info)
{
	return info.param.name;
}

int clientcode(int code, Location loc)
{
	// The loop goes on after a match because one host number may have several names, as EAGAIN and
	// EWOULDBLOCK have on Linux. That is accepted while the client numbers agree; if they differ,
	// no single expected number exists and the test fails.
	int found = -1;
	std::string names;
	for (ErrorNumber const& e : errornumbers) {
		if (e.host != code)
			continue;
		if (found >= 0 && e.client != found)
			fail("this host's error " + std::to_string(code) + " has the names" +
			         names + " and " + e.name +
			         ", which the clients' C library numbers apart",
			     loc);
		found = e.client;
		names += std::string(" ") + e.name;
	}
	if (found < 0)
		fail("the clients' C library has no name for this host's error " +
		         std::to_string(code) + " (" + std::strerror(code) + ")",
		     loc);
	return found;
}

std::string errorname(int code)
{
	// Unlike clientcode(), an unlisted number is no failure here: it stands for itself. The first
	// of several names wins.
	for (ErrorNumber const& e : errornumbers)
		if (e.host == code)
			return e.name;
	return std::to_string(code);
}

std::string report(std::string const& what, int code, Location loc)
{
	return what + " error " + std::to_string(clientcode(code, loc)) + "\n";
}

namespace {

// quietly() runs a command of this host with no input and its output thrown away, and
// answers its wait status and what it wrote to standard error.
std::pair<int, std::string> quietly(std::vector<char const*> argv)
{
	argv.push_back(nullptr);
	int errors[2];
	// With close-on-exec on both ends, the command keeps the pipe only as its descriptor 2, the
	// copy made by dup2(), which does not carry the flag.
	if (pipe2(errors, O_CLOEXEC) < 0)
		failcall("pipe");
	pid_t const pid = fork();
	if (pid < 0)
		failcall("fork");
	if (pid == 0) {
		int const none = open("/dev/null", O_RDWR | O_CLOEXEC);
		dup2(none, 0);
		dup2(none, 1);
		dup2(errors[1], 2);
		execvp(argv[0], const_cast<char* const*>(argv.data()));
		// _exit() skips the exit handlers and the buffered output copied from the test process. A
		// command that cannot be started thus shows as status 127.
		_exit(127);
	}
	// While this process held the writing end, the read below would never see the end of the pipe.
	close(errors[1]);
	std::string said;
	char buffer[512];
	// Reading comes before waitpid(): a command with more to say than the pipe holds would block
	// on its write and never end.
	for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;)
		said.append(buffer, static_cast<std::size_t>(n));
	close(errors[0]);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			failcall("waitpid");
	// If nothing but newlines was written, find_last_not_of() answers npos, and npos + 1 wraps to
	// 0, which leaves an empty string.
	return {status, said.substr(0, said.find_last_not_of('\n') + 1)};
}

}  // namespace

// An empty answer means that faults can be forced; any other is the reason for the caller to skip.
// It is kept in a static, so the launcher is tried once and later calls reuse the result.
std::string const& nofilter()
{
	// The launcher makes fail a call that true never makes; it tells why it cannot, with
	// status 77.
	static std::string const why = [] {
		auto const [status, said] =
		    quietly({launcher, "--fail", "connect=1", "--", "true"});
		if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
			return said.empty()
			           ? std::string("the launcher cannot make a call fail here")
			           : said;
		// Only status 77 is a reason to skip. Any other bad end means a broken launcher, and
		// skipping then would hide it.
		if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
			fail("the launcher failed to run true with a forced fault: status " +
			     std::to_string(status) + ": " + said);
		return std::string();
	}();
	return why;
}

std::string const& nostrace()
{
	static std::string const why = [] {
		if (access(strace, X_OK) != 0)
			return std::string(strace) + " is not installed";
		auto const [status, said] = quietly({strace, "-qq", "-o", "/dev/null", "true"});
		if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
			return "strace cannot trace here, as under an emulator: " + said;
		return std::string();
	}();
	return why;
}

std::string const& noclosedstart()
{
	// A shell started without standard input finds it open only if something opened it.
	static std::string const why = [] {
		// The outer shell closes descriptor 0 and replaces itself with the inner one, which tries
		// to copy 0 to 9. The copy fails if 0 is still closed, so here a failed status is the good
		// case and gives the empty answer.
		auto const [status, said] =
		    quietly({"/bin/sh", "-c", "exec /bin/sh -c ': 9<&0' <&-"});
		if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
			return std::string();
		std::string found("a program started here without standard input finds it open");
		if (char const* preload = std::getenv("LD_PRELOAD"))
			found += std::string(", as LD_PRELOAD=") + preload + " opens a file first";
		return found;
	}();
	return why;
}

std::string escaped(std::string const& bytes)
{
	std::string out;
	for (char ch : bytes) {
		// As a signed char, 0xe9 would be negative and printf would widen it to ffffffe9;
		// unsigned, it comes out as \xe9.
		auto c = static_cast<unsigned char>(ch);
		if (c == '\n')
			out += "\\n";
		else if (c == '\t')
			out += "\\t";
		else if (c == '\r')
			out += "\\r";
		else if (c == '\0')
			out += "\\0";
		else if (c == '\\' || c == '"')
			out += std::string("\\") + ch;
		else if (c < 0x20 || c >= 0x7f) {
			char hex[8];
			std::snprintf(hex, sizeof hex, "\\x%02x", c);
			out += hex;
		} else
			out += ch;
	}
	return out;
}

void runcase(std::string const& name, std::function<void()> const& body, Location loc)
{
	// The trace adds the case's name to every failure inside the body, including an EXPECT that
	// lets the body go on.
	testing::ScopedTrace const trace(loc.file_name(), static_cast<int>(loc.line()), name);
	try {
		body();
	} catch (testing::AssertionException const&) {
		// This handler must stand before the next one: the assertion exception derives from
		// std::exception and would otherwise be reported twice.
		throw;  // reported already, with the case's name
	} catch (std::exception const& e) {
		fail(name + ": " + e.what(), loc);
	}
}

std::string ownaddress()
{
	auto pid = static_cast<std::uint32_t>(getpid());
	// The low 22 bits of the process number fill the loopback network's lower part, so tests
	// running side by side get addresses of their own and can all use the same port. Process
	// 70000, 0x11170, gets 127.1.17.112.
	return dotted((127u << 24) | (pid & 0x3fffff));
}

std::string otheraddress()
{
	auto pid = static_cast<std::uint32_t>(getpid());
	// Bit 22 is outside the mask, so this never equals ownaddress(): process 70000 gets
	// 127.65.17.112.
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

std::unique_ptr<Peer> peerfor(Program const& p)
{
	// A Tcp that never calls accept() still serves a client that only connects, since the kernel
	// completes connections on a listening socket by itself.
	if (p.stream())
		return std::make_unique<Tcp>(ownaddress());
	return std::make_unique<Udp>(ownaddress());
}

Udp::Udp(std::string const& address, std::uint16_t port)
    : where(address + ":" + std::to_string(port))
{
	// Close-on-exec keeps the socket out of the programs started later; a copy held there would
	// keep the port bound after this object is gone.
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

std::string Udp::take(Location loc)
{
	waitreadable(fd, clock::now() + patience(), "a datagram at " + where, loc);
	// The buffer exceeds the largest UDP payload, 65507 bytes, so no datagram is cut and a test
	// can compare whole contents.
	static char buffer[65536];
	socklen_t size = sizeof from;
	// The sender's address goes into from, which answer() without an address uses, so a datagram
	// must have been taken first. A count of 0 is an empty datagram, not an end.
	ssize_t n =
	    recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
	if (n < 0)
		failcall("recvfrom", loc);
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

std::string Udp::more(Location loc)
{
	// Without this test take() would wait out the whole patience and fail when nothing has come.
	if (none())
		return "";
	std::string const got = take(loc);
	return "a datagram of " + std::to_string(got.size()) + " bytes: " + shown(got);
}

Tcp::Tcp(std::string const& address, std::uint16_t port)
    : where(address + ":" + std::to_string(port))
{
	listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (listener < 0)
		failcall("socket");
	int on = 1;
	// This lets the address be bound again while connections of an earlier test on it are still in
	// TIME_WAIT.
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

void Tcp::accept(Location loc)
{
	waitreadable(listener, clock::now() + patience(), "a connection to " + where, loc);
	connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
	if (connection < 0)
		failcall("accept", loc);
}

std::string Tcp::take(std::size_t n, Location loc)
{
	std::string got;
	// One deadline covers all n bytes, so a peer that sends them one at a time cannot stretch the
	// wait.
	auto deadline = clock::now() + patience();
	char buffer[4096];
	while (got.size() < n) {
		waitreadable(connection, deadline,
		             std::to_string(n) + " bytes on the stream at " + where + ", after " +
		                 std::to_string(got.size()) + " came: " + shown(got),
		             loc);
		// No more is asked for than is still missing: bytes after the nth stay in the socket for
		// the next take(), rest() or none().
		ssize_t r = recv(connection, buffer, std::min(sizeof buffer, n - got.size()), 0);
		if (r <= 0)
			told("the stream at " + where + " ended after " +
			         std::to_string(got.size()) + " of " + std::to_string(n) +
			         " bytes: " + shown(got),
			     loc);
		got.append(buffer, static_cast<std::size_t>(r));
	}
	return got;
}

std::string Tcp::rest(Location loc)
{
	std::string got;
	auto deadline = clock::now() + patience();
	char buffer[4096];
	for (;;) {
		waitreadable(connection, deadline,
		             "the end of the stream at " + where + ", after " + shown(got), loc);
		ssize_t r = recv(connection, buffer, sizeof buffer, 0);
		// A reset is a failure here; only an orderly end, a count of 0, completes the result.
		if (r < 0)
			failcall("recv", loc);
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

bool Tcp::none()
{
	// The end of the stream also makes the socket readable, so after the client has closed, this
	// answers false even if no bytes wait.
	pollfd p{connection, POLLIN, 0};
	return poll(&p, 1, 0) == 0;
}

void Tcp::reset()
{
	// Lingering switched on with a time of zero makes close() drop the connection with a reset
	// instead of an orderly end.
	linger hard{1, 0};
	setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
	close(connection);
	// The destructor closes only a connection that is not negative; without this it could close a
	// descriptor that has since been given to something else.
	connection = -1;
}

void Tcp::hangup()
{
	// The client sees an orderly end only if all it sent has been taken: Linux answers a close
	// with unread bytes by a reset.
	close(connection);
	connection = -1;
}

namespace {

// The local address of each UDP socket that /proc/net/udp lists, as it stands there, by port.
std::vector<std::pair<unsigned, unsigned>> udplocals()
{
	std::vector<std::pair<unsigned, unsigned>> out;
	std::ifstream table("/proc/net/udp");
	std::string line;
	std::getline(table, line);  // the heading
	while (std::getline(table, line)) {
		unsigned address, port;
		if (std::sscanf(line.c_str(), " %*d: %x:%x", &address, &port) == 2)
			out.emplace_back(address, port);
	}
	return out;
}

// bigkernel() answers whether the kernel writes the addresses of /proc/net/udp as big-endian
// words: it binds a socket to 127.0.0.1, whose two readings differ, and looks at its line.
bool bigkernel()
{
	static bool const big = [] {
		int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		if (fd < 0)
			failcall("socket");
		// Port 0 lets the kernel choose a free port, which getsockname() then tells, so that the
		// table line can be found by it.
		sockaddr_in a = endpoint("127.0.0.1", 0);
		socklen_t size = sizeof a;
		if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
		    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) < 0)
			failcall("bind 127.0.0.1");
		unsigned const port = ntohs(a.sin_port);
		int order = -1;
		// Another socket may hold the same port on another address, so the address must match as
		// well, in one of its two readings. The socket stays open until the table has been read.
		for (auto const& [address, at] : udplocals())
			if (at == port && (address == 0x7f000001u || address == 0x0100007fu))
				order = address == 0x7f000001u ? 1 : 0;
		close(fd);
		if (order < 0)
			fail("/proc/net/udp shows no socket on 127.0.0.1:" + std::to_string(port) +
			     " as either byte order writes it");
		return order == 1;
	}();
	return big;
}

// fromtable() is the address that /proc/net/udp writes as word: its first byte is the word's
// most significant in the big-endian order, its least in the little-endian one.
in_addr fromtable(std::uint32_t word)
{
	bool const big = bigkernel();
	unsigned char bytes[4];
	for (unsigned i = 0; i < 4; i++)
		bytes[i] = static_cast<unsigned char>(word >> (big ? 24 - 8 * i : 8 * i));
	in_addr a{};
	std::memcpy(&a, bytes, sizeof bytes);
	return a;
}

}  // namespace

bool findsocket(sockaddr_in const& peer, Socket& found)
{
	// The table is opened anew on each call, so that a caller that repeats the search sees the
	// present state.
	std::ifstream table("/proc/net/udp");
	std::string line;
	std::getline(table, line);  // the heading
	while (std::getline(table, line)) {
		unsigned localaddr, localport, remoteaddr, remoteport, state;
		unsigned long tx, rx;
		if (std::sscanf(line.c_str(), " %*d: %x:%x %x:%x %x %lx:%lx", &localaddr,
		                &localport, &remoteaddr, &remoteport, &state, &tx, &rx) != 7)
			continue;
		// The remote end is compared, so only a socket connected to the peer matches; the peer's
		// own socket is not connected and has no such remote address.
		if (fromtable(remoteaddr).s_addr != peer.sin_addr.s_addr ||
		    remoteport != ntohs(peer.sin_port))
			continue;
		found.local.sin_family = AF_INET;
		found.local.sin_addr = fromtable(localaddr);
		found.local.sin_port = htons(static_cast<std::uint16_t>(localport));
		// The kernel counts the memory its queued datagrams take, not their payload, so even an
		// empty datagram raises this number. Compare it with an earlier value, not with a length.
		found.queued = rx;
		return true;
	}
	return false;
}

namespace {

// poll() of /proc has no event to wait on, so these two look again at short intervals,
// bounded by the deadline; what they wait for is a state of the kernel, not a time.
template <typename Ready>
Socket watch(sockaddr_in const& peer, std::string const& what, Ready ready, Location loc)
{
	auto deadline = clock::now() + patience();
	Socket s;
	bool found = false;
	// found is set before ready() runs, and ready() runs only on a socket just filled in. The
	// message below relies on the same two variables.
	while (!((found = findsocket(peer, s)) && ready(s))) {
		if (clock::now() > deadline)
			timedout(what + " (the socket connected to " + text(peer) + ": " +
			             (found ? std::to_string(s.queued) + " bytes queued" : "none") +
			             ")",
			         loc);
		usleep(200);
	}
	return s;
}

}  // namespace

sockaddr_in connected(sockaddr_in const& peer, Location loc)
{
	return watch(
	           peer, "the client's socket", [](Socket const&) { return true; }, loc)
	    .local;
}

unsigned long waitqueued(sockaddr_in const& peer, unsigned long above, Location loc)
{
	return watch(
	           peer,
	           "more than " + std::to_string(above) + " bytes in the client's receive queue",
	           [above](Socket const& s) { return s.queued > above; }, loc)
	    .queued;
}

Stat procstat(pid_t pid)
{
	std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
	std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	std::size_t const name = all.rfind(')');
	if (name == std::string::npos)
		fail("no /proc/" + std::to_string(pid) + "/stat");
	// Fields after the command name, which ends at the last ')': state is field 3,
	// utime and stime are fields 14 and 15.
	std::istringstream rest(all.substr(name + 2));
	std::string field;
	Stat s;
	for (int i = 3; i <= 15 && rest >> field; i++) {
		if (i == 3)
			s.state = field.at(0);
		if (i == 14)
			s.utime = std::stoul(field);
		if (i == 15)
			s.stime = std::stoul(field);
	}
	return s;
}

namespace {

// Under $TEST_WRAPPER a checker such as valgrind would watch the emulator, not the client.
class NoWrapperOnEmulator : public testing::Environment {
public:
	void SetUp() override
	{
		// A skip in a global environment's SetUp makes GoogleTest skip all the tests of the
		// program.
		if (emulator[0] != nullptr && !words(std::getenv("TEST_WRAPPER")).empty())
			GTEST_SKIP() << "$TEST_WRAPPER is set, and the clients of this build run "
			                "under an emulator, which the wrapper would check instead";
	}
};
// The registration happens during static initialisation, before the tests run; GoogleTest owns the
// object and deletes it.
testing::Environment* const nowrapper = testing::AddGlobalTestEnvironment(new NoWrapperOnEmulator);

}  // namespace

std::vector<std::string> commandline(std::string const& program,
                                     std::vector<std::string> const& operands,
                                     Options const& options)
{
	// Each part runs what follows it: launcher and its options up to "--", wrapper, the words of
	// before, emulator, program, operands. A tracer given in before therefore runs inside the
	// launcher and watches the emulator together with the client.
	std::vector<std::string> argv;
	if (!options.launch.empty()) {
		argv.emplace_back(launcher);
		argv.insert(argv.end(), options.launch.begin(), options.launch.end());
		argv.emplace_back("--");
	}
	if (options.wrap)
		for (auto& w : words(std::getenv("TEST_WRAPPER")))
			argv.push_back(w);
	argv.insert(argv.end(), options.before.begin(), options.before.end());
	for (char const* const* w = emulator; *w != nullptr; w++)
		argv.emplace_back(*w);
	argv.push_back(program);
	argv.insert(argv.end(), operands.begin(), operands.end());
	return argv;
}

Child::Child(std::string const& program, std::vector<std::string> const& operands,
             Options const& options)
    : command(program.substr(program.rfind('/') + 1))
{
	std::vector<std::string> argv = commandline(program, operands, options);
	int pin[2], pout[2], perr[2];
	// Close-on-exec matters between children: if a second child inherited the first one's pipe
	// ends, the first would never see the end of its input, nor the test the end of its output.
	if (pipe2(pin, O_CLOEXEC) < 0 || pipe2(pout, O_CLOEXEC) < 0 || pipe2(perr, O_CLOEXEC) < 0)
		failcall("pipe");
	std::vector<char*> cargv;
	cargv.reserve(argv.size() + 1);
	// cargv points into the strings of argv, which must stay unchanged until execvp(). Both are
	// built before the fork, which leaves little to do in the child.
	for (auto& a : argv)
		cargv.push_back(a.data());
	cargv.push_back(nullptr);

	pid = fork();
	if (pid < 0)
		failcall("fork");
	if (pid == 0) {
		// As a terminal's shell starts it, whatever this test ignores (SIGPIPE) or was
		// started with: a job that a script puts in the background ignores SIGINT.
		for (int sig = 1; sig < NSIG; sig++)
			std::signal(sig, SIG_DFL);
		// The signal mask survives exec just as ignored signals do, so it is emptied too.
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		dup2(options.input >= 0 ? options.input : pin[0], 0);
		// The flag belongs to the open file, not to the descriptor, so another holder of the same
		// open file, such as the test with its own input descriptor, gets it as well.
		if (options.nonblocking)
			fcntl(0, F_SETFL, O_NONBLOCK);
		dup2(options.output >= 0 ? options.output : pout[1], 1);
		dup2(perr[1], 2);
		// This comes after the dup2() calls, so that a standard stream named in closed really
		// starts closed.
		for (int fd : options.closed)
			close(fd);
		execvp(cargv[0], cargv.data());
		_exit(127);
	}
	// While the test keeps the reading end, writing to a child that has ended raises no EPIPE, and
	// what it left unread can still be read through shared.
	if (options.shareinput)
		shared = pin[0];
	else
		close(pin[0]);
	// Only the child may hold the writing ends now; otherwise readsome() and finish() would never
	// see the end of its output.
	close(pout[1]);
	close(perr[1]);
	in = pin[1];
	out = pout[0];
	err = perr[0];
	children.push_back(this);
}

Child::~Child()
{
	children.erase(std::remove(children.begin(), children.end(), this), children.end());
	// A child already waited for must not be killed: its number may belong to another process by
	// now.
	if (status == -1 && pid > 0)
		stop();
	for (int fd : {in, out, err, shared})
		if (fd >= 0)
			close(fd);
}

void Child::type(std::string const& bytes)
{
	std::size_t done = 0;
	while (done < bytes.size()) {
		// write() may take only a part, so the loop goes on from the first byte not yet taken.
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
	// The descriptor is set to -1 below, which lets finish() call this again after a test has done
	// so.
	if (in >= 0)
		close(in);
	in = -1;
}

void Child::closeoutput()
{
	if (out >= 0)
		close(out);
	// poll() passes over a negative descriptor, so from here on finish() would only run into its
	// deadline; the child's end is awaited with reap() instead.
	out = -1;
}

std::string Child::story()
{
	// What is drained is added to output and errors, so later waits still see it.
	drain(out, output);
	drain(err, errors);
	return "\n  " + command + " (pid " + std::to_string(pid) +
	       ") output so far: " + shown(output) + "\n  " + command +
	       " error output so far: " + shown(errors);
}

bool Child::readsome(clock::time_point deadline, std::string const& what, Location loc)
{
	waitreadable(out, deadline, what, loc);
	char buffer[65536];
	ssize_t n = read(out, buffer, sizeof buffer);
	if (n < 0)
		failcall("read", loc);
	output.append(buffer, static_cast<std::size_t>(n));
	// False means that the child's output has ended, not that nothing came in time; that case
	// fails in waitreadable().
	return n > 0;
}

void Child::wait(std::function<bool(std::string const&)> const& done, std::string const& what,
                 Location loc)
{
	auto deadline = clock::now() + patience();
	std::string const waited = what + " on " + command + "'s output";
	// The condition is tried before the first read and sees the output from the very start, so
	// text that came earlier counts. prompts(3) thus means three in all, not three more.
	while (!done(output))
		if (!readsome(deadline, waited, loc))
			told(command + "'s output ended before " + what, loc);
}

void Child::prompts(std::size_t n, Location loc)
{
	wait(
	    [n](std::string const& o) {
		    return static_cast<std::size_t>(std::count(o.begin(), o.end(), '>')) >= n;
	    },
	    std::to_string(n) + " prompts", loc);
}

void Child::until(std::string const& tail, Location loc)
{
	// The tail must end everything read so far. If more output arrives in the same read, the match
	// is missed and the wait goes on, so the tail should be the last thing written before the
	// child waits for input.
	wait([&tail](std::string const& o) { return o.ends_with(tail); },
	     "an end of " + shown(tail), loc);
}

void Child::finish(Location loc)
{
	// The end of input is what lets a client that still reads lines come to its end; without it
	// the loop below would wait until the deadline.
	endinput();
	auto deadline = clock::now() + patience();
	while (readsome(deadline, "the end of " + command + "'s output", loc)) {
	}
	char buffer[4096];
	for (;;) {
		waitreadable(err, deadline, "the end of " + command + "'s error output", loc);
		ssize_t n = read(err, buffer, sizeof buffer);
		if (n <= 0)
			break;
		errors.append(buffer, static_cast<std::size_t>(n));
	}
	// Both pipes are closed, so the child has ended or is about to.
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			failcall("waitpid", loc);
}

void Child::reap(Location loc)
{
	// waitpid() knows no time limit, but a process descriptor becomes readable when the process
	// ends, so poll() can bound the wait. The output pipes are not read here.
	int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
	if (fd < 0)
		failcall("pidfd_open", loc);
	pollfd p{fd, POLLIN, 0};
	auto const deadline = clock::now() + patience();
	int n;
	do
		n = poll(&p, 1, remaining(deadline));
	while (n < 0 && errno == EINTR);
	close(fd);
	if (n <= 0)
		timedout("the end of " + command, loc);
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			failcall("waitpid", loc);
}

void Child::stop()
{
	// SIGKILL can be neither caught nor ignored, so the wait below needs no deadline.
	kill(pid, SIGKILL);
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
}

unsigned long Child::cputime() const
{
	Stat const s = procstat(pid);
	// Both numbers are in clock ticks, as /proc gives them.
	return s.utime + s.stime;
}

char Child::state() const
{
	return procstat(pid).state;
}

UdpSession::UdpSession(Program const& p, Options const& options, Location loc)
    : peer(ownaddress()), child(p.path, {ownaddress()}, options)
{
	// The first prompt shows that the client has finished its set-up, so its connected socket can
	// be looked up for the address that answers go to.
	child.prompts(1, loc);
	client = connected(endpoint(ownaddress(), peerport), loc);
}

void UdpSession::queue(std::string const& bytes, Location loc)
{
	// Earlier answers may still be queued, so the wait is for a count above the one before
	// sending. The client must not read in between, or the count might not rise past it.
	unsigned long before = 0;
	Socket s;
	if (findsocket(endpoint(ownaddress(), peerport), s))
		before = s.queued;
	peer.answer(bytes, client);
	waitqueued(endpoint(ownaddress(), peerport), before, loc);
}

void expectclean(Child const& child)
{
	EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
	    << "wait status " << child.status;
	// errors holds only what finish() or story() has read, so the child must be finished before
	// this check means anything.
	EXPECT_EQ(child.errors, "");
}

}  // namespace harness
