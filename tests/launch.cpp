// SPDX-License-Identifier: MIT
// launch: start a program with one fault forced, so tests can see how the real clients
// report a failing call.
//
//   launch [--nofile N] [--netns] [--nodevnull] [--fail CALL=ERRNO]... -- PROGRAM [ARGS...]
//
// --nodevnull runs the program in a mount namespace of its own with an empty tmpfs over /dev,
// as in a minimal container or an initramfs: it finds no /dev/null.
//
// ERRNO is this machine's number: the seccomp filter answers the program's system call with
// it, and an emulator that runs a program of another machine gives that program its own
// number of the same name.
//
// Exit status: the program's own once it runs; 2 for a bad command line; 77 when what was
// asked cannot be had here (a test counts that as skipped): no network or mount namespace, or no
// failing call, on a machine whose system calls the launcher does not know or on a system that
// takes no seccomp filter, such as one where an emulator runs the launcher itself; 125 when
// the limit or the filter cannot be set, 127 when the program cannot be started. The launcher
// never writes to standard output: that belongs to the program under test.

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/net.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <tuple>
#include <unistd.h>

namespace {

constexpr int usage = 2;
constexpr int skip = 77;
constexpr int broken = 125;
constexpr int noexec = 127;
constexpr int maxerrno = 4095;  // the kernel would answer any larger value with this one

constexpr bool big = std::endian::native == std::endian::big;

// The seccomp architecture of the system calls this program makes, and so the program it
// becomes; 0 where the launcher does not know it.
#if defined(__x86_64__)
constexpr __u32 arch = AUDIT_ARCH_X86_64;  // x32 too: its numbers carry __X32_SYSCALL_BIT
#elif defined(__i386__)
constexpr __u32 arch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr __u32 arch = AUDIT_ARCH_AARCH64;  // either byte order
#elif defined(__arm__)
constexpr __u32 arch = big ? AUDIT_ARCH_ARMEB : AUDIT_ARCH_ARM;
#elif defined(__mips__) && _MIPS_SIM == _ABIO32
constexpr __u32 arch = big ? AUDIT_ARCH_MIPS : AUDIT_ARCH_MIPSEL;
#elif defined(__mips__) && _MIPS_SIM == _ABIN32
constexpr __u32 arch = big ? AUDIT_ARCH_MIPS64N32 : AUDIT_ARCH_MIPSEL64N32;
#elif defined(__mips__)
constexpr __u32 arch = big ? AUDIT_ARCH_MIPS64 : AUDIT_ARCH_MIPSEL64;
#elif defined(__powerpc64__)
constexpr __u32 arch = big ? AUDIT_ARCH_PPC64 : AUDIT_ARCH_PPC64LE;
#elif defined(__powerpc__)
constexpr __u32 arch = big ? AUDIT_ARCH_PPC : AUDIT_ARCH_PPC | __AUDIT_ARCH_LE;
#elif defined(__s390x__)
constexpr __u32 arch = AUDIT_ARCH_S390X;
#elif defined(__s390__)
constexpr __u32 arch = AUDIT_ARCH_S390;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr __u32 arch = AUDIT_ARCH_RISCV64;
#elif defined(__riscv)
constexpr __u32 arch = AUDIT_ARCH_RISCV32;
#elif defined(__loongarch64) && defined(AUDIT_ARCH_LOONGARCH64)
constexpr __u32 arch = AUDIT_ARCH_LOONGARCH64;
#elif defined(__sparc__) && defined(__arch64__)
constexpr __u32 arch = AUDIT_ARCH_SPARC64;
#elif defined(__sparc__)
constexpr __u32 arch = AUDIT_ARCH_SPARC;
#elif defined(__alpha__)
constexpr __u32 arch = AUDIT_ARCH_ALPHA;
#elif defined(__hppa__) && defined(__LP64__)
constexpr __u32 arch = AUDIT_ARCH_PARISC64;
#elif defined(__hppa__)
constexpr __u32 arch = AUDIT_ARCH_PARISC;
#elif defined(__m68k__)
constexpr __u32 arch = AUDIT_ARCH_M68K;
#elif defined(__sh__)
constexpr __u32 arch = big ? AUDIT_ARCH_SH : AUDIT_ARCH_SHEL;
#else
constexpr __u32 arch = 0;
#endif

constexpr int anyarg = -1;

// One way a call of the C library reaches the kernel: the system call's number, and for a call
// that stands for several, the argument that tells which (compared in its low 32 bits) and
// its value.
struct route {
	long nr = -1;  // -1: no route
	int arg = anyarg;
	unsigned value = 0;
};
using routes = std::array<route, 4>;

// Every route a library may take to a call, whichever this machine's takes: the calls of their
// own, and socketcall(2), through which glibc 2.36 makes them all on i386 and s390x (a later
// one may call them directly); send and recv where the machine has them (glibc's choice on
// 32-bit arm, mips and powerpc), sendto and recvfrom elsewhere; fcntl64 beside fcntl on 32-bit
// machines; and nanosleep, clock_nanosleep or its 64-bit time variant, for a pause.
constexpr routes socketroutes = {{
#ifdef SYS_socket
    {SYS_socket},
#endif
#ifdef SYS_socketcall
    {SYS_socketcall, 0, SYS_SOCKET},
#endif
}};
constexpr routes bindroutes = {{
#ifdef SYS_bind
    {SYS_bind},
#endif
#ifdef SYS_socketcall
    {SYS_socketcall, 0, SYS_BIND},
#endif
}};
constexpr routes connectroutes = {{
#ifdef SYS_connect
    {SYS_connect},
#endif
#ifdef SYS_socketcall
    {SYS_socketcall, 0, SYS_CONNECT},
#endif
}};
constexpr routes sendroutes = {{
#ifdef SYS_sendto
    {SYS_sendto},
#endif
#ifdef SYS_send
    {SYS_send},
#endif
#ifdef SYS_socketcall
    {SYS_socketcall, 0, SYS_SENDTO},
    {SYS_socketcall, 0, SYS_SEND},
#endif
}};
constexpr routes recvroutes = {{
#ifdef SYS_recvfrom
    {SYS_recvfrom},
#endif
#ifdef SYS_recv
    {SYS_recv},
#endif
#ifdef SYS_socketcall
    {SYS_socketcall, 0, SYS_RECVFROM},
    {SYS_socketcall, 0, SYS_RECV},
#endif
}};
constexpr routes closeroutes = {{
    {SYS_close},
}};
constexpr routes fcntlroutes(unsigned cmd)
{
	return {{
#ifdef SYS_fcntl
	    {SYS_fcntl, 1, cmd},
#endif
#ifdef SYS_fcntl64
	    {SYS_fcntl64, 1, cmd},
#endif
	}};
}
constexpr routes sleeproutes = {{
#ifdef SYS_nanosleep
    {SYS_nanosleep},
#endif
#ifdef SYS_clock_nanosleep
    {SYS_clock_nanosleep},
#endif
#ifdef SYS_clock_nanosleep_time64
    {SYS_clock_nanosleep_time64},
#endif
}};

struct call {
	char const* name;
	routes ways;
};

constexpr call calls[] = {
    {"socket", socketroutes},
    {"bind", bindroutes},
    {"connect", connectroutes},
    {"sendto", sendroutes},
    {"send", sendroutes},  // the libraries' send() may be sendto, and sendto send
    {"recvfrom", recvroutes},
    {"recv", recvroutes},
    {"close", closeroutes},
    {"fcntl-getfl", fcntlroutes(F_GETFL)},
    {"fcntl-setfl", fcntlroutes(F_SETFL)},
    {"nanosleep", sleeproutes},
};
constexpr std::size_t ncalls = sizeof calls / sizeof calls[0];

// Four instructions before the rules, five at most per route, one after.
constexpr std::size_t maxfilter = 4 + ncalls * std::tuple_size_v<routes> * 5 + 1;

constexpr unsigned offnr = offsetof(seccomp_data, nr);
constexpr unsigned offarch = offsetof(seccomp_data, arch);

// offarg() is where the low 32 bits of argument i lie: each argument is a 64-bit word of this
// machine's byte order, whose low half a big-endian machine keeps in its last four bytes.
constexpr unsigned offarg(int i)
{
	return static_cast<unsigned>(offsetof(seccomp_data, args) +
	                             static_cast<std::size_t>(i) * sizeof(__u64) + (big ? 4 : 0));
}

int failing[ncalls];  // errno to answer each call with, 0 for none

// unknown() names the first call asked to fail to which this machine has no route known here,
// or is nullptr when there is none.
char const* unknown()
{
	for (std::size_t i = 0; i < ncalls; i++) {
		if (failing[i] == 0)
			continue;
		bool any = false;
		for (route const& r : calls[i].ways)
			any = any || r.nr >= 0;
		if (!any)
			return calls[i].name;
	}
	return nullptr;
}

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
		for (route const& r : calls[i].ways) {
			if (r.nr < 0)
				continue;
			auto const nr = static_cast<__u32>(r.nr);
			if (r.arg == anyarg) {
				filter[n++] = jump(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1);
				filter[n++] = statement(BPF_RET | BPF_K, answer);
				continue;
			}
			// On a match of the number, test the argument; either way the number is
			// loaded again for the next rule.
			filter[n++] = jump(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 3);
			filter[n++] = statement(BPF_LD | BPF_W | BPF_ABS, offarg(r.arg));
			filter[n++] = jump(BPF_JMP | BPF_JEQ | BPF_K, r.value, 0, 1);
			filter[n++] = statement(BPF_RET | BPF_K, answer);
			filter[n++] = statement(BPF_LD | BPF_W | BPF_ABS, offnr);
		}
	}
	filter[n++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
	return n;
}

enum class Filter { set, absent, refused };

// install() puts the filter on this process, and so on the program it becomes. A system with
// no seccomp(2) whose prctl(2) takes no filter either has none to give: a kernel built without
// them, or an emulator, which keeps its own system calls to itself.
Filter install()
{
	sock_filter filter[maxfilter];
	sock_fprog program{static_cast<unsigned short>(build(filter)), filter};
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0)
		return Filter::refused;
#ifdef SYS_seccomp
	if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0)
		return Filter::set;
	if (errno != ENOSYS)
		return Filter::refused;
#endif
	if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0)
		return Filter::set;
	return errno == EINVAL ? Filter::absent : Filter::refused;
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
		if (arch == 0) {
			std::fprintf(stderr,
			             "launch: no failing call on this machine, whose seccomp "
			             "architecture the launcher does not know\n");
			return skip;
		}
		if (char const* name = unknown(); name != nullptr) {
			std::fprintf(stderr,
			             "launch: no failing %s on this machine, which has no "
			             "system call for it that the launcher knows\n",
			             name);
			return skip;
		}
		Filter const made = install();
		if (made == Filter::absent) {
			std::fprintf(stderr,
			             "launch: no failing call here: this system takes no "
			             "seccomp filter (%s), as under an emulator\n",
			             std::strerror(errno));
			return skip;
		}
		if (made == Filter::refused) {
			std::fprintf(stderr, "launch: seccomp filter: %s\n", std::strerror(errno));
			return broken;
		}
	}
	execvp(program[0], program);
	std::fprintf(stderr, "launch: %s: %s\n", program[0], std::strerror(errno));
	return noexec;
}
