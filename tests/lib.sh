# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the test scripts. It reads the records of the clients under test: the file that
# $LINECLIENTS names (ctest sets it to the build's tests/lineclients.json) and the records of
# the table and of the clients' build that it names (tools/record.sh), and gives: skip and
# fail; one clean-up, on exit, of every peer, client and network namespace started or made
# here and of the scratch directory $scratch; the one way a client is started; the echo peer
# and other peers, each awaited until it serves; reading a client's output; the clock; the
# model of a datagram client's answers; and the clients' own error numbers by name. Every
# wait lasts at most $patience seconds: the whole seconds of LINECLIENTS_PATIENCE, or 60 when
# it is unset or not a positive whole number.

# skip REASON: this host cannot run the test; the status 77 tells ctest so.
skip()
{
	echo "SKIP: ${subject:+$subject: }$*"
	exit 77
}

# fail REASON: the test failed; $subject, when set, names the case.
fail()
{
	echo "FAIL: ${subject:+$subject: }$*"
	exit 1
}

# shellcheck source=tools/record.sh
source "${BASH_SOURCE[0]%/*}/../tools/record.sh"

# What the records of the clients' build and of the tests set, for the scripts that source
# this file; tools/record.sh names those of the table.
# shellcheck disable=SC2034
emulator=() records=()
# shellcheck disable=SC2034
declare -A program=() errno=() generic=()
# shellcheck disable=SC2034
echopeer='' launcher='' defaulthere='' defaultthere='' build=''

# record: reads the records of the clients under test and the patience. A shell started by a
# test script (an example's command) has the exported functions alone and calls it again.
record()
{
	[[ -n ${LINECLIENTS-} ]] || fail "LINECLIENTS is not set; it names the record of the" \
		"clients under test, <build>/tests/lineclients.json, and ctest sets it"
	[[ -f $LINECLIENTS && -r $LINECLIENTS ]] ||
		fail "LINECLIENTS names '$LINECLIENTS', which is no file to read"
	records=()
	readrecord "$LINECLIENTS" || fail "LINECLIENTS names '$LINECLIENTS', which is no record"
	readrecord "${records[@]}" || fail "$LINECLIENTS names the records ${records[*]}, unreadable"
	((${#clients[@]})) || fail "$LINECLIENTS names no client"
	# Read as the C++ harness reads it.
	patience=${LINECLIENTS_PATIENCE-}
	if [[ ! $patience =~ ^[1-9][0-9]*$ ]]; then
		patience=60
	elif ((${#patience} > 7 || patience > 2147483)); then
		patience=2147483
	fi
}

children=()   # the processes started here that may still run
namespaces=() # the network namespaces made here
declare -A peeroutput=()
scratch=$(mktemp -d)

cleanup()
{
	local status=$? pid
	set +e
	for pid in "${children[@]}"; do
		kill "$pid" 2>/dev/null
	done
	for pid in "${children[@]}"; do
		wait "$pid" 2>/dev/null
	done
	dropnamespaces
	rm -rf "$scratch"
	exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

record

# code NAME: sets $code to the number that the clients' C library gives the error NAME, which
# their reports print (ECONNREFUSED is 111 on x86 and 146 on MIPS).
code()
{
	[[ -n ${errno[$1]-} ]] || fail "the clients' C library has no error named $1"
	# shellcheck disable=SC2034 # for the caller
	code=${errno[$1]}
}

# forget PID: the process PID has ended and needs no clean-up.
forget()
{
	local kept=() pid
	for pid in "${children[@]}"; do
		[[ $pid == "$1" ]] || kept+=("$pid")
	done
	children=("${kept[@]}")
}

# stop PID: ends the process PID, started here, and waits for it.
stop()
{
	kill "$1" 2>/dev/null || true
	wait "$1" 2>/dev/null || true
	forget "$1"
	local fd=${peeroutput[$1]-}
	if [[ -n $fd ]]; then
		exec {fd}<&-
		unset "peeroutput[$1]"
	fi
}

# neednetns: skips the test unless this host lets it make a network namespace and run a
# command inside it, found by trying: a user without the right, a chroot whose / is no mount
# point of its own and a user namespace all refuse at one step or the other.
neednetns()
{
	command -v ip >/dev/null || skip "no ip command (iproute2) to make network namespaces"
	local probe=probe-$$-$RANDOM
	ip netns add "$probe" 2>"$scratch/ip" || skip "ip netns add failed: $(<"$scratch/ip")"
	namespaces+=("$probe")
	ip netns exec "$probe" true 2>"$scratch/ip" ||
		skip "ip netns exec failed: $(<"$scratch/ip")"
}

# namespace NAME: makes the network namespace NAME with its loopback up, to be deleted at the
# end; skips the test when the host refuses.
namespace()
{
	ip netns add "$1" 2>"$scratch/ip" || skip "ip netns add failed: $(<"$scratch/ip")"
	namespaces+=("$1")
	ip -n "$1" link set lo up
}

# dropnamespaces: deletes the network namespaces made so far.
dropnamespaces()
{
	local ns
	for ns in "${namespaces[@]}"; do
		ip netns delete "$ns" || true
	done
	namespaces=()
}

# within: sets $within to the words that run a command inside the network namespace $netns,
# none when $netns is unset.
within()
{
	within=()
	[[ -z ${netns-} ]] || within=(ip netns exec "$netns")
}

# clientcommand NAME ARG...: sets $words to the command that runs the client NAME with the
# arguments, bounded by the patience, inside $netns when that is set, and behind the build's
# emulator (none for a build for this host). Every start of a client goes through here.
clientcommand()
{
	((${#program[@]})) || record
	local name=$1 within
	shift
	[[ -n ${program[$name]-} ]] || fail "the build has no client '$name'"
	[[ -x ${program[$name]} ]] || fail "the client $name is missing: no program ${program[$name]}"
	within
	words=(timeout "$patience" "${within[@]}" "${emulator[@]}" "${program[$name]}" "$@")
}

# client NAME ARG...: runs the client NAME with the arguments, as clientcommand says.
client()
{
	local words
	clientcommand "$@"
	"${words[@]}"
}

# converse NAME ARG...: starts the client NAME with the arguments, as client does, in the
# background: $input is its standard input, $output its standard output, $talker its pid, and
# $scratch/talk.err gets its standard error. The transcript and the model begin anew.
converse()
{
	local words
	clientcommand "$@"
	rm -f "$scratch/talk.in" "$scratch/talk.out"
	mkfifo "$scratch/talk.in" "$scratch/talk.out"
	"${words[@]}" <"$scratch/talk.in" >"$scratch/talk.out" 2>"$scratch/talk.err" &
	talker=$!
	children+=("$talker")
	exec {input}>"$scratch/talk.in" {output}<"$scratch/talk.out"
	transcript=
	unanswered=() arrived=0
}

# segment: reads the client's output up to its next prompt into $segment, the prompt left out;
# false when the output ends first.
segment()
{
	segment=
	local c status
	while :; do
		status=0
		IFS= read -r -N1 -t "$patience" -u "$output" c || status=$?
		((status == 0)) || break
		[[ $c == '>' ]] && return 0
		segment+=$c
	done
	((status <= 128)) || fail "printed nothing more for $patience s after '$transcript$segment'"
	return 1
}

# say LINE: types LINE, reads what the client printed for it into $segment and adds that to
# $transcript, with the prompt; false when the output ended before a prompt. A client that
# has already gone leaves the line unsent.
say()
{
	(printf '%s\n' "$1" >&"$input") 2>/dev/null || true
	if segment; then
		transcript+="$segment>"
		return 0
	fi
	transcript+=$segment
	return 1
}

# hangup: ends the client's input. The client must print nothing more and end by itself with
# status 0, nothing written to standard error.
hangup()
{
	exec {input}>&-
	if segment || [[ -n $segment ]]; then
		fail "went on after its last line: '$transcript$segment'"
	fi
	exec {output}<&-
	local status=0
	wait "$talker" || status=$?
	forget "$talker"
	((status == 0)) || fail "ended with status $status after '$transcript'"
	[[ ! -s $scratch/talk.err ]] || fail "wrote to standard error: $(<"$scratch/talk.err")"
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

# now: sets $now to the time in microseconds. $EPOCHREALTIME writes the locale's decimal
# point, a comma in many, so only its digits are read.
now()
{
	# shellcheck disable=SC2034 # for the caller
	now=${EPOCHREALTIME//[!0-9]/}
}

# startpeer READY COMMAND...: starts the peer COMMAND in the background, inside $netns when
# that is set, with its standard output and error on one pipe, and waits until it prints a
# line that matches the pattern READY; $peer is its pid.
startpeer()
{
	local ready=$1 line within seen=
	shift
	within
	exec {peerout}< <(exec "${within[@]}" "$@" 2>&1)
	peer=$!
	children+=("$peer")
	peeroutput[$peer]=$peerout
	while IFS= read -r -t "$patience" -u "$peerout" line; do
		# shellcheck disable=SC2053 # READY is a pattern
		[[ $line != $ready ]] || return 0
		seen+="$line"$'\n'
	done
	fail "'$*' printed no line '$ready' within $patience s: '$seen$line'"
}

# startecho ARG...: starts the echo peer of the build with the arguments, inside $netns when
# that is set, and waits for its first line, which must be "ready"; $peer is its pid, and its
# standard error goes to $scratch/echopeer.err.
startecho()
{
	[[ -x $echopeer ]] || fail "no echo peer: no program '$echopeer'"
	local line='' within
	within
	exec {peerout}< <(exec "${within[@]}" "$echopeer" "$@" 2>"$scratch/echopeer.err")
	peer=$!
	children+=("$peer")
	peeroutput[$peer]=$peerout
	IFS= read -r -t "$patience" -u "$peerout" line || true
	[[ $line == ready ]] ||
		fail "echopeer $* said '$line', not ready: $(<"$scratch/echopeer.err")"
}

# The model of a datagram client's answers from an echo. An answer is shown in the exchange
# of its own line when it comes within that exchange's burst; otherwise a later exchange shows
# it, which holds back that exchange's own answer in turn, for an exchange shows at most one.
# So the answers are shown in order, none before its own line, and from the first late one
# on, every one is late. $unanswered holds the lines whose answer has not been shown yet,
# oldest first; $arrived is 1 while the oldest one's answer is known to wait at the client's
# socket, where the next exchange must take it.
unanswered=()
arrived=0

# heard LINE TEXT: one exchange, for the line LINE sent in it and the text TEXT that the
# client printed after the exchange's prompt: takes the answer the exchange shows, if any,
# off the front of TEXT and leaves the rest in $rest; false when an answer that waited at
# the socket was not shown.
heard()
{
	unanswered+=("$1")
	local shown="[${unanswered[0]}"$'\n]\n'
	rest=$2
	if [[ $rest == "$shown"* ]]; then
		rest=${rest#"$shown"}
		unanswered=("${unanswered[@]:1}")
		arrived=0
		return 0
	fi
	((arrived == 0))
}

# fits LINE: whether what `say LINE` read is what the model lets the exchange of LINE show.
fits()
{
	heard "$1" "$segment" && [[ -z $rest ]]
}

# behind: sets $behind to how many exchanges late the answer just taken off by heard was
# shown: the lines sent after its own, which $unanswered now holds.
behind()
{
	# shellcheck disable=SC2034 # for the caller
	behind=${#unanswered[@]}
}

# echoed TEXT LINE...: whether TEXT is a whole output that the model allows for the LINEs,
# one per exchange, followed by the end of the input: a prompt before every exchange and one
# after the last.
echoed()
{
	local text=$1 line
	shift
	unanswered=() arrived=0
	for line; do
		[[ $text == '>'* ]] || return 1
		heard "$line" "${text#>}" || return 1
		text=$rest
	done
	[[ $text == '>' ]]
}

# queued: whether an answer waits at the client's socket, the one UDP socket (inside $netns)
# connected to the peer's port.
queued()
{
	local hex within
	printf -v hex '%04X' "$port"
	within
	"${within[@]}" cat /proc/net/udp |
		awk -v port=":$hex" 'NR > 1 && substr($3, length($3) - 4) == port {
			split($5, queue, ":"); if (queue[2] !~ /^0+$/) found = 1 }
		     END { exit !found }'
}

# awaitlate: waits until the answer still due waits at the client's socket (inside $netns),
# so that the next exchange must show it.
awaitlate()
{
	local deadline=$((SECONDS + patience))
	until queued; do
		((SECONDS < deadline)) ||
			fail "the answer to '${unanswered[0]-}' never reached the client: '$transcript'"
		sleep 0.01
	done
	arrived=1
}
