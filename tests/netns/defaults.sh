#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The client CLIENT run with no operand, so that it binds to its compiled-in local address and
# talks to its compiled-in peer address. Two network namespaces of this run's own, joined by
# a veth pair, own those two addresses; an echo peer answers in the peer's namespace.
#
#	defaults.sh CLIENT
#
# The client and the addresses it was built with come from $LINECLIENTS (tests/lib.sh). Exit
# status 77 means skipped: this host cannot make namespaces for us.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "${BASH_SOURCE[0]%/*}/../lib.sh"

(($# == 1)) || fail "takes one client, not the $# words '$*'"
name=$1
[[ -n ${transport[$name]-} ]] || fail "no client '$name' in $LINECLIENTS"
here=$defaulthere there=$defaultthere

# number A: sets $number to the dotted address A as one 32-bit integer.
number()
{
	[[ $1 =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]] ||
		fail "not a dotted IPv4 address: '$1'"
	local i byte
	number=0
	for i in 1 2 3 4; do
		byte=$((10#${BASH_REMATCH[i]}))
		((byte <= 255)) || fail "not a dotted IPv4 address: '$1'"
		number=$((number << 8 | byte))
	done
}

# The smallest subnet from /30 to /24 in which both addresses are hosts; the two addresses
# may also have been configured far apart, and then each side gets a host route to the other.
number "$here"
h=$number
number "$there"
t=$number
((h != t)) || fail "the local and the peer address are both $here"
prefix=32
for p in 30 29 28 27 26 25 24; do
	mask=$(((0xffffffff << (32 - p)) & 0xffffffff))
	low=$((h & mask))
	high=$((low | (~mask & 0xffffffff)))
	if (((t & mask) == low && h != low && h != high && t != low && t != high)); then
		prefix=$p
		break
	fi
done

neednetns
tag=$(printf '%x%04x' $$ $((RANDOM)))
nshere=defaults-$tag-here
nsthere=defaults-$tag-there
vhere=dh$tag # interface names have at most 15 characters
vthere=dt$tag
namespace "$nshere"
namespace "$nsthere"
ip link add "$vhere" netns "$nshere" type veth peer name "$vthere" netns "$nsthere" \
	2>"$scratch/ip" || skip "cannot make a veth pair: $(<"$scratch/ip")"
for side in "$nshere $vhere $here $there" "$nsthere $vthere $there $here"; do
	read -r ns dev own other <<<"$side"
	ip -n "$ns" addr add "$own/$prefix" dev "$dev"
	ip -n "$ns" link set "$dev" up
	if ((prefix == 32)); then
		ip -n "$ns" route add "$other/32" dev "$dev"
	fi
done

# The echo peer, on the peer's default address and the clients' port.
netns=$nsthere startecho "$there" "$port"
echo=$peer

# received: the bytes that the peer's veth has received so far.
received()
{
	ip netns exec "$nsthere" cat "/sys/class/net/$vthere/statistics/rx_bytes"
}

# A client that cannot bind to its local default (the peer's namespace does not own it)
# reports that and nothing else, before any prompt: EADDRNOTAVAIL.
code EADDRNOTAVAIL
subject=$name
netns=$nsthere client "$name" <<<x >"$scratch/out" 2>"$scratch/err" ||
	fail "without its local address: status $?"
contents "$scratch/out"
[[ $out == "bind error $code"$'\n' ]] ||
	fail "without its local address printed '$out', not 'bind error $code' (EADDRNOTAVAIL)"
[[ ! -s $scratch/err ]] || fail "wrote to stderr: $(<"$scratch/err")"

# datagram NAME END: the datagram client fed one line at a time, its answers held to the
# model of tests/lib.sh. Before the next line goes out, an answer still due is awaited at the
# client's socket, so that each exchange has just one right output. END is dot (the input
# ends with a line '.') or eof.
datagram()
{
	local name=$1 end=$2
	local lines=(alpha "" "be ta" gamma) line due before after
	subject="$name ($end)"
	before=$(received)
	netns=$nshere converse "$name"
	segment || fail "printed no prompt: '$segment'"
	[[ -z $segment ]] || fail "printed '$segment' before its first prompt"
	transcript='>'
	for line in "${lines[@]}"; do
		due=
		((arrived == 0)) || due=" where the answer to '${unanswered[0]}' was due"
		say "$line" || fail "gave no prompt after '$line': '$transcript'"
		fits "$line" || fail "showed '$segment' for '$line'$due: '$transcript'"
		((${#unanswered[@]} == 0)) || netns=$nshere awaitlate
	done
	if [[ $end == dot ]]; then
		printf '.\n' >&"$input"
	fi
	hangup
	after=$(received)
	((after - before >= ${#lines[@]} * datagram[$name])) ||
		fail "the peer received $((after - before)) bytes for ${#lines[@]} datagrams of ${datagram[$name]}"
	printf '%s: %q\n' "$subject" "$transcript"
}

# stream NAME: the stream client gets all its input at once. Each receive takes 1 to ANSWER
# bytes of what has come back; an answer no longer than that normally comes whole, but may
# come in pieces, so the check is that the answers shown, put together, begin the stream that
# was sent. A line goes out in pieces of at most piece[NAME] bytes, each its own exchange; the
# last line has no newline and goes out as it is.
stream()
{
	local name=$1 input=$'ab\n\ncde\nfghij\nxy'
	local limit=${piece[$name]} exchanges=0 line rest piece shown='' i
	subject=$name
	while IFS= read -r line; do
		exchanges=$((exchanges + (${#line} + 1 + limit - 1) / limit))
	done <<<"${input%$'\n'*}"
	line=${input##*$'\n'}
	exchanges=$((exchanges + (${#line} + limit - 1) / limit))
	printf '%s' "$input" | netns=$nshere client "$name" >"$scratch/out" 2>"$scratch/err" ||
		fail "ended with status $?"
	contents "$scratch/out"
	[[ $out == '>'* ]] || fail "printed '$out'"
	rest=${out:1}
	for ((i = 0; i < exchanges; i++)); do
		[[ $rest == '['*']'* ]] || fail "printed '$out'"
		rest=${rest:1}
		piece=${rest%%]*}
		rest=${rest:${#piece}}
		[[ $rest == $']\n>'* ]] || fail "printed '$out'"
		rest=${rest:3}
		((${#piece} >= 1 && ${#piece} <= answer[$name])) ||
			fail "showed '$piece' at once: '$out'"
		shown+=$piece
	done
	[[ -z $rest ]] || fail "went on after its last line: '$out'"
	[[ $input == "$shown"* ]] || fail "showed '$shown' for the stream '$input'"
	[[ ! -s $scratch/err ]] || fail "wrote to stderr: $(<"$scratch/err")"
	printf '%s: %q\n' "$name" "$out"
}

if [[ ${transport[$name]} == DATAGRAM ]]; then
	datagram "$name" dot
	datagram "$name" eof
else
	stream "$name"
fi

subject=echopeer
kill -0 "$echo" 2>/dev/null || fail "has gone: $(<"$scratch/echopeer.err")"
[[ ! -s $scratch/echopeer.err ]] || fail "$(<"$scratch/echopeer.err")"
subject=
echo "PASS: $name reaches $there from $here/$prefix"
