# SPDX-License-Identifier: MIT
# mips: static on glibc for mips-linux-gnu
# (Debian ships no static musl for it), run under qemu-mips.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(triplet mips-linux-gnu)
set(qemuprogram qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/glibctarget.cmake)
