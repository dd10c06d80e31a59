// SPDX-License-Identifier: MIT
// Drives a real client binary through pipes and plays its peer on a loopback address.
//
// Every test process owns the loopback address made from its process id (127.a.b.c with
// a below 64), so cases that run in parallel never meet on the fixed peer port; a second
// address, from the 127.64/10 half, is there for cases that need another host.
//
// Every wait here is bounded by patience(). One that runs out fails the test at the line
// that called the wait, naming what it waited for and showing what each live client has
// written so far, and leaves the test by an exception that GoogleTest takes as reported.
#pragma once

// The table of clients as this build made them, in namespace harness: a Program for each
// client, the lists clients, datagramclients and streamclients, the emulator's words, the
// paths of the launcher and the echo peer, the constants peerport, attempts and pausetime,
// and errornumbers: every name that both this host's <cerrno> and the clients' C library
// have, an ErrorNumber.
#include "clients.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace harness {

using clock = std::chrono::steady_clock;

// Where a test called the harness.
#if defined(__cpp_lib_source_location)
using Location = std::source_location;
#else
// Clang before 15 cannot compile libstdc++'s std::source_location, but has the builtins it is
// made of; this is as much of it as the harness uses.
class Location {
public:
	static constexpr Location current(char const* file = __builtin_FILE(),
	                                  std::uint_least32_t line = __builtin_LINE()) noexcept
	{
		Location here;
		here.file = file;
		here.number = line;
		return here;
	}
	constexpr char const* file_name() const noexcept
	{
		return file;
	}
	constexpr std::uint_least32_t line() const noexcept
	{
		return number;
	}

private:
	char const* file = "";
	std::uint_least32_t number = 0;
};
#endif

// patience() is how long any one wait may last before the test gives up on it: the whole
// seconds of $LINECLIENTS_PATIENCE, read once, or 60 when it is unset or not a positive whole
// number. The default is generous, since it bounds runs under valgrind on a loaded machine and
// is never what a test synchronises on; a developer sets a few seconds to see a broken case
// fail soon.
std::chrono::seconds patience();

// The least time one exchange of a datagram client lasts.
inline constexpr std::chrono::microseconds pauseduration{pausetime};

void PrintTo(Program const& p, std::ostream* os);
// testname() names a case of a table of programs after its program.
std::string testname(testing::TestParamInfo<Program> const& info);

// Tests name an error by this host's <cerrno> constant. A client prints the number that its
// own C library gives the error, and a fault forced by the launcher takes this host's number
// (under an emulator, the emulator gives the client its own number of the same name).
//
// clientcode() is the number the clients' C library gives this host's error code: what their
// reports print. The test fails when that library has no name for the code, or two names that
// it numbers apart.
int clientcode(int code, Location loc = Location::current());
// errorname() is a name of this host's error code, such as ECONNREFUSED, for names of cases.
std::string errorname(int code);
// report() is the line a client prints when its call named what fails with this host's error
// code: "recv error N\n", with N the client's number.
std::string report(std::string const& what, int code, Location loc = Location::current());

// nofilter() tells why the launcher cannot make a call fail here, such as a system that takes
// no seccomp filter; it is empty when it can. The tests of forced faults skip with it.
std::string const& nofilter();

// The tracer of the tests that read a client's system calls.
inline constexpr char strace[] = "/usr/bin/strace";
// nostrace() tells why it cannot trace a program here: it is missing, or it fails, as under an
// emulator that runs this host's programs; it is empty when it can.
std::string const& nostrace();

// noclosedstart() tells why a program cannot start here with a standard stream closed: a
// library preloaded into every program (LD_PRELOAD, as faketime's) opens a file of its own,
// which takes the lowest free descriptor; it is empty when the stream stays closed.
std::string const& noclosedstart();

// escaped() shows bytes as a C string literal would: \n, \t, \0, \xNN for the others outside
// printable ASCII.
std::string escaped(std::string const& bytes);

// fail() fails the test at the given line with a GoogleTest failure and leaves it by an
// exception that GoogleTest takes as reported; timedout() does so for a wait that ran out,
// with what each live client has written so far.
[[noreturn]] void fail(std::string const& what, Location loc = Location::current());
[[noreturn]] void timedout(std::string const& what, Location loc = Location::current());

// runcase() runs one case of a loop: its expectations and anything the harness fails carry
// the case's name.
void runcase(std::string const& name, std::function<void()> const& body,
             Location loc = Location::current());

std::string ownaddress();    // this process's own loopback address
std::string otheraddress();  // a second one, no other process's own
sockaddr_in endpoint(std::string const& address, std::uint16_t port);
std::string text(sockaddr_in const& address);  // "a.b.c.d:port"

// What a case does with the peer of any client, whatever the transport.
class Peer {
public:
	Peer() = default;
	virtual ~Peer() = default;
	Peer(Peer const&) = delete;
	Peer& operator=(Peer const&) = delete;
	Peer(Peer&&) = delete;
	Peer& operator=(Peer&&) = delete;

	// start() takes the client once it runs: the stream's connection; a datagram peer
	// has nothing to take.
	virtual void start(Location loc = Location::current()) = 0;
	// take() waits for what the client sends next: one datagram, whatever its size, or n
	// bytes of the stream.
	virtual std::string take(std::size_t n, Location loc = Location::current()) = 0;
	virtual void answer(std::string const& bytes) = 0;
	// none() answers true when nothing the client sent waits to be taken right now.
	virtual bool none() = 0;
	// more() tells what the client sent beyond what was taken, after it has ended; empty
	// when nothing was.
	virtual std::string more(Location loc = Location::current()) = 0;
};

// peerfor() is the peer of the given program on this test's own address.
std::unique_ptr<Peer> peerfor(Program const& p);

// A UDP socket bound to address:port that takes datagrams and sends answers.
class Udp : public Peer {
public:
	explicit Udp(std::string const& address, std::uint16_t port = peerport);
	~Udp() override;
	Udp(Udp const&) = delete;
	Udp& operator=(Udp const&) = delete;
	Udp(Udp&&) = delete;
	Udp& operator=(Udp&&) = delete;

	void start(Location /*loc*/ = Location::current()) override
	{}
	// take() waits for the next datagram and returns its payload; the sender is kept in from.
	std::string take(Location loc = Location::current());
	std::string take(std::size_t /*n*/, Location loc = Location::current()) override
	{
		return take(loc);
	}
	bool none() override;
	// answer() sends bytes to the given client, or to the sender of the last datagram.
	void answer(std::string const& bytes) override;
	void answer(std::string const& bytes, sockaddr_in const& client);
	std::string more(Location loc = Location::current()) override;

	int fd = -1;
	sockaddr_in from{};

private:
	std::string where;
};

// A TCP listener on address:port; accept() gives the one connection of a client.
class Tcp : public Peer {
public:
	explicit Tcp(std::string const& address, std::uint16_t port = peerport);
	~Tcp() override;
	Tcp(Tcp const&) = delete;
	Tcp& operator=(Tcp const&) = delete;
	Tcp(Tcp&&) = delete;
	Tcp& operator=(Tcp&&) = delete;

	void accept(Location loc = Location::current());
	void start(Location loc = Location::current()) override
	{
		accept(loc);
	}
	// take() waits until n bytes have come on the connection and returns them.
	std::string take(std::size_t n, Location loc = Location::current()) override;
	// rest() reads until the client closes its end and returns what came.
	std::string rest(Location loc = Location::current());
	std::string more(Location loc = Location::current()) override
	{
		return rest(loc);
	}
	void answer(std::string const& bytes) override;
	bool none() override;
	void reset();   // abort the connection: the client sees a reset
	void hangup();  // close the connection in order

	int listener = -1;
	int connection = -1;

private:
	std::string where;
};

// The UDP socket of the client connected to peer, from /proc/net/udp: its local endpoint
// and the bytes waiting in its receive queue. That table shows an address as the kernel's
// 32-bit word of it in hex, the bytes in network order read in the kernel's byte order, which
// is not this program's when an emulator runs it on a kernel of the other order; the harness
// learns the kernel's order from a socket of its own.
struct Socket {
	sockaddr_in local{};
	unsigned long queued = 0;
};
bool findsocket(sockaddr_in const& peer, Socket& found);
// connected() waits until a client socket connected to peer exists and returns its endpoint.
sockaddr_in connected(sockaddr_in const& peer, Location loc = Location::current());
// waitqueued() waits until that socket's receive queue holds more than above bytes.
unsigned long waitqueued(sockaddr_in const& peer, unsigned long above = 0,
                         Location loc = Location::current());

// A process's state letter and its user and system time in clock ticks, from
// /proc/<pid>/stat.
struct Stat {
	char state = '?';
	unsigned long utime = 0, stime = 0;
};
Stat procstat(pid_t pid);

struct Options {
	std::vector<std::string> launch{};  // arguments for the fault launcher; empty: none
	bool wrap = true;                   // run under $TEST_WRAPPER (valgrind, say) when set
	std::vector<std::string> before{};  // a command that runs the client, such as a tracer
	std::vector<int> closed{};          // standard descriptors the client starts without
	int output = -1;  // a descriptor the client gets as standard output in place of the pipe
	int input = -1;   // a descriptor the client gets as standard input in place of the pipe
	bool nonblocking = false;  // the client's end of the input pipe is non-blocking
	bool shareinput = false;   // the test keeps the client's end of the pipe: Child::shared
};

// commandline() is the argument vector that starts program with options: the launcher,
// then $TEST_WRAPPER, then the command before, then the emulator's words (none for a build
// of this machine), then the program and its operands.
std::vector<std::string> commandline(std::string const& program,
                                     std::vector<std::string> const& operands,
                                     Options const& options);

// A client process with its standard input, output and error on pipes, started with every
// signal at its default action and none blocked.
class Child {
public:
	Child(std::string const& program, std::vector<std::string> const& operands,
	      Options const& options = {});
	~Child();
	Child(Child const&) = delete;
	Child& operator=(Child const&) = delete;
	Child(Child&&) = delete;
	Child& operator=(Child&&) = delete;

	// type() writes to the child's standard input, unless the child has closed it.
	void type(std::string const& bytes);
	void endinput();
	// closeoutput() stops reading the child's standard output, as a reader that goes away.
	void closeoutput();
	// prompts() reads standard output until it holds n prompts in all; an answer that holds
	// ">" counts too, so tests keep that byte out of their answers.
	void prompts(std::size_t n, Location loc = Location::current());
	// until() reads standard output until it ends with the given text.
	void until(std::string const& tail, Location loc = Location::current());
	// wait() reads standard output until done(output) holds; what names what it waits for.
	void wait(std::function<bool(std::string const&)> const& done, std::string const& what,
	          Location loc = Location::current());
	// finish() closes standard input, reads both outputs to their end and reaps the child.
	void finish(Location loc = Location::current());
	// reap() waits for the child's end without reading its output, then collects its status.
	void reap(Location loc = Location::current());
	// stop() kills the child by its process id and reaps it.
	void stop();
	// cputime() is the child's user and system time so far, in clock ticks.
	unsigned long cputime() const;
	// state() is the child's one-letter state now (S: asleep).
	char state() const;
	// story() takes what the child has written and not yet been read, without waiting, and
	// tells both outputs so far, escaped.
	std::string story();

	pid_t pid = -1;
	int in = -1, out = -1, err = -1;
	// With shareinput, the client's end of its input pipe: one open file with the client's
	// standard input, whose flags are the client's too.
	int shared = -1;
	std::string output;  // standard output as read so far
	std::string errors;  // standard error as read so far; all of it after finish()
	int status = -1;     // as waitpid() gives it, after finish(), reap() or stop()

private:
	bool readsome(clock::time_point deadline, std::string const& what, Location loc);
	std::string command;
};

// A datagram client talking to a peer on this test's own address, at its first prompt.
struct UdpSession {
	explicit UdpSession(Program const& p, Options const& options = {},
	                    Location loc = Location::current());
	// queue() puts an answer in the client's receive queue before its next burst.
	void queue(std::string const& bytes, Location loc = Location::current());

	Udp peer;
	Child child;
	sockaddr_in client{};
};

// expectclean() checks the end every run must have: exit status 0, nothing on standard error.
void expectclean(Child const& child);

}  // namespace harness
