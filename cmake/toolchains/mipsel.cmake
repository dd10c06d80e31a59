# SPDX-License-Identifier: MIT
# mipsel: static-pie on musl for mipsel-linux-musl, little-endian, for MIPS32 release 1 (the
# 4Kc and every later core), built with Debian's mipsel-linux-gnu-g++ against musl built from
# Debian's source (Debian's musl-dev:mipsel is built for release 2), run under qemu-mipsel on
# a 24Kc, which has no FPU, like the 24KEc of MT7628 and the 1004Kc of MT7621 routers.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(triplet mipsel-linux-gnu)
set(musltriplet mipsel-linux-musl)
set(cpuflags -march=mips32)
set(qemuprogram qemu-mipsel)
set(qemucpus 24Kc 4Kc)
include(${CMAKE_CURRENT_LIST_DIR}/musltarget.cmake)
