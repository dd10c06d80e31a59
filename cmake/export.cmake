# SPDX-License-Identifier: MIT
# This build's record of its clients, for the host tree that tests them (-DCLIENTS_FROM): the
# clients it was configured for, where each program is, the words that run a program of this
# build here (empty when it runs as it is), the emulator and processor models of the release's
# check, the addresses compiled in, and the programs' package note.
set(record "# Written by the configuration of ${PROJECT_BINARY_DIR}.\n")
string(APPEND record "set(BUILT_CLIENTS ${CLIENTS})\n")
foreach(program IN LISTS CLIENTS)
	string(APPEND record "set(${program}_PROGRAM \"$<TARGET_FILE:${program}>\")\n")
endforeach()
if(NOT CLIENTS_TARGET)
	set(CLIENTS_TARGET ${CMAKE_SYSTEM_PROCESSOR}-linux)
endif()
string(APPEND record "set(BUILT_TARGET ${CLIENTS_TARGET})\n")
string(APPEND record "set(BUILT_EMULATOR \"${CMAKE_CROSSCOMPILING_EMULATOR}\")\n")
# The emulator and the processor models on which the release checks the programs.
string(APPEND record "set(BUILT_QEMU \"${CLIENTS_QEMU}\")\n")
string(APPEND record "set(BUILT_CPUS \"${CLIENTS_CPUS}\")\n")
string(APPEND record "set(BUILT_DEFAULT_HERE ${DEFAULT_HERE})\n")
string(APPEND record "set(BUILT_DEFAULT_THERE ${DEFAULT_THERE})\n")
# The JSON of the programs' package metadata note, empty where the linker makes none.
string(APPEND record "set(BUILT_PACKAGE_NOTE [=[${PACKAGE_NOTE}]=])\n")
set(BUILT_PACKAGE_NOTE "${PACKAGE_NOTE}")

# The error numbers of this build's C library, which the reports print: a test of a build for
# another machine compares them with the names, never with this host's numbers.
separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
file(WRITE ${PROJECT_BINARY_DIR}/errnos.cpp "#include <cerrno>\n")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -E -dM ${PROJECT_BINARY_DIR}/errnos.cpp
	OUTPUT_VARIABLE macros COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "#define E[A-Z0-9]+ [0-9]+" numbers "${macros}")
string(REGEX MATCHALL "#define E[A-Z0-9]+ E[A-Z0-9]+" aliases "${macros}")
set(errnos)
foreach(macro IN LISTS numbers)
	string(REGEX REPLACE "#define (E[A-Z0-9]+) ([0-9]+)" "\\1" name "${macro}")
	string(REGEX REPLACE "#define (E[A-Z0-9]+) ([0-9]+)" "\\2" errno_${name} "${macro}")
	list(APPEND errnos ${name}=${errno_${name}})
endforeach()
# EWOULDBLOCK is EAGAIN, and so on: one name for another.
foreach(macro IN LISTS aliases)
	string(REGEX REPLACE "#define (E[A-Z0-9]+) (E[A-Z0-9]+)" "\\1;\\2" pair "${macro}")
	list(GET pair 0 name)
	list(GET pair 1 other)
	if(DEFINED errno_${other})
		list(APPEND errnos ${name}=${errno_${other}})
	endif()
endforeach()
list(SORT errnos)
if(NOT errnos MATCHES "ECONNREFUSED=")
	message(FATAL_ERROR "${CMAKE_CXX_COMPILER} gave no error numbers from <cerrno>")
endif()
set(BUILT_ERRNOS ${errnos})
string(APPEND record "set(BUILT_ERRNOS ${errnos})\n")
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/lineclients.cmake CONTENT "${record}")
