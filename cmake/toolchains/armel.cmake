# SPDX-License-Identifier: MIT
# armel (ARMv5TE, soft float): static-pie on musl for arm-linux-musleabi, built with Debian's
# arm-linux-gnueabi-g++, run under qemu-arm on an ARM926; the release checks an ARM1176
# (ARMv6: Raspberry Pi Zero and 1) as well.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(triplet arm-linux-gnueabi)
set(musltriplet arm-linux-musleabi)
set(debianarch armel)  # the architecture of its musl-dev
set(qemuprogram qemu-arm)
set(qemucpus arm926 arm1176)
include(${CMAKE_CURRENT_LIST_DIR}/musltarget.cmake)
