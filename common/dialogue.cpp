// SPDX-License-Identifier: MIT
#include "dialogue.h"

#include "argue.h"
#include "defaults.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr in_port_t networkorder(std::uint16_t port)
{
	std::array<unsigned char, 2> bytes{static_cast<unsigned char>(port >> 8),
	                                   static_cast<unsigned char>(port & 0xff)};
	return std::bit_cast<in_port_t>(bytes);
}

bool blank(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

bool digit(char c)
{
	return c >= '0' && c <= '9';
}

// Standard input that another program left non-blocking is read a byte at a time: a read
// that would block then never takes part of a line with it, which some C libraries' fgets
// consume and drop.
bool nonblockinginput = false;

bool wouldblock(int code)
{
	return code == EAGAIN || code == EWOULDBLOCK;
}

// waitinput() clears the read that would have blocked and waits until standard input has
// something to give: data, its end or its error.
void waitinput()
{
	std::clearerr(stdin);
	pollfd input = {.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
	while (poll(&input, 1, -1) < 0 && errno == EINTR) {
	}
}

// bytewise() takes the rest of a line of which got bytes stand in line already, one byte at
// a time, waiting whenever none is there; it answers whether a line was read.
bool bytewise(char* line, int limit, int got)
{
	while (got < limit - 1 && (got == 0 || line[got - 1] != '\n')) {
		if (std::fgets(line + got, 2, stdin) != nullptr)
			got++;
		else if (std::ferror(stdin) && wouldblock(errno))
			waitinput();
		else
			break;
	}
	return got > 0 && !std::ferror(stdin);
}

// decimal() writes number as "%d" does, and answers whether it could. The printf family is
// not used: its floating-point conversions put FPU instructions into every static program,
// which a MIPS board without an FPU, and without the kernel's emulator of one, kills.
bool decimal(int number)
{
	std::array<char, 12> text{};  // a sign, the ten digits of the widest int and a zero byte
	std::size_t at = text.size() - 1;
	unsigned magnitude =
	    number < 0 ? 0U - static_cast<unsigned>(number) : static_cast<unsigned>(number);
	do {
		text[--at] = static_cast<char>('0' + magnitude % 10);
		magnitude /= 10;
	} while (magnitude != 0);
	if (number < 0)
		text[--at] = '-';
	return std::fputs(&text[at], stdout) != EOF;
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

// The rules are those of sscanf with "%hhd.%hhd.%hhd.%hhd", but the byte is the number's
// value modulo 256 however many digits it has, where sscanf leaves long numbers undefined.
void dotted(char const* operand, unsigned char address[4])
{
	char const* p = operand;
	for (int i = 0; i < 4; i++) {
		if (i > 0 && *p++ != '.')
			return;
		while (blank(*p))
			p++;
		bool negative = *p == '-';
		if (*p == '-' || *p == '+')
			p++;
		if (!digit(*p))
			return;
		unsigned value = 0;
		for (; digit(*p); p++)
			value = (value * 10 + static_cast<unsigned>(*p - '0')) & 0xff;
		if (negative)
			value = (256 - value) & 0xff;
		address[i] = static_cast<unsigned char>(value);
	}
}

bool streams()
{
	// open() takes the lowest free number, which is fd itself once those below it are open.
	for (int fd = 0; fd <= 2; fd++) {
		int flags = fcntl(fd, F_GETFL);
		if (flags < 0 && errno == EBADF) {
			if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
				return false;
		} else if (fd == STDIN_FILENO && flags >= 0 && (flags & O_NONBLOCK) != 0) {
			nonblockinginput = true;
		}
	}
	return true;
}

void locate()
{
	if (arguments == 0)
		return;
	dotted(argument[0], reinterpret_cast<unsigned char*>(&there.sin_addr));
	here.sin_addr.s_addr = INADDR_ANY;
	if (arguments >= 2)
		dotted(argument[1], reinterpret_cast<unsigned char*>(&here.sin_addr));
}

bool attach(int fd)
{
	if (bind(fd, reinterpret_cast<sockaddr const*>(&here), endpointsize) < 0) {
		complain("bind error %d\n");
		return false;
	}
	if (connect(fd, reinterpret_cast<sockaddr const*>(&there), endpointsize) < 0) {
		complain("connect error %d\n");
		return false;
	}
	return true;
}

bool prompt(char* line, int limit)
{
	std::putchar('>');
	// A long answer can fail inside show() while the flush of ">" alone succeeds.
	if (std::fflush(stdout) != 0 || std::ferror(stdout))
		return false;
	int got = 0;
	if (!nonblockinginput) {
		bool const read = std::fgets(line, limit, stdin) != nullptr;
		if (!std::ferror(stdin) || !wouldblock(errno))
			return read && line[0] != '.';
		// Made non-blocking since the start: what came before the read that would block,
		// which this fgets gives as if it were a line, begins the line.
		nonblockinginput = true;
		got = read ? static_cast<int>(std::strlen(line)) : 0;
		waitinput();
	}
	return bytewise(line, limit, got) && line[0] != '.';
}

void show(char* line, std::size_t count)
{
	line[count] = '\0';
	// As one printf does, nothing more is written once a piece could not be: a later flush
	// would otherwise put the closing bracket out without the answer.
	if (std::putchar('[') != EOF && std::fputs(line, stdout) != EOF)
		std::fputs("]\n", stdout);
}

void complain(char const* message)
{
	int code = errno;
	char const* mark = message;
	while (mark[0] != '\0' && !(mark[0] == '%' && mark[1] == 'd'))
		mark++;
	auto const head = static_cast<std::size_t>(mark - message);
	if (std::fwrite(message, 1, head, stdout) == head && mark[0] != '\0' && decimal(code))
		std::fputs(mark + 2, stdout);
}

int leave()
{
	return std::fflush(stdout) != 0 || std::ferror(stdout) || std::ferror(stdin) ? 1 : 0;
}
