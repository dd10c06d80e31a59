# SPDX-License-Identifier: MIT
# A Debian cross toolchain for the triplet ${triplet}, and qemu-user's ${qemuprogram} to run
# what it builds on this host: no binfmt registration is needed. The programs are static, so
# the emulator loads no library: a foreign C library that dpkg's multiarch put on this host
# cannot be mixed with the cross one. Included by the toolchain files of the targets.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER ${triplet}-g++ REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(qemu ${qemuprogram} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu})
