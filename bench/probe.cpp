// SPDX-License-Identifier: MIT
// probe: what hyperfine cannot take of a client: the time to its first prompt, with its
// standard input and output on pipes and no shell between the clock and the program, and its
// peak memory.
//
//	probe prompt RUNS PROGRAM [ARG...]
//		median microseconds from the spawn to the first ">" on standard output, over RUNS
//		runs; standard input is closed right after the ">" so that the program ends
//	probe peak INPUT PROGRAM [ARG...]
//		the program's peak resident memory in KiB (VmHWM), read from /proc at the stop
//		that ptrace gives at its exit, standard input from INPUT, output discarded

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int patience = 60000;  // milliseconds without progress before giving up

[[noreturn]] void fail(char const* what)
{
	std::fprintf(stderr, "probe: %s: %s\n", what, std::strerror(errno));
	std::exit(2);
}

double now()
{
	timespec t{};
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct child {
	pid_t pid;
	int in;   // our end of its standard input
	int out;  // our end of its standard output
};

// start() spawns the program with both standard streams on fresh pipes.
child start(char** program)
{
	int in[2], out[2];
	if (pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0)
		fail("pipe");
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, in[0], 0);
	posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	// The program gets SIGPIPE back as it would from a shell, not our ignoring of it.
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	sigset_t pipesignal;
	sigemptyset(&pipesignal);
	sigaddset(&pipesignal, SIGPIPE);
	posix_spawnattr_setsigdefault(&attributes, &pipesignal);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
	pid_t pid = 0;
	errno = posix_spawnp(&pid, program[0], &actions, &attributes, program, environ);
	if (errno != 0)
		fail(program[0]);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attributes);
	close(in[0]);
	close(out[1]);
	return {pid, in[1], out[0]};
}

// finish() reaps the program, which must have exited with 0.
void finish(child const& c)
{
	int status = 0;
	if (waitpid(c.pid, &status, 0) < 0)
		fail("waitpid");
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		std::fprintf(stderr, "probe: the program ended with status 0x%x\n", status);
		std::exit(2);
	}
}

// drain() reads the rest of the program's output until it closes its end.
void drain(int fd)
{
	char buffer[65536];
	for (;;) {
		pollfd p{fd, POLLIN, 0};
		if (poll(&p, 1, patience) <= 0)
			fail("waiting for the end of the output");
		ssize_t got = read(fd, buffer, sizeof buffer);
		if (got < 0)
			fail("read");
		if (got == 0)
			break;
	}
	close(fd);
}

double prompt(char** program)
{
	double began = now();
	child c = start(program);
	char byte = 0;
	while (byte != '>') {
		pollfd p{c.out, POLLIN, 0};
		if (poll(&p, 1, patience) <= 0)
			fail("waiting for the prompt");
		ssize_t got = read(c.out, &byte, 1);
		if (got <= 0) {
			std::fprintf(stderr, "probe: the output ended before a prompt\n");
			std::exit(2);
		}
	}
	double took = now() - began;
	close(c.in);
	drain(c.out);
	finish(c);
	return took;
}

// highwater() reads VmHWM, in KiB, from the status of a process.
long highwater(pid_t pid)
{
	std::string name = "/proc/" + std::to_string(pid) + "/status";
	FILE* f = std::fopen(name.c_str(), "r");
	if (f == nullptr)
		fail(name.c_str());
	long kib = -1;
	char line[256];
	while (std::fgets(line, sizeof line, f) != nullptr)
		if (std::strncmp(line, "VmHWM:", 6) == 0)
			kib = std::strtol(line + 6, nullptr, 10);
	std::fclose(f);
	return kib;
}

// peak() runs the program under ptrace and reads its peak resident memory at its exit stop,
// when its memory is still there. getrusage() would count the pages of the forked probe too,
// which a static program without a loader to replace them shows in full.
long peak(char const* inputname, char** program)
{
	int in = open(inputname, O_RDONLY | O_CLOEXEC);
	int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (in < 0 || out < 0)
		fail(inputname);
	pid_t pid = fork();
	if (pid < 0)
		fail("fork");
	if (pid == 0) {
		dup2(in, 0);
		dup2(out, 1);
		std::signal(SIGPIPE, SIG_DFL);
		ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
		kill(getpid(), SIGSTOP);
		execvp(program[0], program);
		_exit(127);
	}
	close(in);
	close(out);
	int status = 0;
	if (waitpid(pid, &status, 0) < 0 || !WIFSTOPPED(status))
		fail("waiting for the traced program to stop");
	long options = PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
	if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) < 0)
		fail("PTRACE_SETOPTIONS");
	long kib = -1;
	int pass = 0;  // the signal the program is to get, not one of ptrace's own stops
	for (;;) {
		if (ptrace(PTRACE_CONT, pid, nullptr, pass) < 0)
			fail("PTRACE_CONT");
		if (waitpid(pid, &status, 0) < 0)
			fail("waitpid");
		if (WIFEXITED(status) || WIFSIGNALED(status))
			break;
		pass = 0;
		if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
			kib = highwater(pid);
		else if (WSTOPSIG(status) != SIGTRAP && WSTOPSIG(status) != SIGSTOP)
			pass = WSTOPSIG(status);
	}
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		std::fprintf(stderr, "probe: the traced program ended with status 0x%x\n", status);
		std::exit(2);
	}
	return kib;
}

}  // namespace

int main(int count, char** vector)
{
	std::signal(SIGPIPE, SIG_IGN);
	std::string mode = count > 1 ? vector[1] : "";
	if (mode == "prompt" && count > 3) {
		int runs = std::atoi(vector[2]);
		std::vector<double> times;
		for (int i = 0; i < std::max(runs, 1); i++)
			times.push_back(prompt(vector + 3));
		std::sort(times.begin(), times.end());
		std::printf("%.1f\n", times[times.size() / 2]);
		return 0;
	}
	if (mode == "peak" && count > 3) {
		std::printf("%ld\n", peak(vector[2], vector + 3));
		return 0;
	}
	std::fprintf(stderr, "usage: probe prompt RUNS PROGRAM [ARG...]\n"
	                     "       probe peak INPUT PROGRAM [ARG...]\n");
	return 2;
}
