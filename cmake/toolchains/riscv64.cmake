# SPDX-License-Identifier: MIT
# riscv64: static on glibc for riscv64-linux-gnu
# (Debian ships no static musl for it), run under qemu-riscv64.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(triplet riscv64-linux-gnu)
set(qemuprogram qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/glibctarget.cmake)
