# SPDX-License-Identifier: MIT
# 64-bit ARM with glibc: Debian's g++-aarch64-linux-gnu, tested under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triplet aarch64-linux-gnu)
set(qemuprogram qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debiancross.cmake)
