# SPDX-License-Identifier: MIT
# armhf (ARMv7, hard float): static-pie on musl for arm-linux-musleabihf, built with Debian's
# arm-linux-gnueabihf-g++, run under qemu-arm on a Cortex-A7, the oldest ARMv7 core it serves.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(triplet arm-linux-gnueabihf)
set(musltriplet arm-linux-musleabihf)
set(debianarch armhf)  # the architecture of its musl-dev
set(qemuprogram qemu-arm)
set(qemucpus cortex-a7)
include(${CMAKE_CURRENT_LIST_DIR}/musltarget.cmake)
