// SPDX-License-Identifier: MIT
// pausetime: preloaded into a client, times every usleep() it makes with the monotonic clock,
// and the stretches between the end of one pause and the start of the next. At exit it
// appends "pauses microseconds_slept gaps microseconds_between" to the file named by
// PAUSETIME, when it timed any pause. It adds two clock reads per pause and nothing else.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using sleeper = int (*)(useconds_t);
sleeper real;
long pauses;
double slept;  // microseconds in the pauses
long gaps;
double between;  // microseconds from the end of one pause to the start of the next
double lastend;

double now()
{
	timespec t{};
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

__attribute__((constructor)) void find()
{
	real = reinterpret_cast<sleeper>(dlsym(RTLD_NEXT, "usleep"));
}

__attribute__((destructor)) void report()
{
	char const* name = std::getenv("PAUSETIME");
	if (name == nullptr || pauses == 0)
		return;
	char text[128];
	int n =
	    std::snprintf(text, sizeof text, "%ld %.0f %ld %.0f\n", pauses, slept, gaps, between);
	int fd = open(name, O_WRONLY | O_CREAT | O_APPEND, 0644);
	if (fd >= 0 && n > 0) {
		ssize_t written = write(fd, text, static_cast<std::size_t>(n));
		(void)written;
		close(fd);
	}
}

}  // namespace

// glibc names the parameter with a reserved identifier, which this definition cannot take.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int usleep(useconds_t microseconds)
{
	double began = now();
	if (pauses > 0) {
		between += began - lastend;
		gaps++;
	}
	int result = real(microseconds);
	lastend = now();
	slept += lastend - began;
	pauses++;
	return result;
}
