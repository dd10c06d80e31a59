# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2034 # the scripts that source this file read its names
# Sourced by the tools that build a tree of their own: reads the table of clients,
# cmake/clients.cmake, into the names the tests' lineclients.sh uses (clients,
# datagramclients, streamclients, transport, size, answer, port, attempts, pausetime).
# known NAME tells whether NAME is a client of the table; clientpath BUILD NAME prints where a
# build puts a client.

clients=()
datagramclients=()
streamclients=()
declare -gA transport=() size=() answer=()
port="" attempts="" pausetime=""

clienttable()
{
	local table=$1 line name kind
	local s='[[:space:]]'
	local word='([[:lower:]][[:lower:][:digit:]]*)' number='([0-9]+)'
	local entry="^$s*lineclient\\($s*$word$s+(DATAGRAM|STREAM)$s+SIZE$s+$number"
	entry+="($s+ANSWER$s+$number)?$s*\\)$s*$"
	local constant="^$s*set\\($s*(CLIENT_PORT|CLIENT_ATTEMPTS|CLIENT_PAUSE)$s+$number$s*\\)$s*$"
	while IFS= read -r line || [[ -n $line ]]; do
		line=${line%%#*}
		if [[ $line =~ $entry ]]; then
			name=${BASH_REMATCH[1]} kind=${BASH_REMATCH[2]}
			clients+=("$name")
			transport[$name]=$kind
			size[$name]=${BASH_REMATCH[3]}
			if [[ $kind == DATAGRAM ]]; then
				datagramclients+=("$name")
			else
				streamclients+=("$name")
				answer[$name]=${BASH_REMATCH[5]}
			fi
		elif [[ $line =~ $constant ]]; then
			case ${BASH_REMATCH[1]} in
			CLIENT_PORT) port=${BASH_REMATCH[2]} ;;
			CLIENT_ATTEMPTS) attempts=${BASH_REMATCH[2]} ;;
			CLIENT_PAUSE) pausetime=${BASH_REMATCH[2]} ;;
			esac
		elif [[ $line =~ ^$s*(lineclient|set$s*\($s*CLIENT_) ]]; then
			echo "$table: a line the tools cannot read: $line" >&2
			return 1
		fi
	done <"$table"
	if ((${#clients[@]} == 0)) || [[ -z $port || -z $attempts || -z $pausetime ]]; then
		echo "$table: no client, or no CLIENT_PORT, CLIENT_ATTEMPTS or CLIENT_PAUSE" >&2
		return 1
	fi
}

# known NAME
known()
{
	local name
	for name in "${clients[@]}"; do
		[[ $name != "$1" ]] || return 0
	done
	return 1
}

# clientpath BUILD NAME
clientpath()
{
	case ${transport[$2]} in
	DATAGRAM) printf '%s/datagram/%s\n' "$1" "$2" ;;
	STREAM) printf '%s/stream/%s\n' "$1" "$2" ;;
	esac
}

clienttable "$(dirname "${BASH_SOURCE[0]}")/../cmake/clients.cmake"
