# SPDX-License-Identifier: MIT
# Prints the targets of the builds for other machines as JSON: each toolchain file of
# cmake/toolchains that names a triplet, read by CMake in a scope of its own, up to where the
# toolchain would look for what the build needs (cmake/toolchains/musltarget.cmake stops
# there in a script). The list "targets" names them after their files; the maps by target
# give the triplet of the cross compiler, the musl triplet, the Debian architecture of its
# musl-dev (none where musl is built from source), and the emulator.
#
#	cmake -P cmake/targets.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/json.cmake)
set(fields triplet musltriplet debianarch qemuprogram)

# describe(FILE): the fields of the toolchain file FILE, each into describe_<field>.
function(describe file)
	foreach(field IN LISTS fields)
		set(${field})
	endforeach()
	include(${file})
	foreach(field IN LISTS fields)
		set(describe_${field} "${${field}}" PARENT_SCOPE)
	endforeach()
endfunction()

set(record "{}")
foreach(field IN LISTS fields)
	string(JSON record SET "${record}" ${field} "{}")
endforeach()
set(targets)
file(GLOB toolchains ${CMAKE_CURRENT_LIST_DIR}/toolchains/*.cmake)
foreach(file IN LISTS toolchains)
	describe(${file})
	if(NOT describe_triplet)
		continue()
	endif()
	get_filename_component(target ${file} NAME_WE)
	list(APPEND targets ${target})
	foreach(field IN LISTS fields)
		if(NOT describe_${field} STREQUAL "")
			jsonstring(value "${describe_${field}}")
			string(JSON record SET "${record}" ${field} ${target} "${value}")
		endif()
	endforeach()
endforeach()
jsonlist(record targets targets)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${record}" COMMAND_ERROR_IS_FATAL ANY)
