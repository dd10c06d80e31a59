# SPDX-License-Identifier: MIT
# mipsel: static-pie on musl for mipsel-linux-musl,
# built with Debian's mipsel-linux-gnu-g++, run under qemu-mipsel.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(triplet mipsel-linux-gnu)
set(musltriplet mipsel-linux-musl)
set(debianarch mipsel)  # the architecture of its musl-dev
set(qemuprogram qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/musltarget.cmake)
