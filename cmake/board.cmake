# SPDX-License-Identifier: MIT
# The README of a board's owner, which every release archive carries at its top and an install
# puts with the licence among the documents: the parts of README.md between the lines
# "<!-- board -->" and "<!-- /board -->", under a title that names this build's target, and
# then the numbers that this build's C library (BUILT_ERRNOS, cmake/export.cmake) gives each
# code of the pages' table of error numbers, man/shared/errors.in, with its usual cause there.
set(readme ${PROJECT_SOURCE_DIR}/README.md)
set(errortable ${PROJECT_SOURCE_DIR}/man/shared/errors.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme} ${errortable})

set(board "# ${PROJECT_NAME} ${PROJECT_VERSION} for ${CLIENTS_TARGET}\n")
file(READ ${readme} text)
# Each mark is a line of its own.
set(begin "\n<!-- board -->\n")
set(end "\n<!-- /board -->\n")
string(LENGTH "${begin}" beginlength)
string(LENGTH "${end}" endlength)
set(parts 0)
while(TRUE)
	string(FIND "${text}" "${begin}" at)
	if(at EQUAL -1)
		break()
	endif()
	math(EXPR at "${at} + ${beginlength}")
	string(SUBSTRING "${text}" ${at} -1 text)
	string(FIND "${text}" "${end}" stop)
	if(stop EQUAL -1)
		message(FATAL_ERROR "${readme}: a part for the board's README has no end, a line '<!-- /board -->'")
	endif()
	string(SUBSTRING "${text}" 0 ${stop} part)
	string(APPEND board "\n${part}\n")
	math(EXPR stop "${stop} + ${endlength} - 1")
	string(SUBSTRING "${text}" ${stop} -1 text)
	math(EXPR parts "${parts} + 1")
endwhile()
if(parts EQUAL 0)
	message(FATAL_ERROR "${readme} marks no part for the board's README with a line '<!-- board -->'")
endif()

# The rows of the pages' table: a name, the two numbers the page gives, and the cause between
# T{ and T}, in roff, whose font changes become code spans here.
foreach(entry IN LISTS BUILT_ERRNOS)
	string(REGEX MATCH "^(E[A-Z0-9]+)=([0-9]+)$" entry "${entry}")
	set(built_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
file(READ ${errortable} rows)
string(CONFIGURE "${rows}" rows @ONLY)
# A semicolon of a cause would part a CMake list: a unit separator stands in for it.
string(ASCII 31 semicolon)
string(REPLACE ";" "${semicolon}" rows "${rows}")
string(REGEX MATCHALL "\nE[A-Z0-9]+\t[0-9]+\t[0-9]+\tT{\n[^{}]*\nT}" rows "${rows}")
if(NOT rows)
	message(FATAL_ERROR "${errortable} has no row NAME<tab>NUMBER<tab>NUMBER<tab>T{ cause T}")
endif()
string(APPEND board "
## Error numbers on ${CLIENTS_TARGET}

The number that a report of these programs gives for each usual code, and its usual cause:

| code | number | usual cause |
| --- | --- | --- |
")
foreach(row IN LISTS rows)
	string(REGEX MATCH "^\n(E[A-Z0-9]+)\t[0-9]+\t[0-9]+\tT{\n(.*)\nT}$" row "${row}")
	set(name ${CMAKE_MATCH_1})
	set(cause ${CMAKE_MATCH_2})
	if(NOT DEFINED built_${name})
		message(FATAL_ERROR "${errortable} names ${name}, which the C library of ${CLIENTS_TARGET} does not define")
	endif()
	foreach(font "\\fB" "\\fI" "\\fP")
		string(REPLACE "${font}" "`" cause "${cause}")
	endforeach()
	string(REPLACE "\\-" "-" cause "${cause}")
	string(REPLACE "${semicolon}" ";" cause "${cause}")
	string(REPLACE "\n" " " cause "${cause}")
	if(cause MATCHES "\\\\")
		message(FATAL_ERROR "${errortable}: the cause of ${name} holds roff that the README cannot show: ${cause}")
	endif()
	string(APPEND board "| ${name} | ${built_${name}} | ${cause} |\n")
endforeach()

# Written only when it changes, so that a configure run again rebuilds nothing.
set(BOARD_README ${PROJECT_BINARY_DIR}/board/README.md)
file(WRITE ${PROJECT_BINARY_DIR}/board/README.md.new "${board}")
configure_file(${PROJECT_BINARY_DIR}/board/README.md.new ${BOARD_README} COPYONLY)
