# SPDX-License-Identifier: MIT
# The hardening of every release program, whatever its C library: a stack protector, stack
# clash protection (udpbulk's frame is 16 KiB), relocations read-only once bound, all bound
# at the start, and a stack that is never executable (MIPS toolchains mark it so by default).
# The compiler's switches are recorded in the program, where tools/release reads them.
string(APPEND CMAKE_CXX_FLAGS_INIT
	" -fstack-protector-strong -fstack-clash-protection -frecord-gcc-switches")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-z,relro,-z,now -Wl,-z,noexecstack")
