# Installation and the Debian package. Only the three clients and their pages are installed,
# all in the component "clients", and the package holds that component alone, so that no
# helper or test that gains an install rule later can slip into it.
install(TARGETS udpsmall udpbulk tcpline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
	COMPONENT clients)

# The programs link the C library alone. The package states that dependency itself, with the
# version of the C library they were built against as the least one they accept.
execute_process(COMMAND getconf GNU_LIBC_VERSION OUTPUT_VARIABLE libcversion
	OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE libcresult)
if(libcresult EQUAL 0 AND libcversion MATCHES "^glibc ([0-9]+\\.[0-9]+)")
	set(libcdepends "libc6 (>= ${CMAKE_MATCH_1})")
else()
	set(libcdepends "libc6")
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "lineclients")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "lineclients")
set(CPACK_PACKAGE_CONTACT "lineclients maintainers <maintainers@lineclients.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interactive line clients for UDP and TCP peers on port 9000")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
	"udpsmall and udpbulk send every typed line to a peer as one UDP datagram of"
	"a fixed size (100 or 16344 bytes) and show the answer that comes back;"
	"tcpline sends every line over one TCP connection exactly as typed and shows"
	"at most 6 bytes of answer to each. All three take the peer's and the local"
	"IPv4 address as operands and print everything, failure reports included,"
	"on standard output.")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};clients;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME "lineclients")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${libcdepends}")

include(CPack)

# The package check works in a directory of its own and only reads the build tree, so it may
# run beside the other tests. It is added once the rest of the project has decided on testing,
# and not to a sanitized build, whose programs need more than the C library and are no
# release.
function(lineclients_package_test)
	if(BUILD_TESTING AND NOT SANITIZE)
		add_test(NAME package
			COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/check.sh ${PROJECT_BINARY_DIR})
		set_tests_properties(package PROPERTIES TIMEOUT 120)
	endif()
endfunction()
cmake_language(DEFER CALL lineclients_package_test)
