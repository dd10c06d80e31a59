// SPDX-License-Identifier: MIT
#include "console.h"

#include "wouldblock.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Standard input is read with read(2) into a buffer of the program's own, and standard
// output written with write(2) from another: what C leaves unspecified after a read that would
// block (the bytes fgets had already taken) or a write that failed (whether fflush keeps what
// it could not write) differs between C libraries, and a line must reach the peer exactly as
// typed, and the output stop exactly where it failed.
constexpr std::size_t inputsize = 4096;   // the most one read takes: a page, as a pipe gives it
constexpr std::size_t outputsize = 4096;  // what one write gives out at most: a page too

char input[inputsize];
std::size_t inputat = 0;   // the next byte of input to take
std::size_t inputend = 0;  // one past the last byte read
bool inputended = false;   // the end was read: nothing is read again, as a stream's EOF
bool inputfailed = false;  // a read failed: the dialogue is over, and so is the part line

char output[outputsize];
std::size_t held = 0;       // bytes of output written into the buffer and not yet out
bool outputfailed = false;  // a write failed: nothing more goes out

// fill() reads what standard input has next, waiting while a read would block; it answers
// false at the end of input and when a read has failed.
bool fill()
{
	while (!inputended && !inputfailed) {
		ssize_t const got = read(STDIN_FILENO, input, sizeof input);
		if (got > 0) {
			inputat = 0;
			inputend = static_cast<std::size_t>(got);
			return true;
		}
		if (got == 0) {
			inputended = true;
		} else if (wouldblock(errno)) {
			// Left non-blocking by another program, now or from the start.
			pollfd ready = {.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
			poll(&ready, 1, -1);
		} else if (errno != EINTR) {
			inputfailed = true;
		}
	}
	return false;
}

// flush() writes out what the buffer holds; it answers false once any write has failed.
bool flush()
{
	for (std::size_t at = 0; at < held && !outputfailed;) {
		ssize_t const wrote = write(STDOUT_FILENO, output + at, held - at);
		if (wrote > 0)
			at += static_cast<std::size_t>(wrote);
		else if (wrote == 0 || errno != EINTR)
			outputfailed = true;
	}
	held = 0;
	return !outputfailed;
}

// put() adds count bytes to the output, writing out each buffer that fills; once a write has
// failed it writes nothing more, so that what reached the output is how the dialogue began.
void put(char const* bytes, std::size_t count)
{
	while (count > 0 && !outputfailed) {
		if (held == sizeof output && !flush())
			return;
		std::size_t const n = std::min(count, sizeof output - held);
		std::memcpy(output + held, bytes, n);
		held += n;
		bytes += n;
		count -= n;
	}
}

// decimal() writes number as "%d" does. The printf family is not used: its floating-point
// conversions put FPU instructions into every static program, which a MIPS board without an FPU,
// and without the kernel's emulator of one, kills.
void decimal(int number)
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
	put(&text[at], text.size() - 1 - at);
}

}  // namespace

bool streams()
{
	// open() takes the lowest free number, which is fd itself once those below it are open.
	for (int fd = 0; fd <= 2; fd++)
		if (fcntl(fd, F_GETFL) < 0 && errno == EBADF &&
		    open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
			return false;
	return true;
}

bool prompt(char* line, int limit)
{
	put(">", 1);
	if (!flush())
		return false;
	auto const most = static_cast<std::size_t>(limit - 1);
	std::size_t got = 0;
	bool whole = false;
	while (got < most && !whole && (inputat < inputend || fill())) {
		char const* const from = input + inputat;
		std::size_t n = std::min(most - got, inputend - inputat);
		if (auto const* newline = static_cast<char const*>(std::memchr(from, '\n', n))) {
			n = static_cast<std::size_t>(newline - from) + 1;
			whole = true;
		}
		std::memcpy(line + got, from, n);
		got += n;
		inputat += n;
	}
	line[got] = '\0';
	return got > 0 && !inputfailed && line[0] != '.';
}

void show(char* line, std::size_t count)
{
	line[count] = '\0';
	put("[", 1);
	put(line, std::strlen(line));
	put("]\n", 2);
}

void complain(char const* message)
{
	int const code = errno;
	char const* mark = message;
	while (mark[0] != '\0' && !(mark[0] == '%' && mark[1] == 'd'))
		mark++;
	put(message, static_cast<std::size_t>(mark - message));
	if (mark[0] == '\0')
		return;
	decimal(code);
	put(mark + 2, std::strlen(mark + 2));
}

int leave()
{
	return !flush() || inputfailed ? 1 : 0;
}
