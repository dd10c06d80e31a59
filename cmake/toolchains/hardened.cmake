# SPDX-License-Identifier: MIT
# The hardening of every release program: a stack protector, stack clash protection
# (udpbulk's frame is 16 KiB), and a stack that is never executable (MIPS toolchains mark it
# so by default). The compiler's switches are recorded in the program, where tools/release
# reads them.
#
# No RELRO and no BIND_NOW (-z norelro, where ld would add RELRO by itself): musl's static
# start never makes the RELRO range read-only, so it would protect nothing, and on aarch64 and
# MIPS ld ends that range on a 64 KiB boundary in the file as well, some 44 KB of padding in
# every program. Nothing is bound lazily in a static program either.
string(APPEND CMAKE_CXX_FLAGS_INIT
	" -fstack-protector-strong -fstack-clash-protection -frecord-gcc-switches")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-z,norelro -Wl,-z,noexecstack")
