# SPDX-License-Identifier: MIT
# This build's record of its clients, for the host tree that tests them (-DCLIENTS_FROM): the
# clients it was configured for, where each program is, the words that run a program of this
# build here (empty when it runs as it is) and the addresses compiled in.
set(record "# Written by the configuration of ${PROJECT_BINARY_DIR}.\n")
string(APPEND record "set(BUILT_CLIENTS ${CLIENTS})\n")
foreach(program IN LISTS CLIENTS)
	string(APPEND record "set(${program}_PROGRAM \"$<TARGET_FILE:${program}>\")\n")
endforeach()
string(APPEND record "set(BUILT_EMULATOR \"${CMAKE_CROSSCOMPILING_EMULATOR}\")\n")
string(APPEND record "set(BUILT_DEFAULT_HERE ${DEFAULT_HERE})\n")
string(APPEND record "set(BUILT_DEFAULT_THERE ${DEFAULT_THERE})\n")
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/lineclients.cmake CONTENT "${record}")
