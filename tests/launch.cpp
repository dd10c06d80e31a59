// SPDX-License-Identifier: MIT
// launch: start a program with faults forced, so tests can see how the real clients
// report a failing call.
//
//   launch [--nofile N] [--netns] [--nodevnull] [--fail CALL=ERRNO]... -- PROGRAM [ARGS...]
//
// --nodevnull runs the program in a mount namespace of its own with an empty tmpfs over /dev,
// as in a minimal container or an initramfs: it finds no /dev/null.
//
// ERRNO is this machine's number: the seccomp filter, made by libseccomp for this machine's
// system calls, answers the program's system call with it. An emulator that runs a program of
// another machine makes this machine's calls for it, which the filter answers, and gives that
// program its own number of the same name.
//
// Exit status: the program's own once it runs; 2 for a bad command line; 77 when what was
// asked cannot be had here (a test counts that as skipped): no network or mount namespace, or no
// failing call, on a machine whose system calls libseccomp does not know or on a system that
// takes no seccomp filter, such as one where an emulator runs the launcher itself; 125 when
// the limit or the filter cannot be set, 127 when the program cannot be started. The launcher
// never writes to standard output: that belongs to the program under test.

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int usage = 2;
constexpr int skip = 77;
constexpr int broken = 125;
constexpr int noexec = 127;
constexpr int maxerrno = 4095;  // the kernel would answer any larger value with this one

constexpr int anycommand = -1;
constexpr std::uint64_t low32 = 0xffffffff;

// One call the launcher can make fail: its name here, the system calls by libseccomp's names
// through which a C library may make it, whichever this machine's takes, and for fcntl the
// command, compared in the low 32 bits of the second argument (an int).
//
// send and recv are glibc's choice on 32-bit arm, mips and powerpc, sendto and recvfrom
// elsewhere; fcntl64 stands beside fcntl on 32-bit machines; a pause is nanosleep,
// clock_nanosleep or its 64-bit time variant. A rule for a socket call holds for socketcall(2)
// too on a machine that has it, through which glibc 2.36 makes them all on i386 and s390x:
// libseccomp adds the rule for the multiplexer with the call's number as its first argument.
struct call {
	char const* name;
	std::array<char const*, 3> syscalls;  // nullptr after the last
	int command = anycommand;
};

constexpr call calls[] = {
    {"socket", {"socket"}},
    {"bind", {"bind"}},
    {"connect", {"connect"}},
    {"sendto", {"sendto", "send"}},
    {"send", {"sendto", "send"}},  // the libraries' send() may be sendto, and sendto send
    {"recvfrom", {"recvfrom", "recv"}},
    {"recv", {"recvfrom", "recv"}},
    {"close", {"close"}},
    {"fcntl-getfl", {"fcntl", "fcntl64"}, F_GETFL},
    {"fcntl-setfl", {"fcntl", "fcntl64"}, F_SETFL},
    {"nanosleep", {"nanosleep", "clock_nanosleep", "clock_nanosleep_time64"}},
};
constexpr std::size_t ncalls = sizeof calls / sizeof calls[0];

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

// rules() adds to filter the rules that answer call c with code: one for each of its system
// calls that this machine makes, on its own or through a multiplexer. It answers how many, or
// libseccomp's negative error code.
int rules(scmp_filter_ctx filter, call const& c, int code)
{
	auto const answer = SCMP_ACT_ERRNO(static_cast<std::uint16_t>(code));
	int added = 0;
	for (char const* name : c.syscalls) {
		if (name == nullptr)
			break;
		if (seccomp_syscall_resolve_name_rewrite(SCMP_ARCH_NATIVE, name) < 0)
			continue;
		int const nr = seccomp_syscall_resolve_name(name);
		int const made =
		    c.command == anycommand
		        ? seccomp_rule_add(filter, answer, nr, 0)
		        : seccomp_rule_add(filter, answer, nr, 1,
		                           SCMP_A1_64(SCMP_CMP_MASKED_EQ, low32,
		                                      static_cast<std::uint64_t>(c.command)));
		if (made < 0)
			return made;
		added++;
	}
	return added;
}

// build() makes filter answer every recorded failure, and a system call of another
// architecture than this machine's pass, as every call not named; it asks seccomp_load() for
// the kernel's own error code. It answers 0, or libseccomp's negative error code, or 1 with
// missing naming a call for which this machine has no system call.
int build(scmp_filter_ctx filter, char const*& missing)
{
	int status = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ALLOW);
	if (status == 0)
		status = seccomp_attr_set(filter, SCMP_FLTATR_API_SYSRAWRC, 1);
	for (std::size_t i = 0; i < ncalls && status == 0; i++) {
		if (failing[i] == 0)
			continue;
		int const added = rules(filter, calls[i], failing[i]);
		if (added == 0)
			missing = calls[i].name;
		status = added == 0 ? 1 : std::min(added, 0);
	}
	return status;
}

// forcefaults() puts the filter on this process, and so on the program it becomes, and answers
// 0; or it tells why not and answers the launcher's exit status. A system with no seccomp(2)
// whose prctl(2) takes no filter either has none to give: a kernel built without them, or an
// emulator, which keeps its own system calls to itself.
int forcefaults()
{
	scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
	if (filter == nullptr) {
		std::fputs("launch: no failing call on this machine, for which libseccomp makes no "
		           "filter\n",
		           stderr);
		return skip;
	}
	char const* missing = nullptr;
	int const made = build(filter, missing);
	int const loaded = made == 0 ? seccomp_load(filter) : 0;
	seccomp_release(filter);
	if (missing != nullptr) {
		std::fprintf(stderr,
		             "launch: no failing %s on this machine, which has no system call for "
		             "it that libseccomp knows\n",
		             missing);
		return skip;
	}
	if (loaded == -EINVAL) {
		std::fprintf(stderr,
		             "launch: no failing call here: this system takes no seccomp filter "
		             "(%s), as under an emulator\n",
		             std::strerror(EINVAL));
		return skip;
	}
	if (made < 0 || loaded < 0) {
		std::fprintf(stderr, "launch: seccomp filter: %s\n",
		             std::strerror(-std::min(made, loaded)));
		return broken;
	}
	return 0;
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

// emptydev() moves this process into a mount namespace of its own, whose mounts change
// nothing outside it, and puts an empty tmpfs over /dev there.
bool emptydev()
{
	return unshare(CLONE_NEWNS) == 0 &&
	       mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
	       mount("lineclients", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755") == 0;
}

int refuse(char const* why)
{
	std::fprintf(stderr,
	             "launch: %s; usage: launch [--nofile N] [--netns] [--nodevnull] "
	             "[--fail CALL=ERRNO]... -- PROGRAM [ARGS...]\n",
	             why);
	return usage;
}

}  // namespace

int main(int count, char** vector)
{
	bool nofile = false;
	unsigned long limit = 0;
	bool netns = false;
	bool nodevnull = false;
	bool filtered = false;
	int at = 1;
	for (; at < count && std::strcmp(vector[at], "--") != 0; at++) {
		char const* word = vector[at];
		if (std::strcmp(word, "--netns") == 0) {
			netns = true;
		} else if (std::strcmp(word, "--nodevnull") == 0) {
			nodevnull = true;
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
	if (nodevnull && !emptydev()) {
		std::fprintf(stderr, "launch: no mount namespace with an empty /dev: %s\n",
		             std::strerror(errno));
		return skip;
	}
	if (nofile) {
		rlimit both{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
		if (setrlimit(RLIMIT_NOFILE, &both) < 0) {
			std::fprintf(stderr, "launch: setrlimit: %s\n", std::strerror(errno));
			return broken;
		}
	}
	if (filtered) {
		if (int const status = forcefaults(); status != 0)
			return status;
	}
	execvp(program[0], program);
	std::fprintf(stderr, "launch: %s: %s\n", program[0], std::strerror(errno));
	return noexec;
}
