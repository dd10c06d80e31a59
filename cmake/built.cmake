# SPDX-License-Identifier: MIT
# The record of a build of the programs, <build>/lineclients.json, as cmake/export.cmake
# writes it and a host tree that tests that build's programs (-DCLIENTS_FROM) reads it: each
# key of the record and the variable that holds it in CMake. BUILT_CLIENTS are the clients the
# build was configured for, BUILT_EMULATOR the words that run one of its programs here (none
# when it runs as it is), BUILT_QEMU and BUILT_CPUS the emulator and the processor models of
# the release's check, BUILT_PACKAGE_NOTE the JSON text of the programs' package note (empty
# where the linker makes none). The map "program" gives each client's path (<name>_PROGRAM),
# the map "errno" the number of every error name of its C library (BUILT_ERRNOS, NAME=NUMBER).
set(BUILT_STRINGS project BUILT_PROJECT version BUILT_VERSION target BUILT_TARGET
	qemu BUILT_QEMU objdump BUILT_OBJDUMP defaulthere BUILT_DEFAULT_HERE
	defaultthere BUILT_DEFAULT_THERE
	packagenote BUILT_PACKAGE_NOTE)
set(BUILT_LISTS clients BUILT_CLIENTS emulator BUILT_EMULATOR cpus BUILT_CPUS)

# readbuilt(FILE): the record FILE into the variables above.
macro(readbuilt file)
	file(READ ${file} built)
	set(keys ${BUILT_STRINGS} ${BUILT_LISTS})
	while(keys)
		list(POP_FRONT keys key variable)
		jsonvalue(${variable} "${built}" ${key})
	endwhile()
	jsonpairs(BUILT_ERRNOS "${built}" errno)
	foreach(program IN LISTS BUILT_CLIENTS)
		string(JSON ${program}_PROGRAM GET "${built}" program ${program})
	endforeach()
endmacro()
