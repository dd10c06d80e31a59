// SPDX-License-Identifier: MIT
// tcpline and every stream client: each typed line goes over one TCP connection exactly as
// typed, and at most a few bytes of answer are taken back for every line.

#include "argue.h"
#include "console.h"
#include "endpoint.h"

#include <cstddef>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#if !defined(LINE_SIZE) || !defined(ANSWER_LIMIT)
#error "LINE_SIZE must give the line buffer's bytes, ANSWER_LIMIT the most one receive takes"
#endif

namespace {

constexpr std::size_t linesize = LINE_SIZE;
constexpr int readlimit = linesize - 1;            // the buffer's last byte is never written
constexpr std::size_t answerlimit = ANSWER_LIMIT;  // the most bytes one receive takes

static_assert(answerlimit < linesize, "a full answer and its zero byte fit the line buffer");

// exchange() sends every line and shows what comes back, until the input ends or a step
// fails.
void exchange(int fd, char* line)
{
	while (prompt(line, readlimit)) {
		// The one flag any send or receive here carries: a peer that has gone must give
		// a report, not a silent death by SIGPIPE.
		if (send(fd, line, std::strlen(line), MSG_NOSIGNAL) < 0) {
			complain("send error %d\n");
			return;
		}
		ssize_t got = recv(fd, line, answerlimit, 0);
		if (got < 0) {
			complain("recv error %d\n");
			return;
		}
		show(line, static_cast<std::size_t>(got));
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
	int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	if (fd < 0) {
		complain("socket error %d\n");
		return leave();
	}
	if (attach(fd)) {
		char line[linesize];
		exchange(fd, line);
	}
	close(fd);
	return leave();
}
