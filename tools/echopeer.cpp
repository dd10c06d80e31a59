// SPDX-License-Identifier: MIT
// echopeer: a small UDP and TCP echo peer for trying the clients on this machine.
//
//	echopeer [address [port]]
//
// It listens on the address (127.0.0.1 by default) and port (the clients' peer port), returns
// every datagram to its sender and every byte of a TCP connection to that connection, prints
// "ready" once both sockets listen, and runs until it is stopped.

#include "defaults.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int maxpeers = 64;          // TCP connections served at once
constexpr std::size_t chunk = 65536;  // enough for the largest UDP payload

char buffer[chunk];

int listening(int type, sockaddr_in const& address)
{
	int fd = socket(AF_INET, type, 0);
	int on = 1;
	if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
	    bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) < 0 ||
	    (type == SOCK_STREAM && listen(fd, 16) < 0)) {
		std::perror("echopeer");
		std::exit(1);
	}
	return fd;
}

// writeall() sends all n bytes on a stream, answering false when the connection has gone.
bool writeall(int fd, char const* p, std::size_t n)
{
	while (n > 0) {
		ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
		if (sent < 0 && errno == EINTR)
			continue;
		if (sent <= 0)
			return false;
		p += sent;
		n -= static_cast<std::size_t>(sent);
	}
	return true;
}

}  // namespace

int main(int count, char** vector)
{
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port =
	    htons(count > 2 ? static_cast<std::uint16_t>(std::atoi(vector[2])) : peerport);
	if (inet_pton(AF_INET, count > 1 ? vector[1] : "127.0.0.1", &address.sin_addr) != 1) {
		std::fprintf(stderr, "echopeer: not an IPv4 address: %s\n", vector[1]);
		return 1;
	}
	pollfd fds[2 + maxpeers];
	fds[0] = {listening(SOCK_DGRAM, address), POLLIN, 0};
	fds[1] = {listening(SOCK_STREAM, address), POLLIN, 0};
	int used = 2;
	std::printf("ready\n");
	std::fflush(stdout);

	for (;;) {
		if (poll(fds, static_cast<nfds_t>(used), -1) < 0) {
			if (errno == EINTR)
				continue;
			std::perror("echopeer: poll");
			return 1;
		}
		if (fds[0].revents & POLLIN) {
			sockaddr_in from{};
			socklen_t fromsize = sizeof from;
			ssize_t got = recvfrom(fds[0].fd, buffer, chunk, 0,
			                       reinterpret_cast<sockaddr*>(&from), &fromsize);
			if (got >= 0)
				sendto(fds[0].fd, buffer, static_cast<std::size_t>(got), 0,
				       reinterpret_cast<sockaddr*>(&from), fromsize);
		}
		if ((fds[1].revents & POLLIN) && used < 2 + maxpeers) {
			int fd = accept(fds[1].fd, nullptr, nullptr);
			if (fd >= 0)
				fds[used++] = {fd, POLLIN, 0};
		}
		for (int i = 2; i < used; i++) {
			if (fds[i].revents == 0)
				continue;
			ssize_t got = recv(fds[i].fd, buffer, chunk, 0);
			if (got > 0 && writeall(fds[i].fd, buffer, static_cast<std::size_t>(got)))
				continue;
			close(fds[i].fd);
			fds[i--] = fds[--used];
		}
	}
}
