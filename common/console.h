// SPDX-License-Identifier: MIT
// The console of a client: its standard streams, the prompt that reads each line, and the
// answers and failure reports it writes.
#pragma once

#include <cstddef>

// streams() opens /dev/null in place of a closed standard input, output or error, so that
// the socket cannot take one of their numbers: prompts would go onto the wire, and lines
// would be read from the peer. It answers false when one of them cannot be filled (a system
// without /dev/null), where no socket may be made.
bool streams();

// prompt() prints ">", writes out all output so far, and reads at most limit - 1 bytes of one
// line into line, with its newline when it fits and a zero byte after, waiting for input that
// is not there yet; it answers false at the end of input, when the line begins with ".", when
// a read has failed (the part read before it is never given), or when standard output has
// failed, so that no line is sent whose answer nobody would see.
bool prompt(char* line, int limit);

// show() prints the count bytes received at the start of line between square brackets, up to
// the first zero byte. Output waits in the program's buffer for the next prompt, and once a
// write of it has failed nothing more is written by show(), complain() or prompt().
void show(char* line, std::size_t count);

// complain() prints one failure message with the current error code in place of its %d.
void complain(char const* message);

// leave() writes out the rest of the output on the way out and answers the exit status: 1 when some
// output could not be written or some input could not be read, since no report can say so,
// and 0 otherwise.
int leave();
