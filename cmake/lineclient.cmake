# SPDX-License-Identifier: MIT
# lineclient() records one client of the table in cmake/clients.cmake: its name goes into
# CLIENTS and DATAGRAM_CLIENTS or STREAM_CLIENTS, its transport into <name>_TRANSPORT, and
# each number of CLIENT_NUMBERS into <name>_<NUMBER>: the declared SIZE and ANSWER (which
# come in either order) and the limits that lineclient() alone derives from them. Included at
# the top of the tree, so every directory sees them, and by the script
# cmake/clientrecord.cmake, through which the tools read the same table.
#
#	DATAGRAM     bytes in every datagram; 0 for a stream client
#	LINEBUFFER   bytes of the line buffer: a datagram and its zero byte, or SIZE
#	READLIMIT    the limit one read of a line is given: it takes at most READLIMIT - 1 bytes
#	PIECE        the longest piece of a line that one read takes, READLIMIT - 1
#	WHOLE        the longest line that goes out whole with its newline, PIECE - 1
#	ANSWERLIMIT  the most bytes that one receive takes: a datagram, or ANSWER
#
# Every record of the table (clientrecord() below, the tests' clients.h) walks CLIENT_NUMBERS,
# so a new number is its name here and its rule in lineclient().
set(CLIENT_NUMBERS SIZE ANSWER DATAGRAM LINEBUFFER READLIMIT PIECE WHOLE ANSWERLIMIT)
# The constants the clients share, by their names in the records.
set(CLIENT_CONSTANTS port CLIENT_PORT attempts CLIENT_ATTEMPTS pausetime CLIENT_PAUSE)
include(${CMAKE_CURRENT_LIST_DIR}/json.cmake)
set(CLIENTS)
set(DATAGRAM_CLIENTS)
set(STREAM_CLIENTS)

function(lineclient name transport)
	cmake_parse_arguments(PARSE_ARGV 2 client "" "SIZE;ANSWER" "")
	if(client_UNPARSED_ARGUMENTS)
		list(JOIN client_UNPARSED_ARGUMENTS " " words)
		message(FATAL_ERROR "lineclient(${name}): unknown words ${words}")
	endif()
	if(client_KEYWORDS_MISSING_VALUES)
		message(FATAL_ERROR "lineclient(${name}): no number after ${client_KEYWORDS_MISSING_VALUES}")
	endif()
	if(NOT name MATCHES "^[a-z][a-z0-9]*$")
		message(FATAL_ERROR "lineclient(${name}): a name is lowercase letters and digits")
	endif()
	if(name IN_LIST CLIENTS)
		message(FATAL_ERROR "lineclient(${name}): declared twice")
	endif()
	if(NOT client_SIZE MATCHES "^[1-9][0-9]*$")
		message(FATAL_ERROR "lineclient(${name}): SIZE must be given, a number of bytes")
	endif()
	if(transport STREQUAL "DATAGRAM")
		# A datagram holds at least one byte of a line and its zero byte, and fits UDP.
		if(client_SIZE LESS 2 OR client_SIZE GREATER 65507)
			message(FATAL_ERROR "lineclient(${name}): a datagram is 2 to 65507 bytes")
		endif()
		if(DEFINED client_ANSWER)
			message(FATAL_ERROR "lineclient(${name}): a datagram client takes its answer up to SIZE")
		endif()
		set(datagram ${client_SIZE})
		math(EXPR linebuffer "${client_SIZE} + 1")
		set(readlimit ${client_SIZE})
		set(answerlimit ${client_SIZE})
		list(APPEND DATAGRAM_CLIENTS ${name})
	elseif(transport STREQUAL "STREAM")
		# The line buffer holds a line's byte, its zero byte and a full answer with its own.
		if(NOT client_ANSWER MATCHES "^[1-9][0-9]*$" OR client_SIZE LESS 3
			OR NOT client_ANSWER LESS client_SIZE)
			message(FATAL_ERROR "lineclient(${name}): a stream client needs SIZE of at least 3 and an ANSWER below it")
		endif()
		set(datagram 0)
		set(linebuffer ${client_SIZE})
		# The buffer's last byte is never written.
		math(EXPR readlimit "${client_SIZE} - 1")
		set(answerlimit ${client_ANSWER})
		list(APPEND STREAM_CLIENTS ${name})
	else()
		message(FATAL_ERROR "lineclient(${name}): the transport is DATAGRAM or STREAM, not '${transport}'")
	endif()
	math(EXPR piece "${readlimit} - 1")
	math(EXPR whole "${piece} - 1")
	set(size ${client_SIZE})
	set(answer ${client_ANSWER})
	list(APPEND CLIENTS ${name})
	set(CLIENTS ${CLIENTS} PARENT_SCOPE)
	set(DATAGRAM_CLIENTS ${DATAGRAM_CLIENTS} PARENT_SCOPE)
	set(STREAM_CLIENTS ${STREAM_CLIENTS} PARENT_SCOPE)
	set(${name}_TRANSPORT ${transport} PARENT_SCOPE)
	foreach(number IN LISTS CLIENT_NUMBERS)
		string(TOLOWER ${number} field)
		set(${name}_${number} ${${field}} PARENT_SCOPE)
	endforeach()
endfunction()

# clientrecord(VARIABLE): the table as JSON, into VARIABLE: the shared constants (port,
# attempts, pausetime), the lists clients, datagramclients and streamclients, and a map by
# client of the transport and of each number of CLIENT_NUMBERS, by its name in lowercase; a
# client without a number (the ANSWER of a datagram client) is not in its map. Every
# configure writes it to <build>/clients.json, and the tools read it through
# cmake/clientrecord.cmake.
function(clientrecord variable)
	set(record "{}")
	set(constants ${CLIENT_CONSTANTS})
	while(constants)
		list(POP_FRONT constants key constant)
		string(JSON record SET "${record}" ${key} ${${constant}})
	endwhile()
	jsonlist(record clients CLIENTS)
	jsonlist(record datagramclients DATAGRAM_CLIENTS)
	jsonlist(record streamclients STREAM_CLIENTS)
	string(JSON record SET "${record}" transport "{}")
	foreach(name IN LISTS CLIENTS)
		jsonstring(transport "${${name}_TRANSPORT}")
		string(JSON record SET "${record}" transport ${name} "${transport}")
	endforeach()
	foreach(number IN LISTS CLIENT_NUMBERS)
		string(TOLOWER ${number} field)
		string(JSON record SET "${record}" ${field} "{}")
		foreach(name IN LISTS CLIENTS)
			if(NOT "${${name}_${number}}" STREQUAL "")
				string(JSON record SET "${record}" ${field} ${name} ${${name}_${number}})
			endif()
		endforeach()
	endforeach()
	set(${variable} "${record}\n" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/clients.cmake)
if(NOT CLIENTS)
	message(FATAL_ERROR "cmake/clients.cmake declares no client")
endif()
foreach(constant CLIENT_PORT CLIENT_ATTEMPTS CLIENT_PAUSE)
	if(NOT "${${constant}}" MATCHES "^[1-9][0-9]*$")
		message(FATAL_ERROR "cmake/clients.cmake: ${constant} must be a positive number")
	endif()
endforeach()
if(CLIENT_PORT GREATER 65535)
	message(FATAL_ERROR "cmake/clients.cmake: CLIENT_PORT is above 65535")
endif()
