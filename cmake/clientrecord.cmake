# SPDX-License-Identifier: MIT
# Prints the table of clients, cmake/clients.cmake, as JSON (clientrecord() of
# cmake/lineclient.cmake): the table read by the same lineclient() as the build's, so that
# what configures is what the tools see, and what fails to configure fails here with the same
# message. A configure writes the same record to <build>/clients.json.
#
#	cmake -P cmake/clientrecord.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/lineclient.cmake)
clientrecord(record)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${record}" COMMAND_ERROR_IS_FATAL ANY)
