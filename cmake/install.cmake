# SPDX-License-Identifier: MIT
# Only the clients and their pages are installed, all in the component "clients", so that
# `cmake --install --component clients` gives what a package or archive holds.
install(TARGETS ${CLIENTS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT clients)
