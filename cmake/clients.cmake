# SPDX-License-Identifier: MIT
# The clients this project builds, each declared once, and the constants they share. Every
# program, page, test, install rule, archive and tool takes them from here.
#
#	lineclient(NAME DATAGRAM SIZE bytes-per-datagram)
#	lineclient(NAME STREAM SIZE line-buffer-bytes ANSWER most-bytes-per-receive)

set(CLIENT_PORT 9000)      # the peer's port
set(CLIENT_ATTEMPTS 50)    # receive attempts in one burst of a datagram client, back to back
set(CLIENT_PAUSE 80000)    # microseconds a datagram client pauses after every burst

lineclient(udpsmall DATAGRAM SIZE 100)
lineclient(udpbulk  DATAGRAM SIZE 16344)
lineclient(tcpline  STREAM   SIZE 160 ANSWER 6)
