// Drives a real client binary through pipes and plays its peer on a loopback address.
//
// Every test process owns the loopback address made from its process id (127.a.b.c with
// a below 64), so cases that run in parallel never meet on the fixed port 9000; a second
// address, from the 127.64/10 half, is there for cases that need another host.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace harness {

using clock = std::chrono::steady_clock;
constexpr std::uint16_t peerport = 9000;

// How long any one wait may last before the test gives up on it; generous, since it bounds
// runs under valgrind on a loaded machine and is never what a test synchronises on.
constexpr std::chrono::seconds patience{60};

std::string ownaddress();    // this process's own loopback address
std::string otheraddress();  // a second one, no other process's own
sockaddr_in endpoint(std::string const& address, std::uint16_t port);
std::string text(sockaddr_in const& address);  // "a.b.c.d:port"

// A UDP socket bound to address:port that takes datagrams and sends answers.
class Udp {
public:
	explicit Udp(std::string const& address, std::uint16_t port = peerport);
	~Udp();
	Udp(Udp const&) = delete;
	Udp& operator=(Udp const&) = delete;

	// take() waits for the next datagram and returns its payload; the sender is kept in from.
	std::string take();
	// none() answers true when no datagram is waiting right now.
	bool none();
	// answer() sends bytes to the given client, or to the sender of the last datagram.
	void answer(std::string const& bytes);
	void answer(std::string const& bytes, sockaddr_in const& client);

	int fd = -1;
	sockaddr_in from{};
};

// A TCP listener on address:port; accept() gives the one connection of a client.
class Tcp {
public:
	explicit Tcp(std::string const& address, std::uint16_t port = peerport);
	~Tcp();
	Tcp(Tcp const&) = delete;
	Tcp& operator=(Tcp const&) = delete;

	void accept();
	// take() waits until n bytes have come on the connection and returns them.
	std::string take(std::size_t n);
	// rest() reads until the client closes its end and returns what came.
	std::string rest();
	void answer(std::string const& bytes);
	void reset();   // abort the connection: the client sees a reset
	void hangup();  // close the connection in order

	int listener = -1;
	int connection = -1;
};

// The UDP socket of the client connected to peer, from /proc/net/udp: its local endpoint
// and the bytes waiting in its receive queue.
struct Socket {
	sockaddr_in local{};
	unsigned long queued = 0;
};
bool findsocket(sockaddr_in const& peer, Socket& found);
// connected() waits until a client socket connected to peer exists and returns its endpoint.
sockaddr_in connected(sockaddr_in const& peer);
// waitqueued() waits until that socket's receive queue holds more than above bytes.
unsigned long waitqueued(sockaddr_in const& peer, unsigned long above = 0);

struct Options {
	std::vector<std::string> launch;  // arguments for the fault launcher; empty: none
	bool wrap = true;                 // run under $TEST_WRAPPER (valgrind, say) when set
};

// A client process with its standard input, output and error on pipes.
class Child {
public:
	Child(std::string const& program, std::vector<std::string> const& operands,
	      Options const& options = {});
	~Child();
	Child(Child const&) = delete;
	Child& operator=(Child const&) = delete;

	// type() writes to the child's standard input, unless the child has closed it.
	void type(std::string const& bytes);
	void endinput();
	// prompts() reads standard output until it holds n prompts in all; an answer that holds
	// ">" counts too, so tests keep that byte out of their answers.
	void prompts(std::size_t n);
	// until() reads standard output until it ends with the given text.
	void until(std::string const& tail);
	// wait() reads standard output until done(output) holds.
	void wait(std::function<bool(std::string const&)> const& done);
	// finish() closes standard input, reads both outputs to their end and reaps the child.
	void finish();
	// stop() kills the child by its process id and reaps it.
	void stop();
	// cputime() is the child's user and system time so far, in clock ticks.
	unsigned long cputime() const;

	pid_t pid = -1;
	int in = -1, out = -1, err = -1;
	std::string output;  // standard output as read so far
	std::string errors;  // standard error, read by finish()
	int status = -1;     // as waitpid() gives it, after finish() or stop()

private:
	bool readsome(clock::time_point deadline);
};

// expectclean() checks the end every run must have: exit status 0, nothing on standard error.
void expectclean(Child const& child);

}  // namespace harness
