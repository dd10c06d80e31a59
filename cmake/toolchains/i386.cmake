# SPDX-License-Identifier: MIT
# i386: static-pie on musl for i386-linux-musl, built with Debian's i686-linux-gnu-g++, run
# under qemu-i386 on a Pentium III, the oldest x86 that Debian's i386 code serves.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triplet i686-linux-gnu)
set(musltriplet i386-linux-musl)
set(debianarch i386)  # the architecture of its musl-dev
set(qemuprogram qemu-i386)
set(qemucpus pentium3)
include(${CMAKE_CURRENT_LIST_DIR}/musltarget.cmake)
