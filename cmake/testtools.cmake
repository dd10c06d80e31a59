# SPDX-License-Identifier: MIT
# GoogleTest and the fault launcher for the tests, and how test scripts start the target
# programs: start_<program> is the command, startpath the directories for PATH, starttree a
# tree laid out as the build's, with the programs where the build has them. Built for another
# machine, the tests run there (under the emulator here) and need GoogleTest compiled for it,
# from Debian's sources; the launcher runs here, before the emulator, and is built for this
# host.
if(CMAKE_CROSSCOMPILING)
	set(gtestsource /usr/src/googletest/googletest)
	if(NOT EXISTS ${gtestsource}/CMakeLists.txt)
		message(FATAL_ERROR "no GoogleTest sources in ${gtestsource}: install Debian's googletest")
	endif()
	set(INSTALL_GTEST OFF)
	add_subdirectory(${gtestsource} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

	include(ExternalProject)
	get_target_property(strictflags strict INTERFACE_COMPILE_OPTIONS)
	string(JOIN " " strictflags ${strictflags})
	set(hostlaunch ${CMAKE_BINARY_DIR}/hostlaunch)
	ExternalProject_Add(hostlaunch
		SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/host
		BINARY_DIR ${hostlaunch}
		CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release "-DSTRICT_FLAGS=${strictflags}"
		BUILD_ALWAYS ON
		INSTALL_COMMAND ""
		BUILD_BYPRODUCTS ${hostlaunch}/launch)
	add_executable(launch IMPORTED)
	set_target_properties(launch PROPERTIES IMPORTED_LOCATION ${hostlaunch}/launch)
	add_dependencies(launch hostlaunch)

	# The harness starts every target program behind these words; the test scripts start
	# them through starters that do the same.
	string(JOIN " " emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
	add_compile_definitions(TARGET_EMULATOR="${emulator}")
	set(starttree ${CMAKE_BINARY_DIR}/started)
	foreach(program datagram/udpsmall datagram/udpbulk stream/tcpline tools/echopeer)
		get_filename_component(name ${program} NAME)
		file(GENERATE OUTPUT ${starttree}/${program}
			CONTENT "#!/bin/sh\nexec ${emulator} $<TARGET_FILE:${name}> \"$@\"\n"
			FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
				WORLD_READ WORLD_EXECUTE)
		set(start_${name} ${starttree}/${program})
	endforeach()
	set(startpath ${starttree}/datagram:${starttree}/stream:${starttree}/tools)
else()
	find_package(GTest REQUIRED)
	add_executable(launch ${CMAKE_CURRENT_LIST_DIR}/../tests/launch.cpp)
	target_link_libraries(launch PRIVATE strict)
	foreach(program udpsmall udpbulk tcpline echopeer)
		set(start_${program} $<TARGET_FILE:${program}>)
	endforeach()
	set(startpath "$<TARGET_FILE_DIR:udpsmall>:$<TARGET_FILE_DIR:tcpline>:$<TARGET_FILE_DIR:echopeer>")
	if(CLIENTS_FROM)
		set(starttree ${CLIENTS_FROM})
	else()
		set(starttree ${PROJECT_BINARY_DIR})
	endif()
endif()
