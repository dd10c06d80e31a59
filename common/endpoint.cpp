// SPDX-License-Identifier: MIT
#include "endpoint.h"

#include "argue.h"
#include "console.h"
#include "defaults.h"
#include "dotted.h"

#include <array>
#include <bit>
#include <cstdint>
#include <sys/socket.h>

namespace {

// Storing the high byte first gives network order on a host of either endianness: port 0x1234
// becomes the bytes 0x12, 0x34 in memory.
constexpr in_port_t networkorder(std::uint16_t port)
{
	std::array<unsigned char, 2> bytes{static_cast<unsigned char>(port >> 8),
	                                   static_cast<unsigned char>(port & 0xff)};
	return std::bit_cast<in_port_t>(bytes);
}

}  // namespace

sockaddr_in here = {.sin_family = AF_INET,
                    .sin_port = 0,
                    .sin_addr = {.s_addr = std::bit_cast<in_addr_t>(defaultherebytes)},
                    .sin_zero = {}};
sockaddr_in there = {.sin_family = AF_INET,
                     .sin_port = networkorder(peerport),
                     .sin_addr = {.s_addr = std::bit_cast<in_addr_t>(defaulttherebytes)},
                     .sin_zero = {}};

void locate()
{
	if (arguments == 0)
		return;
	// The scan writes straight into the compiled-in address, so a short operand replaces only its
	// leading bytes: "10.1" changes the first two and keeps the last two.
	dotted(argument[0], reinterpret_cast<unsigned char*>(&there.sin_addr));
	// Must precede the second scan, whose unreached bytes then stay 0; without a second operand
	// the kernel picks the local address.
	here.sin_addr.s_addr = INADDR_ANY;
	if (arguments >= 2)
		dotted(argument[1], reinterpret_cast<unsigned char*>(&here.sin_addr));
}

bool attach(int fd)
{
	if (bind(fd, reinterpret_cast<sockaddr const*>(&here), endpointsize) < 0) {
		// complain() reads errno, so no other call may come between the failure and it.
		complain("bind error %d\n");
		return false;
	}
	if (connect(fd, reinterpret_cast<sockaddr const*>(&there), endpointsize) < 0) {
		complain("connect error %d\n");
		return false;
	}
	return true;
}
