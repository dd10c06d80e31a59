// SPDX-License-Identifier: MIT
// launch: start a program with one fault forced, so tests can see how the real clients
// report a failing call.
//
//   launch [--nofile N] [--netns] [--fail CALL=ERRNO]... -- PROGRAM [ARGS...]
//
// Exit status: the program's own once it runs; 2 for a bad command line, 77 when no network
// namespace can be had (a test counts that as skipped), 125 when the limit or the filter
// cannot be set, 127 when the program cannot be started. The launcher never writes to
// standard output: that belongs to the program under test.

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int usage = 2;
constexpr int skip = 77;
constexpr int broken = 125;
constexpr int noexec = 127;
constexpr int maxerrno = 4095;  // the kernel would answer any larger value with this one

#if defined(__x86_64__)
constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && defined(__ARMEL__)
constexpr unsigned arch = AUDIT_ARCH_ARM;
#else
#error "launch knows the system calls of x86_64, aarch64 and little-endian arm only"
#endif

// Where a library may make one call by several numbers: 32-bit arm has send and recv of
// their own, fcntl64 beside fcntl, and the 64-bit time clock_nanosleep.
#if defined(__arm__)
constexpr long sendnr = SYS_send, recvnr = SYS_recv, fcntl64nr = SYS_fcntl64,
               sleep64nr = SYS_clock_nanosleep_time64;
#else
constexpr long sendnr = 0, recvnr = 0, fcntl64nr = 0, sleep64nr = 0;
#endif

// The filter compares the low half of a 64-bit argument word.
static_assert(std::endian::native == std::endian::little, "argument words are little-endian");

constexpr int anycmd = -1;

struct call {
	char const* name;
	long numbers[3];  // 0 marks an unused slot: no call we force is number 0
	int cmd;          // fcntl command to match in args[1], or anycmd
};

constexpr call calls[] = {
    {"socket", {SYS_socket, 0}, anycmd},
    {"bind", {SYS_bind, 0}, anycmd},
    {"connect", {SYS_connect, 0}, anycmd},
    {"sendto", {SYS_sendto, sendnr, 0}, anycmd},
    {"send", {SYS_sendto, sendnr, 0}, anycmd},  // the libraries' send() is sendto
    {"recvfrom", {SYS_recvfrom, recvnr, 0}, anycmd},
    {"recv", {SYS_recvfrom, recvnr, 0}, anycmd},  // and recv() is recvfrom
    {"close", {SYS_close, 0, 0}, anycmd},
    {"fcntl-getfl", {SYS_fcntl, fcntl64nr, 0}, F_GETFL},
    {"fcntl-setfl", {SYS_fcntl, fcntl64nr, 0}, F_SETFL},
    {"nanosleep", {SYS_nanosleep, SYS_clock_nanosleep, sleep64nr}, anycmd},
};
constexpr std::size_t ncalls = sizeof calls / sizeof calls[0];

// Five instructions at most per number, three numbers per call, and five around them.
constexpr std::size_t maxfilter = ncalls * 3 * 5 + 5;

constexpr unsigned offnr = offsetof(seccomp_data, nr);
constexpr unsigned offarch = offsetof(seccomp_data, arch);
constexpr unsigned offcmd = offsetof(seccomp_data, args) + sizeof(__u64);  // low half of args[1]

int failing[ncalls];  // errno to answer each call with, 0 for none

bool number(char const* text, unsigned long& value)
{
	char const* end = text + std::strlen(text);
	auto [at, ec] = std::from_chars(text, end, value);
	return end != text && ec == std::errc() && at == end;
}

// fail() records one CALL=ERRNO; it answers false when the name or the number is not usable.
bool fail(char const* text)
{
	char const* equal = std::strchr(text, '=');
	unsigned long code = 0;
	if (equal == nullptr || !number(equal + 1, code) || code < 1 || code > maxerrno)
		return false;
	std::size_t length = static_cast<std::size_t>(equal - text);
	for (std::size_t i = 0; i < ncalls; i++) {
		if (std::strlen(calls[i].name) == length &&
		    std::strncmp(calls[i].name, text, length) == 0) {
			failing[i] = static_cast<int>(code);
			return true;
		}
	}
	return false;
}

sock_filter statement(__u16 code, __u32 k)
{
	return sock_filter{code, 0, 0, k};
}

sock_filter jump(__u16 code, __u32 k, __u8 yes, __u8 no)
{
	return sock_filter{code, yes, no, k};
}

// build() fills filter with the program for the recorded failures and answers its length.
std::size_t build(sock_filter* filter)
{
	std::size_t n = 0;
	filter[n++] = statement(BPF_LD | BPF_W | BPF_ABS, offarch);
	filter[n++] = jump(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0);
	filter[n++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
	filter[n++] = statement(BPF_LD | BPF_W | BPF_ABS, offnr);
	for (std::size_t i = 0; i < ncalls; i++) {
		if (failing[i] == 0)
			continue;
		__u32 answer =
		    SECCOMP_RET_ERRNO | (static_cast<__u32>(failing[i]) & SECCOMP_RET_DATA);
		for (long nr : calls[i].numbers) {
			if (nr == 0)
				continue;
			if (calls[i].cmd == anycmd) {
				filter[n++] =
				    jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 1);
				filter[n++] = statement(BPF_RET | BPF_K, answer);
				continue;
			}
			// On a match of the number, test the command; either way the number is
			// loaded again for the next rule.
			filter[n++] = jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 3);
			filter[n++] = statement(BPF_LD | BPF_W | BPF_ABS, offcmd);
			filter[n++] =
			    jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(calls[i].cmd), 0, 1);
			filter[n++] = statement(BPF_RET | BPF_K, answer);
			filter[n++] = statement(BPF_LD | BPF_W | BPF_ABS, offnr);
		}
	}
	filter[n++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
	return n;
}

// install() puts the filter on this process, and so on the program it becomes.
bool install()
{
	sock_filter filter[maxfilter];
	sock_fprog program{static_cast<unsigned short>(build(filter)), filter};
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0)
		return false;
	if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0)
		return true;
	return errno == ENOSYS && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool put(char const* path, char const* text)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	std::size_t length = std::strlen(text);
	bool whole = write(fd, text, length) == static_cast<ssize_t>(length);
	return close(fd) == 0 && whole;
}

// loopbackup() brings up the loopback device of a new namespace: with it down, some kernels
// have no local routes at all and would let a client bind any address.
bool loopbackup()
{
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return false;
	ifreq request{};
	std::strcpy(request.ifr_name, "lo");
	bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
	request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
	up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
	close(fd);
	return up;
}

// isolate() moves this process into a new network namespace, inside a new user namespace
// where we are root when that is the only way we may, and brings up its loopback device.
bool isolate()
{
	if (unshare(CLONE_NEWNET) == 0)
		return loopbackup();
	if (errno != EPERM)
		return false;
	unsigned uid = getuid();
	unsigned gid = getgid();
	if (unshare(CLONE_NEWUSER | CLONE_NEWNET) < 0)
		return false;
	char map[64];
	std::snprintf(map, sizeof map, "0 %u 1", uid);
	if (!put("/proc/self/uid_map", map))
		return false;
	// Unprivileged, gid_map can be written only once setgroups is denied; an older
	// kernel has no such file and needs nothing.
	if (!put("/proc/self/setgroups", "deny") && errno != ENOENT)
		return false;
	std::snprintf(map, sizeof map, "0 %u 1", gid);
	return put("/proc/self/gid_map", map) && loopbackup();
}

int refuse(char const* why)
{
	std::fprintf(stderr,
	             "launch: %s; usage: launch [--nofile N] [--netns] [--fail CALL=ERRNO]... -- "
	             "PROGRAM [ARGS...]\n",
	             why);
	return usage;
}

}  // namespace

int main(int count, char** vector)
{
	bool nofile = false;
	unsigned long limit = 0;
	bool netns = false;
	bool filtered = false;
	int at = 1;
	for (; at < count && std::strcmp(vector[at], "--") != 0; at++) {
		char const* word = vector[at];
		if (std::strcmp(word, "--netns") == 0) {
			netns = true;
		} else if (std::strcmp(word, "--nofile") == 0) {
			if (++at == count || !number(vector[at], limit))
				return refuse("--nofile wants a count");
			nofile = true;
		} else if (std::strcmp(word, "--fail") == 0) {
			if (++at == count || !fail(vector[at]))
				return refuse(
				    "--fail wants CALL=ERRNO with a known call and 1..4095");
			filtered = true;
		} else {
			return refuse("unknown option, or no -- before the program");
		}
	}
	if (at + 1 >= count)
		return refuse("no program given after --");
	char** program = vector + at + 1;

	if (netns && !isolate()) {
		std::fprintf(stderr, "launch: no network namespace: %s\n", std::strerror(errno));
		return skip;
	}
	if (nofile) {
		rlimit both{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
		if (setrlimit(RLIMIT_NOFILE, &both) < 0) {
			std::fprintf(stderr, "launch: setrlimit: %s\n", std::strerror(errno));
			return broken;
		}
	}
	if (filtered && !install()) {
		std::fprintf(stderr, "launch: seccomp filter: %s\n", std::strerror(errno));
		return broken;
	}
	execvp(program[0], program);
	std::fprintf(stderr, "launch: %s: %s\n", program[0], std::strerror(errno));
	return noexec;
}
