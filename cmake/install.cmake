# SPDX-License-Identifier: MIT
# Only the clients, their pages, the board owner's README (cmake/board.cmake) and the licence
# are installed, all in the component "clients", so that `cmake --install --component
# clients` gives what a package or archive holds.
install(TARGETS ${CLIENTS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT clients)
install(FILES ${BOARD_README} ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
	COMPONENT clients)
