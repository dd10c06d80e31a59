# SPDX-License-Identifier: MIT
# armel: static-pie on musl for arm-linux-musleabi,
# built with Debian's arm-linux-gnueabi-g++, run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(triplet arm-linux-gnueabi)
set(musltriplet arm-linux-musleabi)
set(debianarch armel)  # the architecture of its musl-dev
set(qemuprogram qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/musltarget.cmake)
