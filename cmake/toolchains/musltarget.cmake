# SPDX-License-Identifier: MIT
# Static-pie programs on musl, built with Debian's g++ for ${triplet} against musl for
# ${musltriplet}: Debian's musl-dev of the architecture ${debianarch}, through dpkg's
# multiarch for a foreign one, or where that is not set, musl built from Debian's source by
# tools/musl. ${cpuflags} are the target's processor flags, for musl and the programs alike.
# The programs run here under qemu-user's ${qemuprogram} on the first processor model of
# ${qemucpus}, or its default where none is named; the release checks them on every model
# of the list, and under ${checkprogram} where the tests run them as they are. Only
# libstdc++'s header-only parts are used, so the C++ headers are g++'s own, asked of the
# compiler, in front of musl's C headers; nothing of libstdc++ is linked. Included by the
# toolchain files of the targets.
set(CMAKE_SYSTEM_NAME Linux)
# The name of the target in the release archives' names.
set(CLIENTS_TARGET ${musltriplet})
# The type of package that the programs' package note names: the release's tar archives.
set(CLIENTS_PACKAGE_TYPE tar)
# cmake/targets.cmake, a script, reads a target's description alone: what follows looks for
# the target's compiler, musl and emulator, which it tells the tools to install.
if(CMAKE_SCRIPT_MODE_FILE)
	return()
endif()

if(debianarch)
	set(musl_root /usr/lib/${musltriplet})
	set(musl_include /usr/include/${musltriplet})
	if(NOT EXISTS ${musl_root}/libc.a OR NOT EXISTS ${musl_include}/stdio.h)
		message(FATAL_ERROR "musl for ${musltriplet} is not installed: install Debian's musl-dev:${debianarch}")
	endif()
else()
	execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../../tools/musl ${musltriplet} ${triplet}
		${cpuflags} OUTPUT_VARIABLE musl_built OUTPUT_STRIP_TRAILING_WHITESPACE
		COMMAND_ERROR_IS_FATAL ANY)
	set(musl_root ${musl_built}/lib)
	set(musl_include ${musl_built}/include)
endif()

find_program(CMAKE_CXX_COMPILER NAMES ${triplet}-g++ REQUIRED)

# The directories g++ searches for <...> before its own: those holding the C++ headers.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
	OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -x c++ -E -v /dev/null
	OUTPUT_QUIET ERROR_VARIABLE search COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)End of search list.*" "\\1"
	search "${search}")
string(REGEX REPLACE "\n$" "" search "${search}")
string(REPLACE "\n" ";" search "${search}")
set(cxx_include)
foreach(dir IN LISTS search)
	string(STRIP "${dir}" dir)
	file(REAL_PATH "${dir}" dir)
	file(REAL_PATH "${gcc_include}" gcc_real)
	if(dir STREQUAL gcc_real)
		break()
	endif()
	list(APPEND cxx_include "${dir}")
endforeach()
if(NOT cxx_include)
	message(FATAL_ERROR "${CMAKE_CXX_COMPILER} names no C++ header directory before ${gcc_include}")
endif()

set(include_flags "-nostdinc")
foreach(dir IN LISTS cxx_include musl_include gcc_include)
	string(APPEND include_flags " -isystem ${dir}")
endforeach()
get_filename_component(prereq ${CMAKE_CURRENT_LIST_DIR}/../musl/glibcprereq.h ABSOLUTE)
list(JOIN cpuflags " " cpuflags_words)
set(CMAKE_CXX_FLAGS_INIT "${cpuflags_words} ${include_flags} -include ${prereq}")
# musl's start files for a static-pie program (rcrt1.o relocates it itself) and its library
# in place of glibc's, around gcc's own; -nostdlib keeps libstdc++ and glibc out, and the C
# library and libgcc are named after everything else.
foreach(part crtbeginS crtendS)
	execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${part}.o
		OUTPUT_VARIABLE ${part} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# The driver of some targets knows no -static-pie: the linker is asked for it itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT
	"-static -nostdlib -Wl,-pie,--no-dynamic-linker,-z,text -L${musl_root}")
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> \
<LINK_FLAGS> ${musl_root}/rcrt1.o ${musl_root}/crti.o ${crtbeginS} <OBJECTS> -o <TARGET> \
<LINK_LIBRARIES> -Wl,--start-group -lc -lgcc -Wl,--end-group ${crtendS} ${musl_root}/crtn.o")
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(${CMAKE_CURRENT_LIST_DIR}/hardened.cmake)

set(CMAKE_FIND_ROOT_PATH ${musl_root} ${musl_include})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# What runs the programs here, for the tests (CMAKE_CROSSCOMPILING_EMULATOR) and for the
# release's check on every processor model (CLIENTS_QEMU, CLIENTS_CPUS).
set(CLIENTS_CPUS ${qemucpus})
if(qemuprogram)
	find_program(CLIENTS_QEMU ${qemuprogram} REQUIRED)
	set(CMAKE_CROSSCOMPILING_EMULATOR ${CLIENTS_QEMU})
	if(qemucpus)
		list(GET qemucpus 0 cpu)
		list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${cpu})
	endif()
elseif(checkprogram)
	find_program(CLIENTS_QEMU ${checkprogram} REQUIRED)
endif()
