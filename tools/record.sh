# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the scripts that read the project's records, the JSON files that the table of
# clients (cmake/clientrecord.cmake, <build>/clients.json), each build (<build>/lineclients.json),
# the tests (<build>/tests/lineclients.json) and the targets (cmake/targets.cmake) make. A
# record's top-level key is the name of a variable: a string or number sets a plain variable,
# an array an indexed array, an object an associative array.
#
#	readrecord FILE...       sets every key of each FILE; a later FILE's key replaces an
#	                         earlier one's
#	readkeys FILE KEY...     sets the keys KEY of FILE alone

# The names of the table's record, which most readers read, as shellcheck sees them: the
# lists of clients, the shared constants, and the maps by client of the transport, the sizes
# and the limits of cmake/lineclient.cmake.
# shellcheck disable=SC2034
clients=() datagramclients=() streamclients=() port='' attempts='' pausetime=''
# shellcheck disable=SC2034
declare -gA transport=() size=() answer=() datagram=() linebuffer=() readlimit=() piece=()
# shellcheck disable=SC2034
declare -gA whole=() answerlimit=()

# recordcode FILE [KEY...]: prints the bash that sets the keys KEY of FILE, or all of them.
recordcode()
{
	local file=$1
	shift
	jq -r '
		def word: if type == "string" then . else tojson end | @sh;
		to_entries[]
		| select($ARGS.positional == [] or (.key | IN($ARGS.positional[])))
		| if (.key | test("^[a-z][a-z0-9]*$") | not) then
			error("\(.key) is not a name of a variable")
		  else . end
		| "unset -v \(.key); " + (
			if (.value | type) == "array" then
				"declare -ga \(.key)=(\(.value | map(word) | join(" ")))"
			elif (.value | type) == "object" then
				"declare -gA \(.key)=(\(.value | to_entries
					| map("[\(.key | @sh)]=\(.value | word)") | join(" ")))"
			else
				"declare -g \(.key)=\(.value | word)"
			end)' "$file" --args "$@" || {
		echo "$file is no record of this project" >&2
		return 1
	}
}

# readrecord FILE...
readrecord()
{
	local recordfile recordtext
	for recordfile; do
		recordtext=$(recordcode "$recordfile") || return 1
		eval "$recordtext"
	done
}

# readkeys FILE KEY...
readkeys()
{
	local recordtext
	recordtext=$(recordcode "$@") || return 1
	eval "$recordtext"
}
