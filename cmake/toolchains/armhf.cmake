# SPDX-License-Identifier: MIT
# 32-bit ARM, hard float, with glibc: Debian's g++-arm-linux-gnueabihf, tested under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(triplet arm-linux-gnueabihf)
set(qemuprogram qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debiancross.cmake)
