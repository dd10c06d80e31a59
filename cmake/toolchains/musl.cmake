# SPDX-License-Identifier: MIT
# musl: static-pie on musl for x86_64-linux-musl, built with Debian's x86_64-linux-gnu-g++.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triplet x86_64-linux-gnu)
set(musltriplet x86_64-linux-musl)
set(debianarch amd64)  # the architecture of its musl-dev
include(${CMAKE_CURRENT_LIST_DIR}/musltarget.cmake)
