#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# numbers.sh README PAGE...: the numbers that the board owner's parts of README (between the
# lines "<!-- board -->" and "<!-- /board -->") and the built pages PAGE state of the clients
# are those of the table's record (tests/lib.sh): the README's table has a row for each
# client and no other, with a datagram client's datagram and answer limit, a stream client's
# answer limit, and its prose the port, the pause and a stream client's answer limit; each
# page its port, the datagram pages their table of sizes and pieces, the receive attempts and
# the pause, the stream pages their piece, longest whole line and answer limit. The README is
# written by hand, so a change of the table that is not carried into it fails here.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "${BASH_SOURCE[0]%/*}/../lib.sh"

if (($# < 1)); then
	echo "usage: $0 README [PAGE...]" >&2
	exit 2
fi
readme=$1
shift

# flat TEXT: TEXT on one line, a blank for each run of blanks and newlines.
flat()
{
	tr -s ' \n' '  ' <<<"$1"
}

# stated TEXT PATTERN NUMBER: every match of the extended regular expression PATTERN in TEXT,
# whose last group is a number, states NUMBER, and one at least does; $subject names TEXT.
stated()
{
	local rest=$1 pattern=$2 number=$3 found=0
	while [[ $rest =~ $pattern ]]; do
		found=1
		[[ ${BASH_REMATCH[-1]} == "$number" ]] ||
			fail "'${BASH_REMATCH[0]}', where the table gives $number"
		rest=${rest#*"${BASH_REMATCH[0]}"}
	done
	((found)) || fail "nothing matches '$pattern', which should give $number"
}

# The README's parts for the board, and the rows of its table of clients.
board=$(awk '/^<!-- \/board -->$/ { inside = 0 } inside { print } /^<!-- board -->$/ { inside = 1 }' "$readme")
[[ -n $board ]] || fail "$readme has no part between '<!-- board -->' and '<!-- /board -->'"
declare -A rows=()
while IFS= read -r row; do
	[[ $row =~ ^\|\ \`([[:lower:]][[:lower:][:digit:]]*)\`\ \| ]] || continue
	name=${BASH_REMATCH[1]}
	[[ -n ${transport[$name]-} ]] || fail "$readme has a row for $name, which is no client: $row"
	rows[$name]=$row
done <<<"$board"
for name in "${clients[@]}"; do
	subject="$readme, the row of $name"
	row=${rows[$name]-}
	[[ -n $row ]] || fail "no row in the table of clients"
	if [[ ${transport[$name]} == DATAGRAM ]]; then
		stated "$row" 'exactly ([0-9]+) bytes' "${datagram[$name]}"
		stated "$row" 'up to ([0-9]+) bytes' "${answerlimit[$name]}"
	else
		stated "$row" 'at most ([0-9]+) bytes' "${answerlimit[$name]}"
		# Where the prose speaks of the client's answer limit.
		sentence="\`$name\` [^.]* at most ([0-9]+) bytes"
		subject="$readme, of $name"
		[[ ! $(flat "$board") =~ $sentence ]] ||
			stated "$(flat "$board")" "$sentence" "${answerlimit[$name]}"
	fi
done
subject=$readme
text=$(flat "$board")
stated "$text" 'port ([0-9]+)' "$port"
stated "$text" 'pauses? ([0-9]+) ms' $((pausetime / 1000))
echo "ok: $readme states the numbers of the table"

# The pages as built, for every client.
for page; do
	name=${page##*/}
	name=${name%.1}
	subject=$page
	[[ -n ${transport[$name]-} ]] || fail "a page for $name, which is no client"
	text=$(flat "$(<"$page")")
	stated "$text" '[Pp]ort ([0-9]+)' "$port"
	if [[ ${transport[$name]} == DATAGRAM ]]; then
		for other in "${datagramclients[@]}"; do
			subject="$page, the row of $other"
			stated "$text" \
				"\\\\fB$other\\\\fP	([0-9]+) bytes	[0-9]+ bytes" "${datagram[$other]}"
			stated "$text" \
				"\\\\fB$other\\\\fP	[0-9]+ bytes	([0-9]+) bytes" "${piece[$other]}"
		done
		subject=$page
		stated "$text" 'burst of up to ([0-9]+)' "$attempts"
		stated "$text" 'pauses for ([0-9]+) microseconds' "$pausetime"
		stated "$text" '([0-9]+)\\~ms' $((pausetime / 1000))
	else
		stated "$text" '\.nr piece ([0-9]+)' "${piece[$name]}"
		stated "$text" '\.nr whole ([0-9]+)' "${whole[$name]}"
		stated "$text" 'at most ([0-9]+) bytes' "${answerlimit[$name]}"
	fi
	echo "ok: $page states the numbers of the table"
done
