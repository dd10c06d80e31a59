// SPDX-License-Identifier: MIT
// udpsmall and udpbulk: each typed line goes out as one datagram of a fixed size, and the
// peer's answer is collected by a short burst of receive attempts and one pause.

#include "argue.h"
#include "console.h"
#include "defaults.h"
#include "endpoint.h"
#include "wouldblock.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef DATAGRAM_SIZE
#error "DATAGRAM_SIZE must give the size of every datagram in bytes"
#endif

namespace {

constexpr std::size_t datagram = DATAGRAM_SIZE;  // bytes in every datagram, and the most taken
constexpr std::size_t linesize = datagram + 1;   // room for the zero byte behind a full answer
constexpr int readlimit = static_cast<int>(datagram);

static_assert(datagram >= 2 && datagram <= 65507, "a datagram must hold a line and fit UDP");

// nonblocking() makes the socket non-blocking; it reports a failing step and answers false.
bool nonblocking(int fd)
{
	int flags = fcntl(fd, F_GETFL, 0);
	if (flags < 0) {
		// Written back, -1 would ask for every flag bit, and the refusal of that would
		// hide this call's own code.
		complain("flagread error %d\n");
		return false;
	}
	if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
		complain("flagwrite error %d\n");
		return false;
	}
	return true;
}

// exchange() sends every line and shows the answers, until the input ends or a step fails.
void exchange(int fd, char* line)
{
	while (prompt(line, readlimit)) {
		if (send(fd, line, datagram, 0) < 0) {
			complain("send error %d\n");
			return;
		}
		ssize_t got = -1;
		int code = EAGAIN;
		for (int left = attempts; left > 0; left--) {
			got = recv(fd, line, datagram, 0);
			if (got >= 0)
				break;
			code = errno;
			if (!wouldblock(code))
				break;
		}
		usleep(pausetime);
		if (got >= 0) {
			show(line, static_cast<std::size_t>(got));
		} else if (!wouldblock(code)) {
			errno = code;  // the pause must not decide which code is reported
			complain("recv error %d\n");
			return;
		}
	}
}

}  // namespace

int main(int count, char** vector)
{
	argue(count, vector);
	locate();
	// A socket that took the number of a closed standard stream would carry the prompts
	// onto the wire, or read the lines from the peer: better no dialogue at all.
	if (!streams())
		return 1;
	// The pause is nearly all of an exchange: the usual 50 us of timer slack would stretch
	// every one of them.
	prctl(PR_SET_TIMERSLACK, 1UL);
	int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
	if (fd < 0) {
		complain("socket error %d\n");
		return leave();
	}
	if (nonblocking(fd) && attach(fd)) {
		// Zeroed once: what one line leaves behind goes out with the next.
		char line[linesize] = {};
		exchange(fd, line);
	}
	close(fd);
	return leave();
}
