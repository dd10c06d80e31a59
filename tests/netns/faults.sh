#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The clients against real network faults. Each row of the table below gets network
# namespaces of its own, joined by veth pairs (through a router namespace where the path has
# two hops) and made faulty by a link set down, an nftables rule or a lowered TCP sysctl; the
# client's one report must carry the kernel's own cause.
#
#	faults.sh UDPSMALL UDPBULK TCPLINE ECHOPEER
#
# Exit status 77 means skipped: this host cannot make namespaces or rules for us.
set -euo pipefail

row=set-up

skip()
{
	echo "SKIP: $*"
	exit 77
}

fail()
{
	echo "FAIL: $row: $*"
	exit 1
}

if (($# != 4)); then
	echo "usage: $0 UDPSMALL UDPBULK TCPLINE ECHOPEER" >&2
	exit 2
fi
declare -A program=([udpsmall]=$1 [udpbulk]=$2 [tcpline]=$3)
echopeer=$4
for path in "$1" "$2" "$3" "$echopeer"; do
	[[ -x $path ]] || fail "no program $path"
done

# Each row: its name; the client; the set-up, words run in order before the client starts (a
# word with @ in front makes the fault right before the last line typed); how many lines are
# typed (0: the report comes before any prompt); the report that ends the run, or in brackets
# the answer shown; at least how many seconds the report takes after the line that meets the
# fault (a datagram client's exchange pauses 0.08 s before its answer or report); and how many
# seconds the row may take at most.
rows=(
	# name      | client   | set-up                       | lines | report            | least | bound
	"linkdown   | udpsmall | pair echo @linkdown          | 2     | send error 101    | 0     | 20"
	"linkdown   | udpbulk  | pair echo @linkdown          | 2     | send error 101    | 0     | 20"
	"closed     | udpsmall | pair                         | 1     | recv error 111    | 0.08  | 20"
	"closed     | udpbulk  | pair                         | 1     | recv error 111    | 0.08  | 20"
	"closed     | tcpline  | pair                         | 0     | connect error 111 | 0     | 20"
	"prohibited | udpsmall | pair prohibit echo           | 1     | recv error 113    | 0.08  | 20"
	"prohibited | udpbulk  | pair prohibit echo           | 1     | recv error 113    | 0.08  | 20"
	"prohibited | tcpline  | pair prohibit echo           | 0     | connect error 113 | 0     | 20"
	"reset      | tcpline  | pair resetdata echo          | 1     | recv error 104    | 0     | 20"
	"silent     | tcpline  | pair retries2 echo @silence  | 1     | recv error 110    | 3     | 40"
	"syndropped | tcpline  | pair synretries dropsyn echo | 0     | connect error 110 | 3     | 30"
	"mtu576     | udpbulk  | pair576 echo                 | 1     | [alpha]           | 0.08  | 20"
	"hops65535  | udpbulk  | routed65535 echo             | 1     | recv error 90     | 0.08  | 20"
	"hops9000   | udpbulk  | routed9000 echo              | 1     | [alpha]           | 0.08  | 20"
)

command -v ip >/dev/null || skip "no ip command (iproute2) to make network namespaces"
command -v nft >/dev/null || skip "no nft command (nftables) to make the faulty rules"
((EUID == 0)) || skip "making network namespaces needs root"

tag=$(printf '%x%04x' $$ $((RANDOM)))
made=()
scratch=$(mktemp -d)
client=
peer=

# teardown: ends the row's peer and deletes its namespaces.
teardown()
{
	if [[ -n $peer ]]; then
		kill "$peer" 2>/dev/null || true
		wait "$peer" 2>/dev/null || true
		peer=
	fi
	local ns
	for ns in "${made[@]}"; do
		ip netns delete "$ns" || true
	done
	made=()
}

cleanup()
{
	local status=$?
	set +e
	[[ -n $client ]] && kill "$client" 2>/dev/null && wait "$client" 2>/dev/null
	teardown
	rm -rf "$scratch"
	exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# namespace NAME: makes the namespace faults-TAG-ROW-NAME with its loopback up, in $ns.
namespace()
{
	ns=faults-$tag-$index-$1
	ip netns add "$ns" 2>"$scratch/ip" || skip "ip netns add failed: $(<"$scratch/ip")"
	made+=("$ns")
	ip -n "$ns" link set lo up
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
	namespace client
	nsclient=$ns
	namespace peer
	nspeer=$ns
	vclient=fc$tag$index vpeer=fp$tag$index there=10.9.1.2
	link "$nsclient" "$vclient" 10.9.1.1 "$nspeer" "$vpeer" "$there" "$1"
}

# routed MTU1 MTU2: the client's hop to a router has MTU1, the router's hop to the peer MTU2.
routed()
{
	namespace client
	nsclient=$ns
	namespace router
	nsrouter=$ns
	namespace peer
	nspeer=$ns
	vclient=fc$tag$index vpeer=fp$tag$index there=10.9.2.2
	link "$nsclient" "$vclient" 10.9.1.1 "$nsrouter" "fr$tag$index" 10.9.1.2 "$1"
	link "$nsrouter" "fs$tag$index" 10.9.2.1 "$nspeer" "$vpeer" "$there" "$2"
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
	echo)
		rm -f "$scratch/ready"
		mkfifo "$scratch/ready"
		timeout 120 ip netns exec "$nspeer" "$echopeer" "$there" 9000 \
			>"$scratch/ready" 2>"$scratch/peer.err" &
		peer=$!
		local ready word=
		exec {ready}<"$scratch/ready"
		IFS= read -r -t 20 -u "$ready" word || true
		exec {ready}<&-
		[[ $word == ready ]] || fail "echopeer said '$word', not ready: $(<"$scratch/peer.err")"
		;;
	prohibit)
		rules "$nspeer" 'meta l4proto { tcp, udp } th dport 9000 reject with icmp type admin-prohibited'
		;;
	# Only segments that carry data have PSH set: the handshake goes through, the line meets
	# the reset.
	resetdata) rules "$nspeer" 'tcp dport 9000 tcp flags & psh == psh reject with tcp reset' ;;
	dropsyn) rules "$nspeer" 'tcp dport 9000 tcp flags & (syn | ack) == syn drop' ;;
	# Three retransmissions, or one repeated SYN, keep the row within seconds.
	retries2) ip netns exec "$nsclient" sysctl -qw net.ipv4.tcp_retries2=3 ;;
	synretries) ip netns exec "$nsclient" sysctl -qw net.ipv4.tcp_syn_retries=1 ;;
	@linkdown) ip -n "$nsclient" link set "$vclient" down ;;
	@silence) rules "$nsclient" "ip saddr $there drop" ;;
	*) fail "no set-up step '$1'" ;;
	esac
}

# packets: the packets that the peer's veth has received so far.
packets()
{
	ip netns exec "$nspeer" cat "/sys/class/net/$vpeer/statistics/rx_packets"
}

# pending: whether an answer waits in the receive queue of the client's socket, the only UDP
# socket in its namespace connected to port 9000.
pending()
{
	local queue
	queue=$(ip netns exec "$nsclient" ss -Hanu 'dport = :9000' | awk '{ print $2 }')
	((${queue:-0} > 0))
}

# segment: reads the client's output up to its next prompt into $segment, the prompt not
# included; answers false when the output ends first.
segment()
{
	segment=
	local c status
	while :; do
		status=0
		IFS= read -r -N1 -t "$bound" -u "$output" c || status=$?
		((status == 0)) || break
		[[ $c == '>' ]] && return 0
		segment+=$c
	done
	((status <= 128)) || fail "printed nothing more for $bound s after '$transcript$segment'"
	return 1
}

# say LINE: types the line and adds what the client printed for it to $transcript;
# answers false when the output ended.
say()
{
	printf '%s\n' "$1" >&"$input"
	if segment; then
		transcript+="$segment>"
		return 0
	fi
	transcript+=$segment
	return 1
}

# late: waits until the late echo of a datagram client waits in its socket's queue.
late()
{
	local deadline=$((SECONDS + bound))
	until pending; do
		((SECONDS < deadline)) || fail "the echo never reached the client: '$transcript'"
		sleep 0.01
	done
}

# run NAME CLIENT SET-UP LINES REPORT LEAST BOUND: one row of the table.
run()
{
	local name=$1 which=$2 setup=$3 lines=$4 report=$5 least=$6
	bound=$7
	row="$name ($which)"
	local word faults=() before started ended words=(alpha beta) i more=1
	for word in $setup; do
		if [[ $word == @* ]]; then
			faults+=("$word")
		else
			step "$word"
		fi
	done
	before=$(packets)

	rm -f "$scratch/in" "$scratch/out"
	mkfifo "$scratch/in" "$scratch/out"
	started=$EPOCHREALTIME
	timeout "$bound" ip netns exec "$nsclient" "${program[$which]}" "$there" \
		<"$scratch/in" >"$scratch/out" 2>"$scratch/err" &
	client=$!
	exec {input}>"$scratch/in" {output}<"$scratch/out"
	transcript=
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
			started=$EPOCHREALTIME
		fi
		say "${words[i]}" || more=0
	done
	# An echo that came after the burst is shown by the next exchange.
	if ((more)) && [[ $report == '['* && -z $segment ]]; then
		late
		say again || more=0
	fi
	ended=$EPOCHREALTIME
	exec {input}>&-
	if ((more)); then
		if segment; then
			fail "went on after its last line: '$transcript$segment>'"
		fi
		transcript+=$segment
	fi
	exec {output}<&-
	local status=0
	wait "$client" || status=$?
	client=
	((status == 0)) || fail "ended with status $status after '$transcript'"
	[[ ! -s $scratch/err ]] || fail "wrote to stderr: $(<"$scratch/err")"

	local want
	if [[ $report == '['* ]]; then
		want=">${report%]}"$'\n]\n>'
		[[ $transcript == "$want" || $transcript == ">$want" ]] ||
			fail "printed '$transcript', not the answer $report"
		# The 16352 bytes of UDP come in fragments of the largest multiple of 8 that the
		# peer's link carries behind an IP header.
		local after mtu piece fragments
		after=$(packets)
		mtu=$(ip netns exec "$nspeer" cat "/sys/class/net/$vpeer/mtu")
		piece=$(((mtu - 20) / 8 * 8))
		fragments=$(((16352 + piece - 1) / piece))
		((after - before >= fragments)) ||
			fail "the peer's link took $((after - before)) packets, not the $fragments fragments of a datagram"
	else
		want=$report$'\n'
		((lines == 0)) || want=">$want"
		# The first line's echo was shown, or came after its burst: the second line fails
		# either way.
		if ((lines == 2)); then
			case $transcript in
			">[alpha"$'\n]\n'"$want" | ">$want") want=$transcript ;;
			esac
		fi
		[[ $transcript == "$want" ]] || fail "printed '$transcript', not '$report'"
	fi
	local seconds
	seconds=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.3f", b - a }')
	awk -v s="$seconds" -v l="$least" 'BEGIN { exit !(s >= l) }' ||
		fail "'$report' came after $seconds s, sooner than $least s"
	teardown
	printf '%-10s %-8s %-17s %7s s  %q\n' "$name" "$which" "$report" "$seconds" "$transcript"
}

# trim: $field without the blanks around it.
trim()
{
	field=${field#"${field%%[![:space:]]*}"}
	field=${field%"${field##*[![:space:]]}"}
}

index=0
for line in "${rows[@]}"; do
	IFS='|' read -ra columns <<<"$line"
	cells=()
	for field in "${columns[@]}"; do
		trim
		cells+=("$field")
	done
	((${#cells[@]} == 7)) || fail "the row '$line' has ${#cells[@]} columns, not 7"
	index=$((index + 1))
	run "${cells[@]}"
done
row=all
echo "PASS: ${#rows[@]} rows"
