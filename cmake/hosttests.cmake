# SPDX-License-Identifier: MIT
# The tests of a build for which GoogleTest cannot be linked (static musl: there is no C++
# library built on musl) but whose programs run on this host. The tree is configured once
# more for the host, with its tests, and they drive this build's programs; ctest here runs
# them.
include(ExternalProject)
set(hosttests ${CMAKE_BINARY_DIR}/hosttests)
ExternalProject_Add(hosttests
	SOURCE_DIR ${PROJECT_SOURCE_DIR}
	BINARY_DIR ${hosttests}
	CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DBUILD_TESTING=ON
		-DCLIENTS_FROM=${CMAKE_BINARY_DIR}
		-DDEFAULT_HERE=${DEFAULT_HERE} -DDEFAULT_THERE=${DEFAULT_THERE}
	BUILD_ALWAYS ON
	INSTALL_COMMAND ""
	DEPENDS udpsmall udpbulk tcpline echopeer)
file(WRITE ${CMAKE_BINARY_DIR}/hosttests.cmake "subdirs(\"${hosttests}\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/hosttests.cmake)
