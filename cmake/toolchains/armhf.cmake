# SPDX-License-Identifier: MIT
# armhf: static-pie on musl for arm-linux-musleabihf,
# built with Debian's arm-linux-gnueabihf-g++, run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(triplet arm-linux-gnueabihf)
set(musltriplet arm-linux-musleabihf)
set(debianarch armhf)  # the architecture of its musl-dev
set(qemuprogram qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/musltarget.cmake)
