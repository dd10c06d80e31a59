# SPDX-License-Identifier: MIT
# The records of the project are JSON (cmake/lineclient.cmake's clientrecord(), the build's
# record of cmake/export.cmake): these write a string or a list into one, and read a value or
# a map back into CMake.

# jsonstring(VARIABLE TEXT): TEXT as a JSON string, quoted, into VARIABLE.
function(jsonstring variable text)
	string(REPLACE "\\" "\\\\" text "${text}")
	string(REPLACE "\"" "\\\"" text "${text}")
	string(REPLACE "\n" "\\n" text "${text}")
	string(REPLACE "\t" "\\t" text "${text}")
	set(${variable} "\"${text}\"" PARENT_SCOPE)
endfunction()

# jsonlist(JSON KEY LIST): sets KEY of the JSON object in the variable JSON to the strings of
# the CMake list in the variable LIST.
function(jsonlist json key list)
	set(array "[]")
	set(at 0)
	foreach(item IN LISTS ${list})
		jsonstring(item "${item}")
		string(JSON array SET "${array}" ${at} "${item}")
		math(EXPR at "${at} + 1")
	endforeach()
	string(JSON ${json} SET "${${json}}" ${key} "${array}")
	set(${json} "${${json}}" PARENT_SCOPE)
endfunction()

# jsonindices(VARIABLE JSON KEY): the indices of the array or object KEY of the JSON object
# JSON, from 0 to its length less one, into VARIABLE.
function(jsonindices variable json key)
	string(JSON count LENGTH "${json}" ${key})
	set(indices)
	if(count GREATER 0)
		math(EXPR last "${count} - 1")
		foreach(at RANGE ${last})
			list(APPEND indices ${at})
		endforeach()
	endif()
	set(${variable} ${indices} PARENT_SCOPE)
endfunction()

# jsonvalue(VARIABLE JSON KEY): the value of KEY in the JSON object JSON into VARIABLE, an
# array as a CMake list.
function(jsonvalue variable json key)
	string(JSON type TYPE "${json}" ${key})
	if(type STREQUAL "ARRAY")
		set(value)
		jsonindices(indices "${json}" ${key})
		foreach(at IN LISTS indices)
			string(JSON item GET "${json}" ${key} ${at})
			list(APPEND value "${item}")
		endforeach()
	else()
		string(JSON value GET "${json}" ${key})
	endif()
	set(${variable} "${value}" PARENT_SCOPE)
endfunction()

# jsonpairs(VARIABLE JSON KEY): the object KEY of the JSON object JSON as a CMake list of
# NAME=VALUE into VARIABLE.
function(jsonpairs variable json key)
	set(pairs)
	jsonindices(indices "${json}" ${key})
	foreach(at IN LISTS indices)
		string(JSON name MEMBER "${json}" ${key} ${at})
		string(JSON value GET "${json}" ${key} ${name})
		list(APPEND pairs "${name}=${value}")
	endforeach()
	set(${variable} "${pairs}" PARENT_SCOPE)
endfunction()
