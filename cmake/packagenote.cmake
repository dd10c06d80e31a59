# SPDX-License-Identifier: MIT
# The package metadata note of every program (.note.package, FDO_PACKAGING_METADATA): one JSON
# object naming the type of package, the project, its version and the target's architecture,
# which `readelf -n` and systemd-coredump show, and which `strings` finds on a board. GNU ld
# makes it with --package-metadata from 2.39 on; an older linker makes none. Gives the product
# target the option, and PACKAGE_NOTE the JSON, or nothing where the linker makes none.
#
# The type is the namespace of the name and the version. The Debian package sets "deb"
# (debian/rules), whose tools know the name and version as a package's. The release archives
# are the project's own tar files, whose version is that of the archive: their toolchain files
# set "tar" (CLIENTS_PACKAGE_TYPE). Any other build comes from a source tree and no package:
# "source", which says that the version is that of the tree. A build for a distribution's
# package names its own type here.
include(CheckLinkerFlag)

if(NOT CLIENTS_PACKAGE_TYPE)
	set(CLIENTS_PACKAGE_TYPE source)
endif()
set(PACKAGE_NOTE_TYPE ${CLIENTS_PACKAGE_TYPE} CACHE STRING
	"The type of package that the programs' package metadata note names (deb, tar, source, ...)")
if(NOT PACKAGE_NOTE_TYPE MATCHES "^[a-z0-9][a-z0-9.+-]*$")
	message(FATAL_ERROR "PACKAGE_NOTE_TYPE is '${PACKAGE_NOTE_TYPE}': a type is lowercase letters, digits and . + -")
endif()

# The architecture by its Debian name (amd64, arm64, armhf, mips, ...): that of the triplet the
# compiler builds for, which is the target's in a cross build, the Debian package's included,
# as dpkg-architecture names it; -f keeps a DEB_HOST_ARCH of the environment, which it prefers,
# from naming another. Without dpkg, the target's processor as CMake names it.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
	OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
find_program(DPKG_ARCHITECTURE dpkg-architecture)
set(architecture)
if(DPKG_ARCHITECTURE)
	execute_process(COMMAND ${DPKG_ARCHITECTURE} -f -t ${machine} -qDEB_HOST_ARCH
		OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT architecture)
	string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" architecture)
endif()
if(NOT architecture MATCHES "^[a-z0-9][a-z0-9_-]*$")
	message(FATAL_ERROR "No architecture for the package note from ${machine}: '${architecture}'")
endif()

# No space in the JSON: SHELL: splits at spaces. -Xlinker, not -Wl, which splits at commas.
set(PACKAGE_NOTE "{\"type\":\"${PACKAGE_NOTE_TYPE}\",\"name\":\"${PROJECT_NAME}\",\"version\":\"${PROJECT_VERSION}\",\"architecture\":\"${architecture}\"}")
set(note_option "SHELL:-Xlinker '--package-metadata=${PACKAGE_NOTE}'")
# The linker is asked about the option alone: a note mangled on its way fails the link or the
# test that reads it back (package_note), where it would make this check fail quietly.
check_linker_flag(CXX "LINKER:--package-metadata={}" LINKER_PACKAGE_METADATA)
if(LINKER_PACKAGE_METADATA)
	target_link_options(product INTERFACE "${note_option}")
else()
	message(STATUS "The linker has no --package-metadata (GNU ld 2.39 on): the programs carry no package metadata note")
	set(PACKAGE_NOTE)
endif()
