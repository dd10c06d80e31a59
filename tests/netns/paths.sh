#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A client over a wire whose round trip outlasts an exchange of a datagram client several
# times over. The client's network namespace and the peer's each hold a vde switch, joined to
# the namespace by a tap device, and a wirefilter between the two switches holds every frame
# for $delay ms in each direction; it copies, drops and reorders none. CASE is one of those
# below: late, refusedlast or refusednext for a datagram client, waits for a stream client.
#
#	paths.sh CASE CLIENT
#
# The client is one of $LINECLIENTS (tests/lib.sh). Exit status 77 means skipped: this host
# cannot make namespaces for us, has no vde2, or a vde process cannot start.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "${BASH_SOURCE[0]%/*}/../lib.sh"

(($# == 2)) || fail "takes a case and a client, not the $# words '$*'"
command -v vde_switch >/dev/null || skip "no vde_switch (vde2) to make the wire's switches"
command -v wirefilter >/dev/null || skip "no wirefilter (vde2) to delay the wire"
neednetns

# Milliseconds each way: three pauses, so that a round trip lasts six of them, and the second
# exchange of a line typed as soon as the client prompts has a loaded machine's slack of five
# pauses to end before the first line's answer can be back.
delay=$((pausetime * 3 / 1000))
((delay >= 100)) || delay=100
# The least round trip, in microseconds: wirefilter counts time in whole milliseconds, so a
# frame may leave it up to one millisecond short of the delay.
rtt=$((2 * (delay - 1) * 1000))

tag=$(printf '%x%04x' $$ $((RANDOM)))
vdes=0 # the vde processes started so far

# A vde process reads commands from its standard input and ends at its end: each gets this
# fifo, opened for reading and writing, so that it holds a writer itself and never sees one.
mkfifo "$scratch/console"

# vde WHAT READY COMMAND...: starts the vde process COMMAND in the background, inside $netns
# when that is set, with its output in $log, and waits until the command READY succeeds; skips
# the test when the process ends before, as it does where it cannot run (no /dev/net/tun, say).
# WHAT names it in reports.
vde()
{
	local what=$1 ready=$2 within pid status deadline=$((SECONDS + patience))
	shift 2
	vdes=$((vdes + 1)) log=$scratch/vde$vdes.out
	: >"$log"
	within
	"${within[@]}" "$@" <>"$scratch/console" >"$log" 2>&1 &
	pid=$!
	children+=("$pid")
	until "$ready"; do
		if ! kill -0 "$pid" 2>/dev/null; then
			status=0
			wait "$pid" || status=$?
			forget "$pid"
			skip "$what cannot start ($*: status $status): $(<"$log")"
		fi
		((SECONDS < deadline)) || fail "$what was not ready within $patience s: $(<"$log")"
		sleep 0.01
	done
}

# hastap: whether the tap device $tap is in the namespace $netns; a switch makes it once its
# socket listens.
hastap()
{
	ip -n "$netns" link show "$tap" >/dev/null 2>&1
}

# plugged: whether the wirefilter says that it starts, which it does once it is plugged into
# both switches.
plugged()
{
	[[ $(<"$log") == *starting* ]]
}

# end NS TAP ADDRESS: a vde switch in the namespace NS, joined to it by the tap device TAP, up
# with ADDRESS in a /24; the switch's sockets are in $scratch/TAP.
end()
{
	local netns=$1 tap=$2
	vde "the vde switch of $1" hastap vde_switch -sock "$scratch/$tap" -tap "$tap"
	ip -n "$1" addr add "$3/24" dev "$tap"
	ip -n "$1" link set "$tap" up
}

# address NS DEV: sets $address to the hardware address of the device DEV in the namespace NS.
address()
{
	address=$(ip netns exec "$1" cat "/sys/class/net/$2/address")
}

# wire: the run's namespaces and the delaying wire between them. The client's end is the tap
# device $vclient in $nsclient, at $here; the peer's is $vpeer in $nspeer, at $there. Each end
# knows the other's hardware address, so that no ARP exchange holds a first datagram back.
wire()
{
	nsclient=paths-$tag-client nspeer=paths-$tag-peer
	vclient=pc$tag vpeer=pp$tag here=10.9.1.1 there=10.9.1.2
	namespace "$nsclient"
	namespace "$nspeer"
	# The vde processes pass frames over Unix datagram sockets, whose queue holds 10 by
	# default (net.unix.max_dgram_qlen, per namespace): a datagram of udpbulk is 12 frames
	# on this wire, and a reader that is a little late would lose some of them.
	ip netns exec "$nsclient" sysctl -qw net.unix.max_dgram_qlen=1024
	ip netns exec "$nspeer" sysctl -qw net.unix.max_dgram_qlen=1024
	end "$nsclient" "$vclient" "$here"
	end "$nspeer" "$vpeer" "$there"
	netns=$nsclient vde "the wirefilter" plugged wirefilter -v "$scratch/$vclient:$scratch/$vpeer" \
		-d "$delay"
	address "$nspeer" "$vpeer"
	ip -n "$nsclient" neigh add "$there" lladdr "$address" dev "$vclient" nud permanent
	address "$nsclient" "$vclient"
	ip -n "$nspeer" neigh add "$here" lladdr "$address" dev "$vpeer" nud permanent
}

# counter NS GROUP NAME: sets $counter to the kernel's counter NAME of the group GROUP (Udp,
# Icmp) in the namespace NS.
counter()
{
	counter=$(ip netns exec "$1" cat /proc/net/snmp |
		awk -v group="$2:" -v name="$3" '$1 != group { next }
			!seen++ { for (i = 2; i <= NF; i++) if ($i == name) at = i; next }
			at { print $at }')
	[[ $counter =~ ^[0-9]+$ ]] || fail "no counter $2 $3 in /proc/net/snmp of $1"
}

# refusal: waits until the client's namespace has taken an ICMP destination unreachable.
refusal()
{
	local deadline=$((SECONDS + patience))
	while :; do
		counter "$nsclient" Icmp InDestUnreachs
		((counter == 0)) || return 0
		((SECONDS < deadline)) ||
			fail "no refusal reached the client within $patience s: '$transcript'"
		sleep 0.01
	done
}

# seconds MICROSECONDS: sets $seconds to MICROSECONDS as seconds with three decimals.
seconds()
{
	printf -v seconds '%d.%03d' $(($1 / 1000000)) $(($1 / 1000 % 1000))
}

# opened: the client's first prompt, with nothing before it.
opened()
{
	segment || fail "printed no prompt: '$segment'"
	[[ -z $segment ]] || fail "printed '$segment' before its first prompt"
	transcript='>'
}

# late NAME: the datagram client NAME against the echo peer, fed its lines one after another,
# each as soon as the client prompts, then lines 'again', each once the oldest answer due
# waits at the client's socket, until every line's answer has been shown. The answers must fit
# the model of tests/lib.sh, each come at least two exchanges after its own and at least a
# round trip after its line was typed, and the peer must take every datagram exactly once.
late()
{
	local name=$1 lines=(alpha "" "be ta") typed=() behinds=() took=() line shown=0 sent=0
	local before sends i seconds
	subject="late ($name)"
	wire
	netns=$nspeer startecho "$there" "$port"
	counter "$nspeer" Udp InDatagrams
	before=$counter
	counter "$nsclient" Udp OutDatagrams
	sends=$counter
	netns=$nsclient converse "$name" "$there"
	opened
	while ((shown < ${#lines[@]})); do
		if ((sent < ${#lines[@]})); then
			line=${lines[sent]}
			now
			typed[sent]=$now
		else
			netns=$nsclient awaitlate
			line=again
		fi
		say "$line" || fail "gave no prompt after '$line': '$transcript'"
		sent=$((sent + 1))
		fits "$line" || fail "showed '$segment' for '$line': '$transcript'"
		[[ -n $segment ]] || continue
		now
		behind
		behinds[shown]=$behind took[shown]=$((now - typed[shown]))
		shown=$((shown + 1))
	done
	hangup
	# The client's namespace sends nothing but the client's datagrams.
	counter "$nsclient" Udp OutDatagrams
	((counter - sends == sent)) ||
		fail "sent $((counter - sends)) datagrams for $sent lines: '$transcript'"

	# The last datagrams may still be on the wire. One more behind them from the client's
	# namespace, answered once the peer has taken it, shows that the peer has taken all
	# those before it too: the wire keeps their order, and so does the peer's socket. Its
	# socket may get the port that the client had, and with it the answers to the client's
	# last lines, which are on their way back: each read takes one datagram, and only the
	# one that begins with the l of 'last', which no line here begins with, is its answer.
	# shellcheck disable=SC2016 # the inner shell expands them
	ip netns exec "$nsclient" timeout "$patience" bash -c \
		'exec 3<>"/dev/udp/$0/$1" && printf last >&3 &&
			until IFS= read -r -N1 -u 3 c && [[ $c == l ]]; do :; done' \
		"$there" "$port" || fail "the peer did not answer a datagram sent after the client's"
	counter "$nspeer" Udp InDatagrams
	((counter - before - 1 == sent)) ||
		fail "the peer took $((counter - before - 1)) datagrams for $sent lines: '$transcript'"

	for ((i = 0; i < ${#lines[@]}; i++)); do
		seconds "${took[i]}"
		((behinds[i] >= 2)) ||
			fail "showed the answer to '${lines[i]}' ${behinds[i]} exchanges late, after" \
				"$seconds s, not at least 2: '$transcript'"
		((took[i] >= rtt)) ||
			fail "showed the answer to '${lines[i]}' $seconds s after it was typed, sooner" \
				"than a round trip: '$transcript'"
		printf '%-8s %-12s %q: %d exchanges and %s s late\n' late "$name" "${lines[i]}" \
			"${behinds[i]}" "$seconds"
	done
	printf '%-8s %-12s %d datagrams taken once each, %q\n' late "$name" "$sent" "$transcript"
}

# refused COUNT NAME: the datagram client NAME against the peer's closed port, fed COUNT lines
# (1 or 2). The refusal, an ICMP port unreachable, comes a round trip after the first line's
# datagram, long after the burst of its exchange, which so shows nothing. With one line the
# input ends there and the client with it, normally and with no report: the refusal of a
# script's last line is never told. With two, the second is typed once the refusal has
# reached the client's namespace, and its send fails with it.
refused()
{
	local count=$1 name=$2 said=alpha started ended seconds=
	((count == 1)) || said='alpha beta'
	subject="refused ($name, $said)"
	wire
	if ((count == 1)); then
		local status=0
		netns=$nsclient client "$name" "$there" <<<alpha >"$scratch/out" 2>"$scratch/err" ||
			status=$?
		contents "$scratch/out"
		transcript=$out
		((status == 0)) || fail "ended with status $status after '$transcript'"
		[[ $transcript == '>>' ]] || fail "printed '$transcript' for one line, not '>>'"
		[[ ! -s $scratch/err ]] || fail "wrote to standard error: $(<"$scratch/err")"
		refusal
	else
		code ECONNREFUSED
		netns=$nsclient converse "$name" "$there"
		opened
		now
		started=$now
		say alpha || fail "gave no prompt after 'alpha': '$transcript'"
		[[ -z $segment ]] || fail "showed '$segment' for 'alpha', within its round trip"
		# The kernel counts the message and gives its error to the socket in one pass of its
		# receive path, long before the next line can reach the client.
		refusal
		! say beta || fail "went on after 'beta': '$transcript'"
		now
		ended=$now
		[[ $segment == "send error $code"$'\n' ]] ||
			fail "printed '$segment' for 'beta', not 'send error $code' (ECONNREFUSED)"
		hangup
		seconds $((ended - started))
		((ended - started >= rtt)) ||
			fail "reported the refusal $seconds s after the first line, sooner than a round trip"
		seconds=", $seconds s after alpha"
	fi
	printf '%-8s %-12s %s: %q%s\n' refused "$name" "$said" "$transcript" "$seconds"
}

# waits NAME: the stream client NAME against the echo peer, whose answer it waits for, however
# long the round trip: each answer, of at most the bytes that one receive takes and that one
# piece of a line holds, comes whole in its own line's exchange, at least a round trip after
# its line was typed.
waits()
{
	local name=$1 most=$((answer[$1])) full line typed seconds
	subject="waits ($name)"
	((most <= piece[$name])) || most=${piece[$name]}
	printf -v full '%*s' $((most - 1)) ''
	wire
	netns=$nspeer startecho "$there" "$port"
	netns=$nsclient converse "$name" "$there"
	opened
	for line in a "${full// /x}"; do
		now
		typed=$now
		say "$line" || fail "gave no prompt after '$line': '$transcript'"
		now
		[[ $segment == "[$line"$'\n]\n' ]] || fail "showed '$segment' for '$line': '$transcript'"
		seconds $((now - typed))
		((now - typed >= rtt)) ||
			fail "showed the answer to '$line' $seconds s after it, sooner than a round trip"
		printf '%-8s %-12s %q: %s s\n' waits "$name" "$line" "$seconds"
	done
	hangup
}

case $1 in
late) late "$2" ;;
refusedlast) refused 1 "$2" ;;
refusednext) refused 2 "$2" ;;
waits) waits "$2" ;;
*) fail "no case '$1'" ;;
esac
subject=
echo "PASS: $1 ($2) over a round trip of $((2 * delay)) ms"
