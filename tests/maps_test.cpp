// SPDX-License-Identifier: MIT
// The protections a running client has, as its own mappings show them: each segment of the
// program mapped with exactly the rights its header gives, so that no page is writable and
// executable at once and code never shares a page that may be written; the stack not
// executable; and a RELRO range, where the program has one, read-only once the program runs, as
// glibc's loader makes it and musl's static start would not.

#include "harness.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <elf.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace harness;

namespace {

// One line of /proc/PID/maps.
struct Mapping {
	std::uintptr_t start = 0, end = 0;
	std::string rights;  // "rwxp" and the like
	std::uintptr_t offset = 0;
	std::string path;
};

std::vector<Mapping> mappings(pid_t pid)
{
	std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
	std::vector<Mapping> out;
	for (std::string line; std::getline(maps, line);) {
		std::istringstream fields(line);
		Mapping m;
		std::string range, device, inode;
		fields >> range >> m.rights >> std::hex >> m.offset >> device >> inode;
		std::getline(fields >> std::ws, m.path);
		std::size_t const dash = range.find('-');
		m.start = std::stoull(range.substr(0, dash), nullptr, 16);
		m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
		out.push_back(m);
	}
	return out;
}

// A segment of the program as its header gives it: where it lies, how much of it comes from
// the file, and the rights it asks for ("r-x", say).
struct Segment {
	std::uint32_t type = 0;
	std::uintptr_t address = 0, filesize = 0, memorysize = 0;
	std::string rights;
};

template <typename Header, typename Program>
std::vector<Segment> segmentsof(std::string const& bytes)
{
	Header header{};
	bytes.copy(reinterpret_cast<char*>(&header), sizeof header);
	std::vector<Segment> out;
	for (std::size_t i = 0; i < header.e_phnum; i++) {
		Program program{};
		bytes.copy(reinterpret_cast<char*>(&program), sizeof program,
		           header.e_phoff + i * header.e_phentsize);
		out.push_back({program.p_type, static_cast<std::uintptr_t>(program.p_vaddr),
		               static_cast<std::uintptr_t>(program.p_filesz),
		               static_cast<std::uintptr_t>(program.p_memsz),
		               std::string((program.p_flags & PF_R) != 0 ? "r" : "-") +
		                   ((program.p_flags & PF_W) != 0 ? "w" : "-") +
		                   ((program.p_flags & PF_X) != 0 ? "x" : "-")});
	}
	return out;
}

// segments() reads the program headers of the ELF file at path, of this host's byte order.
std::vector<Segment> segments(std::string const& path)
{
	std::ifstream file(path, std::ios::binary);
	std::string const bytes((std::istreambuf_iterator<char>(file)),
	                        std::istreambuf_iterator<char>());
	if (bytes.size() < EI_NIDENT || bytes.compare(0, SELFMAG, ELFMAG) != 0)
		fail(path + " is no ELF file");
	if (bytes[EI_CLASS] == ELFCLASS64)
		return segmentsof<Elf64_Ehdr, Elf64_Phdr>(bytes);
	return segmentsof<Elf32_Ehdr, Elf32_Phdr>(bytes);
}

class Maps : public testing::TestWithParam<Program> {};

TEST_P(Maps, AgreeWithEveryProtectionOfTheProgram)
{
	// The emulator's words depend on the build: none in this host's.
	// cppcheck-suppress knownConditionTrueFalse
	if (emulator[0] != nullptr)
		GTEST_SKIP()
		    << "under an emulator, /proc/PID/maps shows the emulator's own mappings";
	Program const& p = GetParam();
	std::unique_ptr<Peer> peer = peerfor(p);
	Child child(p.path, {ownaddress()}, {.wrap = false});
	peer->start();
	child.prompts(1);
	std::vector<Mapping> const maps = mappings(child.pid);

	char real[PATH_MAX];
	ASSERT_NE(realpath(p.path, real), nullptr);
	// A whole system emulated, as a chroot of another machine through binfmt_misc, starts the
	// emulator in the program's place, with no words of the build's own in front.
	std::string const exe = "/proc/" + std::to_string(child.pid) + "/exe";
	char ran[PATH_MAX] = {};
	if (readlink(exe.c_str(), ran, sizeof ran - 1) > 0 && std::string(ran) != real)
		GTEST_SKIP() << "the client runs as " << ran << ", an emulator, whose own mappings "
		             << "/proc/PID/maps would show";
	std::uintptr_t const page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
	std::vector<Segment> const program = segments(real);
	std::uintptr_t first = UINTPTR_MAX;
	for (Segment const& s : program)
		if (s.type == PT_LOAD && s.address < first)
			first = s.address;
	// Where the program lies: its mapping of the file's start holds its first segment.
	std::uintptr_t base = 0;
	bool found = false;
	for (Mapping const& m : maps)
		if (m.path == real && m.offset == 0 && !found) {
			base = m.start - (first & ~(page - 1));
			found = true;
		}
	ASSERT_TRUE(found) << "no mapping of " << real;
	// The pages that a RELRO range makes read-only: from the page that holds its start to the
	// last page that it fills.
	std::uintptr_t relrostart = 0, relroend = 0;
	for (Segment const& s : program)
		if (s.type == PT_GNU_RELRO) {
			relrostart = (base + s.address) & ~(page - 1);
			relroend = (base + s.address + s.memorysize) & ~(page - 1);
		}

	bool stack = false;
	for (Mapping const& m : maps) {
		std::string const where = m.path.empty() ? "an anonymous mapping" : m.path;
		EXPECT_FALSE(m.rights[1] == 'w' && m.rights[2] == 'x')
		    << where << " is writable and executable: " << m.rights;
		if (m.path == "[stack]") {
			stack = true;
			EXPECT_NE(m.rights[2], 'x') << "the stack is executable: " << m.rights;
		}
		if (m.path != real)
			continue;
		// Each page of the program's file in the segment that holds it, with that
		// segment's rights, less the writing in the RELRO range.
		for (std::uintptr_t at = m.start; at < m.end; at += page) {
			std::string want;
			for (Segment const& s : program)
				if (s.type == PT_LOAD && at + page > base + s.address &&
				    at < base + s.address + s.filesize)
					want = s.rights;
			if (want.empty())
				continue;  // the page of the data's end that no segment of the file
				           // holds
			if (at >= relrostart && at < relroend)
				want[1] = '-';
			EXPECT_EQ(m.rights.substr(0, 3), want)
			    << "the page at offset 0x" << std::hex << at - base << " of " << real;
		}
	}
	EXPECT_TRUE(stack) << "no [stack] mapping";
	child.finish();
	expectclean(child);
}

INSTANTIATE_TEST_SUITE_P(Programs, Maps, testing::ValuesIn(clients), testname);

}  // namespace
