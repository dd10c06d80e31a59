# SPDX-License-Identifier: MIT
# mips: static-pie on musl for mips-linux-musl, big-endian, for MIPS32 release 1 (the 4Kc
# and every later core), built with Debian's mips-linux-gnu-g++ against musl built from
# Debian's source (Debian ships no musl-dev for it), run under qemu-mips on a 24Kc: the
# core of ath79 routers, which has no FPU.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(triplet mips-linux-gnu)
set(musltriplet mips-linux-musl)
set(cpuflags -march=mips32)
set(qemuprogram qemu-mips)
set(qemucpus 24Kc 4Kc)
include(${CMAKE_CURRENT_LIST_DIR}/musltarget.cmake)
