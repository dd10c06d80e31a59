# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034 # the scripts that source this file read its names
# Sourced by the tools that build a tree of their own: reads the table of clients,
# cmake/clients.cmake, through cmake/clientrecord.cmake, with CMake's own lineclient(), into
# the names of its record (tools/record.sh), which the tests read too: clients,
# datagramclients, streamclients, port, attempts, pausetime, and the maps by client transport,
# size, answer and the limits (datagram, linebuffer, readlimit, piece, whole, answerlimit);
# $clientrecord holds its JSON. known NAME tells whether NAME is a client of the table.

for reader in cmake jq; do
	if ! command -v "$reader" >/dev/null 2>&1; then
		echo "tools/clients.sh: $reader reads the table of clients; install it: apt-get install $reader" >&2
		return 1
	fi
done
# shellcheck source=tools/record.sh
source "$(dirname "${BASH_SOURCE[0]}")/record.sh"
# A table that CMake refuses stops here, with CMake's message.
clientrecord=$(cmake -P "$(dirname "${BASH_SOURCE[0]}")/../cmake/clientrecord.cmake") || return 1
readrecord /dev/stdin <<<"$clientrecord" || return 1

# known NAME
known()
{
	local name
	for name in "${clients[@]}"; do
		[[ $name != "$1" ]] || return 0
	done
	return 1
}
