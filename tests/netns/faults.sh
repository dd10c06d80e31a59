#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A client against a real network fault: one row of the table of faults, whose columns
# tests/netns/CMakeLists.txt tells, for one client it names. The run has network namespaces
# of its own, joined by veth pairs (through a router namespace where the path has two hops)
# and made faulty by a link set down, an nftables rule, a route of the type unreachable or a
# lowered TCP sysctl; the client's one report must carry the kernel's own cause, and where
# the kernel keeps the cause from the socket, there is none.
#
#	faults.sh NAME CLIENT SET-UP LINES REPORT LEAST MORE
#
# The client is one of $LINECLIENTS (tests/lib.sh). Exit status 77 means skipped: this host
# cannot make namespaces or rules for us.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "${BASH_SOURCE[0]%/*}/../lib.sh"

(($# == 7)) || fail "takes a row of the faults and a client, not the $# words '$*'"
command -v nft >/dev/null || skip "no nft command (nftables) to make the faulty rules"
neednetns

tag=$(printf '%x%04x' $$ $((RANDOM)))

# side NAME: makes the namespace faults-TAG-NAME with its loopback up, in $ns.
side()
{
	ns=faults-$tag-$1
	namespace "$ns"
}

# link NS1 DEV1 ADDRESS1 NS2 DEV2 ADDRESS2 MTU: a veth pair between two namespaces, each end
# with its address in a /24 and the MTU.
link()
{
	ip link add "$2" netns "$1" mtu "$7" type veth peer name "$5" netns "$4" mtu "$7" \
		2>"$scratch/ip" || skip "cannot make a veth pair: $(<"$scratch/ip")"
	ip -n "$1" addr add "$3/24" dev "$2"
	ip -n "$4" addr add "$6/24" dev "$5"
	ip -n "$1" link set "$2" up
	ip -n "$4" link set "$5" up
}

# The paths: the client's end is $vclient in $nsclient, the peer's $vpeer in $nspeer, at
# the address $there. Interface names have at most 15 characters.
direct()
{
	side client
	nsclient=$ns
	side peer
	nspeer=$ns
	vclient=fc$tag vpeer=fp$tag there=10.9.1.2
	link "$nsclient" "$vclient" 10.9.1.1 "$nspeer" "$vpeer" "$there" "$1"
}

# routed MTU1 MTU2: the client's hop to a router has MTU1, the router's hop to the peer MTU2.
routed()
{
	side client
	nsclient=$ns
	side router
	nsrouter=$ns
	side peer
	nspeer=$ns
	vclient=fc$tag vpeer=fp$tag there=10.9.2.2
	link "$nsclient" "$vclient" 10.9.1.1 "$nsrouter" "fr$tag" 10.9.1.2 "$1"
	link "$nsrouter" "fs$tag" 10.9.2.1 "$nspeer" "$vpeer" "$there" "$2"
	ip netns exec "$nsrouter" sysctl -qw net.ipv4.ip_forward=1
	ip -n "$nsclient" route add default via 10.9.1.2
	ip -n "$nspeer" route add default via 10.9.2.1
}

# rules NS RULE: an nftables input chain of our own in the namespace, with the one rule.
rules()
{
	printf 'table ip faults {\n\tchain input {\n\t\ttype filter hook input priority 0;\n\t\t%s\n\t}\n}\n' \
		"$2" | ip netns exec "$1" nft -f - 2>"$scratch/nft" ||
		skip "nft cannot make the rule '$2': $(<"$scratch/nft")"
}

# step WORD: one word of a row's set-up.
step()
{
	case $1 in
	pair) direct 1500 ;;
	pair576) direct 576 ;;
	routed65535) routed 65535 1500 ;;
	routed9000) routed 9000 1500 ;;
	echo) netns=$nspeer startecho "$there" "$port" ;;
	prohibit)
		rules "$nspeer" "meta l4proto { tcp, udp } th dport $port reject with icmp type admin-prohibited"
		;;
	# Only segments that carry data have PSH set: the handshake goes through, the line meets
	# the reset.
	resetdata) rules "$nspeer" "tcp dport $port tcp flags & psh == psh reject with tcp reset" ;;
	dropsyn) rules "$nspeer" "tcp dport $port tcp flags & (syn | ack) == syn drop" ;;
	# Three retransmissions, or one repeated SYN, keep the row within seconds.
	retries2) ip netns exec "$nsclient" sysctl -qw net.ipv4.tcp_retries2=3 ;;
	synretries) ip netns exec "$nsclient" sysctl -qw net.ipv4.tcp_syn_retries=1 ;;
	# The router's route to the peer is of the type unreachable: it answers ICMP host
	# unreachable (code 1), which a connected UDP socket is told of only when it asks for
	# such soft errors (IP_RECVERR), and which ends a TCP connect that waits for its SYN's
	# answer. The client's namespace counts those messages.
	unroutable)
		routed 1500 1500
		ip -n "$nsrouter" route add unreachable "$there/32"
		rules "$nsclient" "icmp type destination-unreachable icmp code host-unreachable counter"
		;;
	@linkdown) ip -n "$nsclient" link set "$vclient" down ;;
	@silence) rules "$nsclient" "ip saddr $there drop" ;;
	@hostunreach) awaitunreached ;;
	*) fail "no set-up step '$1'" ;;
	esac
}

# awaitunreached: waits until the client's namespace has counted an ICMP host unreachable
# (the unroutable set-up), so that the next line goes out after the client's socket has had
# the message.
awaitunreached()
{
	local deadline=$((SECONDS + patience)) taken
	while :; do
		taken=$(ip netns exec "$nsclient" nft list chain ip faults input |
			sed -n 's/.* host-unreachable counter packets \([0-9]*\) .*/\1/p')
		[[ -n $taken ]] || fail "the client's namespace has no counter of ICMP host unreachables"
		((taken == 0)) || return 0
		((SECONDS < deadline)) ||
			fail "no ICMP host unreachable reached the client within $patience s: '$transcript'"
		sleep 0.01
	done
}

# packets: the packets that the peer's veth has received so far.
packets()
{
	ip netns exec "$nspeer" cat "/sys/class/net/$vpeer/statistics/rx_packets"
}

# least LEAST: sets $least to the lower bound LEAST of a row, in microseconds.
least()
{
	if [[ $1 == pause ]]; then
		least=$pausetime
	else
		least=$(($1 * 1000000))
	fi
}

# run NAME CLIENT SET-UP LINES REPORT LEAST MORE: one row of the table for one client.
run()
{
	local name=$1 which=$2 setup=$3 lines=$4 report=$5 least=$6 named=$5 code
	local patience=$((patience + $7))
	subject="$name ($which)"
	local word faults=() before started ended words=(alpha beta) sent=() i more=1
	if [[ $report =~ ^([[:lower:]]+\ error\ )(E[[:upper:][:digit:]]+)$ ]]; then
		code "${BASH_REMATCH[2]}"
		report=${BASH_REMATCH[1]}$code
	elif [[ $report != '['*']' && $report != none ]]; then
		fail "the report '$report' is neither 'WORD error ENAME' nor an answer in brackets" \
			"nor none"
	fi
	for word in $setup; do
		if [[ $word == @* ]]; then
			faults+=("$word")
		else
			step "$word"
		fi
	done
	before=$(packets)

	now
	started=$now
	netns=$nsclient converse "$which" "$there"
	if segment; then
		transcript='>'
	else
		transcript=$segment more=0
	fi
	((lines == 0)) || [[ -z $segment ]] || fail "printed '$segment' before its first prompt"
	for ((i = 0; more && i < lines; i++)); do
		if ((i == lines - 1)); then
			for word in "${faults[@]}"; do
				step "$word"
			done
			now
			started=$now
		fi
		sent+=("${words[i]}")
		say "${words[i]}" || more=0
		if ((more)) && [[ ${transport[$which]} == DATAGRAM ]]; then
			fits "${words[i]}" ||
				fail "showed '$segment' for '${words[i]}', which no answer gives: '$transcript'"
		fi
	done
	# An answer that came after the burst is shown by the next exchange.
	if ((more)) && [[ $report == '['* ]] && ((${#unanswered[@]})); then
		netns=$nsclient awaitlate
		sent+=(again)
		if say again; then
			fits again ||
				fail "showed '$segment' where the answer to '${words[0]}' was due: '$transcript'"
		else
			more=0
		fi
	fi
	now
	ended=$now
	hangup

	if [[ $report == '['* ]]; then
		local shown=${report#[}
		shown=${shown%]}
		if ! echoed "$transcript" "${sent[@]}" || [[ ${unanswered[0]-} == "$shown" ]]; then
			fail "printed '$transcript', not the answer $report"
		fi
		# The datagram's bytes and its UDP header come in fragments of the largest multiple of
		# 8 that the peer's link carries behind an IP header.
		local after mtu piece fragments
		after=$(packets)
		mtu=$(ip netns exec "$nspeer" cat "/sys/class/net/$vpeer/mtu")
		piece=$(((mtu - 20) / 8 * 8))
		fragments=$(((datagram[$which] + 8 + piece - 1) / piece))
		((after - before >= fragments)) ||
			fail "the peer's link took $((after - before)) packets, not the $fragments fragments of a datagram"
	elif [[ $report == none ]]; then
		local prompts
		printf -v prompts '%*s' $((lines + 1)) ''
		[[ $transcript == "${prompts// />}" ]] ||
			fail "printed '$transcript', not a prompt for each of its $lines lines and one more"
	else
		# A prompt for every line typed, what the model allows in the exchanges before the
		# last, and the report in the last one.
		local prompts=${transcript//[!>]/}
		[[ ${#prompts} == "$lines" && ${transcript##*>} == "$report"$'\n' ]] ||
			fail "printed '$transcript', not '$report' in the exchange of line $lines"
	fi
	local took=$((ended - started)) bound
	least "$least"
	printf -v bound '%d.%06d' $((least / 1000000)) $((least % 1000000))
	printf -v took '%d.%03d' $((took / 1000000)) $((took / 1000 % 1000))
	((ended - started >= least)) || fail "'$report' came after $took s, sooner than $bound s"
	printf '%-10s %-8s %-26s %7s s >= %-8s %q\n' "$name" "$which" "$named" "$took" \
		"$bound" "$transcript"
}

run "$@"
