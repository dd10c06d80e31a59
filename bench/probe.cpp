// SPDX-License-Identifier: MIT
// probe: times a client the way a user at a pipe sees it, with its standard input and output
// on pipes and no shell between the clock and the program.
//
//	probe prompt RUNS PROGRAM [ARG...]
//		median microseconds from the spawn to the first ">" on standard output, over RUNS
//		runs; standard input is closed right after the ">" so that the program ends
//	probe feed INPUT OUTPUT PROGRAM [ARG...]
//		microseconds from the spawn to the program's exit, the bytes of INPUT piped into
//		it as fast as it takes them; what it printed is saved in OUTPUT
//	probe turns RUNS INPUT PROGRAM [ARG...] [-- PROGRAM [ARG...]]...
//		the same whole run for each program in turn, RUNS rounds; prints each program's
//		median microseconds, one a line, in the order given; any exit status is taken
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

// start() spawns the program with both standard streams on fresh pipes, and its error output
// on /dev/null when it is to be quiet.
child start(char** program, bool quiet = false)
{
	int in[2], out[2];
	if (pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0)
		fail("pipe");
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, in[0], 0);
	posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	if (quiet)
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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

// finish() reaps the program; unless any exit status will do, it must have exited with 0.
void finish(child const& c, bool anystatus = false)
{
	int status = 0;
	if (waitpid(c.pid, &status, 0) < 0)
		fail("waitpid");
	if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !anystatus)) {
		std::fprintf(stderr, "probe: the program ended with status 0x%x\n", status);
		std::exit(2);
	}
}

// drain() reads the rest of the program's output until it closes its end.
void drain(int fd, std::string* keep)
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
		if (keep != nullptr)
			keep->append(buffer, static_cast<std::size_t>(got));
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
	drain(c.out, nullptr);
	finish(c);
	return took;
}

std::string load(char const* name)
{
	std::string bytes;
	FILE* f = std::fopen(name, "rb");
	if (f == nullptr)
		fail(name);
	char buffer[65536];
	for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
		bytes.append(buffer, got);
	std::fclose(f);
	return bytes;
}

// run() times one whole run of the program from its spawn to its exit, with the input piped
// in as fast as it takes it and its output read as it comes. A run in which any exit status
// will do is one that is expected to fail: its error output is not shown.
double run(std::string const& input, char** program, std::string* output, bool anystatus)
{
	double began = now();
	child c = start(program, anystatus);
	fcntl(c.in, F_SETFL, fcntl(c.in, F_GETFL) | O_NONBLOCK);
	std::size_t sent = 0;
	int in = c.in;
	if (input.empty()) {
		close(in);
		in = -1;
	}
	char buffer[65536];
	for (int out = c.out; out >= 0;) {
		pollfd p[2] = {{out, POLLIN, 0}, {in, POLLOUT, 0}};
		if (poll(p, in >= 0 ? 2 : 1, patience) <= 0)
			fail("waiting for the program");
		if (in >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
			ssize_t put = write(in, input.data() + sent, input.size() - sent);
			if (put < 0 && errno != EAGAIN && errno != EPIPE)
				fail("write");
			if (put > 0)
				sent += static_cast<std::size_t>(put);
			if (sent == input.size() || (put < 0 && errno == EPIPE)) {
				close(in);
				in = -1;
			}
		}
		if (p[0].revents & (POLLIN | POLLHUP)) {
			ssize_t got = read(out, buffer, sizeof buffer);
			if (got < 0)
				fail("read");
			if (got == 0) {
				close(out);
				out = -1;
			}
			if (got > 0 && output != nullptr)
				output->append(buffer, static_cast<std::size_t>(got));
		}
	}
	finish(c, anystatus);
	double took = now() - began;
	if (in >= 0)
		close(in);
	return took;
}

double feed(char const* inputname, char const* outputname, char** program)
{
	std::string input = load(inputname), output;
	double took = run(input, program, &output, false);
	FILE* f = std::fopen(outputname, "wb");
	if (f == nullptr || std::fwrite(output.data(), 1, output.size(), f) != output.size() ||
	    std::fclose(f) != 0)
		fail(outputname);
	return took;
}

// turns() takes the programs in turn, round after round, so that a change in the machine's
// load falls on all of them alike; it prints the median of each.
void turns(int rounds, char const* inputname, std::vector<char**> const& programs)
{
	std::string input = load(inputname);
	std::vector<std::vector<double>> times(programs.size());
	for (int r = 0; r < std::max(rounds, 1); r++)
		for (std::size_t i = 0; i < programs.size(); i++)
			times[i].push_back(run(input, programs[i], nullptr, true));
	for (auto& t : times) {
		std::sort(t.begin(), t.end());
		std::printf("%.1f\n", t[t.size() / 2]);
	}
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
	if (mode == "feed" && count > 4) {
		std::printf("%.0f\n", feed(vector[2], vector[3], vector + 4));
		return 0;
	}
	if (mode == "turns" && count > 4) {
		std::vector<char**> programs{vector + 4};
		for (int i = 4; i < count; i++)
			if (std::strcmp(vector[i], "--") == 0) {
				vector[i] = nullptr;
				programs.push_back(vector + i + 1);
			}
		turns(std::atoi(vector[2]), vector[3], programs);
		return 0;
	}
	if (mode == "peak" && count > 3) {
		std::printf("%ld\n", peak(vector[2], vector + 3));
		return 0;
	}
	std::fprintf(stderr,
	             "usage: probe prompt RUNS PROGRAM [ARG...]\n"
	             "       probe feed INPUT OUTPUT PROGRAM [ARG...]\n"
	             "       probe turns RUNS INPUT PROGRAM [ARG...] [-- PROGRAM [ARG...]]...\n"
	             "       probe peak INPUT PROGRAM [ARG...]\n");
	return 2;
}
