# SPDX-License-Identifier: MIT
# The clients and the echo peer as another build of this tree made them, for the tests here.
foreach(program datagram/udpsmall datagram/udpbulk stream/tcpline tools/echopeer)
	get_filename_component(name ${program} NAME)
	if(NOT EXISTS ${CLIENTS_FROM}/${program})
		message(FATAL_ERROR "no ${CLIENTS_FROM}/${program}: build that tree first")
	endif()
	add_executable(${name} IMPORTED GLOBAL)
	set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${CLIENTS_FROM}/${program})
endforeach()
