# SPDX-License-Identifier: MIT
# Static programs on glibc, for a target whose static musl Debian does not ship: Debian's
# g++ for ${triplet} and its C library, and qemu-user's ${qemuprogram} to run what it builds
# here: no binfmt registration is needed. Static, the programs need no loader, and the
# emulator loads no library: a foreign C library that dpkg's multiarch put on this host
# cannot be mixed with the cross one. Included by the toolchain files of the targets.
set(CMAKE_SYSTEM_NAME Linux)
# The name of the target in the release archives' names.
set(CLIENTS_TARGET ${triplet})

find_program(CMAKE_CXX_COMPILER ${triplet}-g++ REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CXX_FLAGS_INIT -D_FORTIFY_SOURCE=2)
include(${CMAKE_CURRENT_LIST_DIR}/hardened.cmake)

find_program(qemu ${qemuprogram} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu})
