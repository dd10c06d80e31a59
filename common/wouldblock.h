// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>

// wouldblock() answers whether an error code says only that the call would have had to wait:
// EAGAIN, or EWOULDBLOCK on a system that gives it a number of its own.
constexpr bool wouldblock(int code)
{
	return code == EAGAIN || code == EWOULDBLOCK;
}
