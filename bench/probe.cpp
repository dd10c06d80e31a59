// probe: times a client the way a user at a pipe sees it, with its standard input and output
// on pipes and no shell between the clock and the program.
//
//	probe prompt RUNS PROGRAM [ARG...]
//		median microseconds from the spawn to the first ">" on standard output, over RUNS
//		runs; standard input is closed right after the ">" so that the program ends
//	probe feed INPUT OUTPUT PROGRAM [ARG...]
//		microseconds from the spawn to the program's exit, the bytes of INPUT piped into
//		it as fast as it takes them; what it printed is saved in OUTPUT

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

double feed(char const* inputname, char const* outputname, char** program)
{
	std::string input, output;
	if (FILE* f = std::fopen(inputname, "rb")) {
		char buffer[65536];
		for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
			input.append(buffer, got);
		std::fclose(f);
	} else {
		fail(inputname);
	}

	double began = now();
	child c = start(program);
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
			output.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
		}
	}
	finish(c);
	double took = now() - began;
	if (in >= 0)
		close(in);

	FILE* f = std::fopen(outputname, "wb");
	if (f == nullptr || std::fwrite(output.data(), 1, output.size(), f) != output.size() ||
	    std::fclose(f) != 0)
		fail(outputname);
	return took;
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
	std::fprintf(stderr, "usage: probe prompt RUNS PROGRAM [ARG...]\n"
	                     "       probe feed INPUT OUTPUT PROGRAM [ARG...]\n");
	return 2;
}
