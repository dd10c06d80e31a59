#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The three clients run with no operand, so that they bind to their compiled-in local address
# and talk to their compiled-in peer address. Two network namespaces of this run's own, joined
# by a veth pair, own those two addresses; an echo peer answers in the peer's namespace.
#
#	defaults.sh UDPSMALL UDPBULK TCPLINE ECHOPEER HERE THERE
#
# HERE and THERE must be the addresses the clients were built with. Exit status 77 means
# skipped: this host cannot make namespaces for us.
set -euo pipefail

skip()
{
	echo "SKIP: $*"
	exit 77
}

fail()
{
	echo "FAIL: $*"
	exit 1
}

if (($# != 6)); then
	echo "usage: $0 UDPSMALL UDPBULK TCPLINE ECHOPEER HERE THERE" >&2
	exit 2
fi
udpsmall=$1 udpbulk=$2 tcpline=$3 echopeer=$4 here=$5 there=$6
for program in "$udpsmall" "$udpbulk" "$tcpline" "$echopeer"; do
	[[ -x $program ]] || fail "no program $program"
done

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

command -v ip >/dev/null || skip "no ip command (iproute2) to make network namespaces"
((EUID == 0)) || skip "making network namespaces needs root"

tag=$(printf '%x%04x' $$ $((RANDOM)))
nshere=defaults-$tag-here
nsthere=defaults-$tag-there
vhere=dh$tag # interface names have at most 15 characters
vthere=dt$tag
made=()
scratch=$(mktemp -d)
client=
peer=

cleanup()
{
	local status=$?
	set +e
	[[ -n $client ]] && kill "$client" 2>/dev/null && wait "$client" 2>/dev/null
	[[ -n $peer ]] && kill "$peer" 2>/dev/null && wait "$peer" 2>/dev/null
	for ns in "${made[@]}"; do
		ip netns delete "$ns"
	done
	rm -rf "$scratch"
	exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for ns in "$nshere" "$nsthere"; do
	ip netns add "$ns" 2>"$scratch/ip" || skip "ip netns add failed: $(<"$scratch/ip")"
	made+=("$ns")
done
ip link add "$vhere" netns "$nshere" type veth peer name "$vthere" netns "$nsthere" \
	2>"$scratch/ip" || skip "cannot make a veth pair: $(<"$scratch/ip")"

for side in "$nshere $vhere $here $there" "$nsthere $vthere $there $here"; do
	read -r ns dev own other <<<"$side"
	ip -n "$ns" link set lo up
	ip -n "$ns" addr add "$own/$prefix" dev "$dev"
	ip -n "$ns" link set "$dev" up
	if ((prefix == 32)); then
		ip -n "$ns" route add "$other/32" dev "$dev"
	fi
done

# The echo peer, on the peer's default address and the clients' port.
mkfifo "$scratch/ready"
timeout 120 ip netns exec "$nsthere" "$echopeer" "$there" 9000 \
	>"$scratch/ready" 2>"$scratch/peer.err" &
peer=$!
exec {ready}<"$scratch/ready"
word=
IFS= read -r -t 20 -u "$ready" word || true
[[ $word == ready ]] || fail "echopeer said '$word', not ready: $(<"$scratch/peer.err")"

# received: the bytes that the peer's veth has received so far.
received()
{
	ip netns exec "$nsthere" cat "/sys/class/net/$vthere/statistics/rx_bytes"
}

# pending: whether an answer waits in the receive queue of the client's socket, the only
# socket in the local namespace connected to port 9000 (2328 in hexadecimal).
pending()
{
	ip netns exec "$nshere" cat /proc/net/udp |
		awk 'NR > 1 && $3 ~ /:2328$/ { split($5, queue, ":"); if (queue[2] !~ /^0+$/) found = 1 }
		     END { exit !found }'
}

# awaitanswer NAME LINE: waits until the echo of LINE waits at the client's socket.
awaitanswer()
{
	local deadline=$((SECONDS + 20))
	until pending; do
		((SECONDS < deadline)) || fail "$1: the echo of '$2' never reached the client"
		sleep 0.01
	done
}

# segment FD: reads the client's output up to its next prompt into $segment, the prompt not
# included; fails when the output ends first.
segment()
{
	segment=
	local c
	while IFS= read -r -N1 -t 20 -u "$1" c; do
		[[ $c == '>' ]] && return 0
		segment+=$c
	done
	return 1
}

# contents FILE: sets $out to the bytes of FILE, trailing newlines included.
contents()
{
	out=$(
		cat "$1"
		printf x
	)
	out=${out%x}
}

# finish NAME: waits for the client's exit and checks its status and its silence on stderr.
finish()
{
	local status=0
	wait "$client" || status=$?
	client=
	((status == 0)) || fail "$1 ended with status $status"
	[[ ! -s $scratch/err ]] || fail "$1 wrote to stderr: $(<"$scratch/err")"
}

# A client that cannot bind to its local default (the peer's namespace does not own it)
# reports that and nothing else, before any prompt: EADDRNOTAVAIL is 99.
for program in "$udpsmall" "$udpbulk" "$tcpline"; do
	name=${program##*/}
	client=
	timeout 20 ip netns exec "$nsthere" "$program" <<<x >"$scratch/out" 2>"$scratch/err" ||
		fail "$name without its local address: status $?"
	contents "$scratch/out"
	[[ $out == $'bind error 99\n' ]] ||
		fail "$name without its local address printed '$out', not 'bind error 99'"
	[[ ! -s $scratch/err ]] || fail "$name wrote to stderr: $(<"$scratch/err")"
done

# The datagram clients are fed one line at a time. An echo comes back either within its own
# exchange's burst, and is shown there, or later; then it is shown by the next exchange, which
# holds back its own echo in turn. Before the next line goes out, a late echo is awaited in
# the client's receive queue, so that each exchange has just one right output.
datagram()
{
	local name=$1 program=$2 size=$3 end=$4
	local lines=(alpha "" "be ta" gamma)
	local before transcript='' late='' waiting=0 line
	before=$(received)
	rm -f "$scratch/in" "$scratch/outpipe"
	mkfifo "$scratch/in" "$scratch/outpipe"
	timeout 20 ip netns exec "$nshere" "$program" \
		<"$scratch/in" >"$scratch/outpipe" 2>"$scratch/err" &
	client=$!
	exec {input}>"$scratch/in" {output}<"$scratch/outpipe"
	segment "$output" || fail "$name printed no prompt: '$segment'"
	[[ -z $segment ]] || fail "$name printed '$segment' before its first prompt"
	transcript='>'
	for line in "${lines[@]}"; do
		printf '%s\n' "$line" >&"$input"
		segment "$output" || fail "$name gave no prompt after '$line': '$transcript$segment'"
		transcript+="$segment>"
		if ((waiting)); then
			[[ $segment == "[$late"$'\n]\n' ]] ||
				fail "$name showed '$segment' where the late echo of '$late' was due: '$transcript'"
			late=$line
		elif [[ $segment == "[$line"$'\n]\n' ]]; then
			:
		elif [[ -z $segment ]]; then
			late=$line waiting=1
		else
			fail "$name showed '$segment' for '$line': '$transcript'"
		fi
		if ((waiting)); then
			awaitanswer "$name" "$late"
		fi
	done
	if [[ $end == dot ]]; then
		printf '.\n' >&"$input"
	fi
	exec {input}>&-
	if segment "$output" || [[ -n $segment ]]; then
		fail "$name went on after its last line: '$transcript$segment'"
	fi
	exec {output}<&-
	finish "$name"
	local after
	after=$(received)
	((after - before >= ${#lines[@]} * size)) ||
		fail "$name: the peer received $((after - before)) bytes for ${#lines[@]} datagrams of $size"
	printf '%s: %q\n' "$name" "$transcript"
}

datagram udpsmall "$udpsmall" 100 dot
datagram udpbulk "$udpbulk" 16344 eof

# tcpline gets all its input at once. Each receive takes 1 to 6 bytes of what has come back;
# an echo of at most 6 bytes normally comes whole, but may come in pieces, so the check is
# that the answers shown, put together, begin the stream that was sent. The last line has no
# newline and goes out as it is.
input=$'ab\n\ncde\nfghij\nxy'
exchanges=5
client=
printf '%s' "$input" | timeout 20 ip netns exec "$nshere" "$tcpline" \
	>"$scratch/out" 2>"$scratch/err" || fail "tcpline ended with status $?"
contents "$scratch/out"
[[ $out == '>'* ]] || fail "tcpline printed '$out'"
rest=${out:1}
shown=
for ((i = 0; i < exchanges; i++)); do
	[[ $rest == '['*']'* ]] || fail "tcpline printed '$out'"
	rest=${rest:1}
	piece=${rest%%]*}
	rest=${rest:${#piece}}
	[[ $rest == $']\n>'* ]] || fail "tcpline printed '$out'"
	rest=${rest:3}
	((${#piece} >= 1 && ${#piece} <= 6)) || fail "tcpline showed '$piece' at once: '$out'"
	shown+=$piece
done
[[ -z $rest ]] || fail "tcpline went on after its last line: '$out'"
[[ $input == "$shown"* ]] || fail "tcpline showed '$shown' for the stream '$input'"
[[ ! -s $scratch/err ]] || fail "tcpline wrote to stderr: $(<"$scratch/err")"
printf 'tcpline: %q\n' "$out"

kill -0 "$peer" 2>/dev/null || fail "echopeer has gone: $(<"$scratch/peer.err")"
[[ ! -s $scratch/peer.err ]] || fail "echopeer: $(<"$scratch/peer.err")"
echo "PASS: udpsmall, udpbulk and tcpline reach $there from $here/$prefix"
