# SPDX-License-Identifier: MIT
# A Debian cross toolchain for the triplet ${triplet}, and qemu-user's ${qemuprogram} to run
# what it builds on this host, with the cross C library as its sysroot: no binfmt
# registration is needed. Included by the toolchain files of the targets.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER ${triplet}-g++ REQUIRED)
# GoogleTest's sources enable C as well.
find_program(CMAKE_C_COMPILER ${triplet}-gcc REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(qemu ${qemuprogram} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu} -L /usr/${triplet})
