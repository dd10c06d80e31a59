# SPDX-License-Identifier: MIT
# aarch64: static-pie on musl for aarch64-linux-musl, built with Debian's aarch64-linux-gnu-g++,
# run under qemu-aarch64 on a Cortex-A53, the core of the first 64-bit Raspberry Pi.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triplet aarch64-linux-gnu)
set(musltriplet aarch64-linux-musl)
set(debianarch arm64)  # the architecture of its musl-dev
set(qemuprogram qemu-aarch64)
set(qemucpus cortex-a53)
include(${CMAKE_CURRENT_LIST_DIR}/musltarget.cmake)
