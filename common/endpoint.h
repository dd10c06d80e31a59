// SPDX-License-Identifier: MIT
// The two ends of a client's socket: compiled-in addresses, which the operands may replace.
#pragma once

#include <netinet/in.h>

constexpr socklen_t endpointsize = sizeof(sockaddr_in);  // 16, the length given to bind and connect

extern sockaddr_in here;   // the local end: compiled-in address, port 0
extern sockaddr_in there;  // the peer: compiled-in address and port

// locate() lets the first operand replace the peer's address and the second the local one.
void locate();

// attach() binds the socket to here and connects it to there; it reports a failing step
// and answers false.
bool attach(int fd);
