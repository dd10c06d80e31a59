# SPDX-License-Identifier: MIT
# riscv64: static-pie on musl for riscv64-linux-musl, built with Debian's riscv64-linux-gnu-g++
# against musl built from Debian's source (Debian ships no musl-dev for it), run under
# qemu-riscv64 on its default rv64 processor.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(triplet riscv64-linux-gnu)
set(musltriplet riscv64-linux-musl)
set(qemuprogram qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/musltarget.cmake)
