# SPDX-License-Identifier: MIT
# musl: static-pie on musl for x86_64-linux-musl, built with Debian's x86_64-linux-gnu-g++.
# The tests run its programs as they are; the release checks them under qemu-x86_64 on its
# qemu64 model as well, the baseline x86-64 processor.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triplet x86_64-linux-gnu)
set(musltriplet x86_64-linux-musl)
set(debianarch amd64)  # the architecture of its musl-dev
set(checkprogram qemu-x86_64)
set(qemucpus qemu64)
include(${CMAKE_CURRENT_LIST_DIR}/musltarget.cmake)
