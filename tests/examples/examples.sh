#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one marked example of a page or of the README and compares what it prints with what
# the document shows.
#
#	examples.sh DOCUMENT NUMBER BUILD
#
# An example is marked by a line '.\" example FLAGS' before its .EX block in a page, or
# '<!-- example FLAGS -->' before its fenced block in a Markdown file. In the block, a line
# '$ command' is run and the lines after it, up to the next '$', are its output; a '$' that
# ends the last line is the shell's next prompt, after output with no newline. The flags:
#   interactive  a line '>text' is a prompt at which text was typed: text is the input
#   late         answers of the datagram echo may show in their own exchange or later
#   netns        the commands run in a network namespace of their own (root only)
# A command 'NAME ... &' starts a peer (echopeer, or socat, which is asked to say when it
# listens); every peer started by an earlier example of the document is started again
# first. The addresses 127.0.90.N of the documents become addresses of this test's own,
# and build/ becomes the build directory.
set -euo pipefail

document=$1
number=$2
build=$3

work=$(mktemp -d)
peers=()
namespace=""
cleanup()
{
	local peer
	for peer in "${peers[@]}"; do
		kill "$peer" 2>/dev/null || true
	done
	wait 2>/dev/null || true
	[[ -z $namespace ]] || ip netns delete "$namespace"
	rm -rf "$work"
}
trap cleanup EXIT

fail()
{
	echo "example $number of $document: $*" >&2
	exit 1
}

# blocks prints the examples of the document as records: the flags on a line '#FLAGS', then
# the block's lines with roff's escapes undone.
blocks()
{
	case $document in
	*.md)
		awk '/^<!-- example/ { sub(/^<!-- example */, ""); sub(/ *-->$/, ""); print "#" $0; want = 1; next }
		     want && /^```/ { if (inside) { want = inside = 0 } else { inside = 1 }; next }
		     inside { print }' "$document"
		;;
	*)
		awk '/^\.\\" example/ { sub(/^\.\\" example */, ""); print "#" $0; want = 1; next }
		     want && /^\.EX/ { inside = 1; next }
		     want && /^\.EE/ { want = inside = 0; next }
		     inside {
			gsub(/\\\(aq/, "\047"); gsub(/\\\(dq/, "\""); gsub(/\\-/, "-"); gsub(/\\&/, "")
			gsub(/\\e/, "\\"); print
		     }' "$document"
		;;
	esac
}

pid=$$
base="127.$((128 + (pid >> 8 & 63))).$((pid & 255))"
localise()
{
	local text=$1
	text=${text//127.0.90./$base.}
	text=${text//build\//$build/}
	printf '%s' "$text"
}

# start runs a peer's command line in the background and waits until it serves.
start()
{
	local command line out
	command=$(localise "${1% &}")
	local -a words
	read -ra words <<<"$command"
	case $command in
	echopeer*)
		exec {out}< <(exec "${words[@]}")
		peers+=($!)
		read -r -t 30 line <&"$out" || fail "$command did not start"
		[[ $line == "$2" ]] || fail "$command printed '$line', the document shows '$2'"
		;;
	socat*)
		exec {out}< <(exec socat -d -d "${words[@]:1}" 2>&1)
		peers+=($!)
		while read -r -t 30 line <&"$out"; do
			[[ $line != *" listening on "* && $line != *" receiving on "* ]] || return 0
		done
		fail "$command did not start"
		;;
	*) fail "a peer the test does not know: $command" ;;
	esac
}

# echoed tells whether a file holds a possible output of a datagram session against an echo
# whose answers may come late: each of the lines sent gets a prompt, an exchange shows at most
# one answer, the answers come in order, none before its own line, and the input's end or
# its line '.' gets the last prompt.
echoed()
{
	local -a lines=()
	local line text answer i m=0
	while IFS= read -r line || [[ -n $line ]]; do
		[[ $line != .* ]] || break
		lines+=("$line")
	done <"$2"
	text=$(
		cat "$1"
		printf x
	)
	text=${text%x}
	for ((i = 0; i < ${#lines[@]}; i++)); do
		[[ $text == \>* ]] || return 1
		text=${text#>}
		answer="[${lines[m]}"$'\n'"]"$'\n'
		if ((m <= i)) && [[ $text == "$answer"* ]]; then
			text=${text#"$answer"}
			m=$((m + 1))
		fi
	done
	[[ $text == ">" ]]
}

# check runs one command of the example and compares its output with the text shown.
check()
{
	local command=$1 shown=$2 flags=$3 input=/dev/null sent=/dev/null
	if [[ $flags == *interactive* ]]; then
		: >"$work/input"
		local expected="" line
		while IFS= read -r line; do
			if [[ $line == \>* ]]; then
				printf '%s\n' "${line#>}" >>"$work/input"
				expected+=">"
			else
				expected+="$line"$'\n'
			fi
		done < <(printf '%s' "$shown")
		[[ $shown == *$'\n' ]] || expected=${expected%$'\n'}
		shown=$expected
		input=$work/input
		sent=$input
	elif [[ $flags == *late* && $command == *\|* ]]; then
		bash -c "${command%%|*}" >"$work/input"
		sent=$work/input
	fi
	printf '%s' "$shown" >"$work/shown"
	$wrap bash -c "$(localise "$command")" <"$input" >"$work/printed" 2>"$work/errors" || true
	[[ ! -s $work/errors ]] || fail "'$command' wrote to standard error: $(cat "$work/errors")"
	if [[ $flags == *late* ]]; then
		echoed "$work/shown" "$sent" ||
			fail "'$command': the document shows output that no echo, late or in time, gives"
		echoed "$work/printed" "$sent" ||
			fail "'$command' printed output that no echo, late or in time, gives:
$(cat -A "$work/printed")"
	elif ! cmp -s "$work/shown" "$work/printed"; then
		fail "'$command' printed:
$(cat -A "$work/printed")
the document shows:
$(cat -A "$work/shown")"
	fi
}

# run takes the example's lines: its commands are checked, or, for peers, started.
run()
{
	local flags=$1 check=$2 command="" shown="" line end=$'\001'
	shift 2
	for line in "$@" "$end"; do
		if [[ $line == '$ '* || $line == '$' || $line == "$end" ]]; then
			if [[ $command == *' &' ]]; then
				start "$command" "${shown%$'\n'}"
			elif [[ -n $command ]] && ((check)); then
				check "$command" "$shown" "$flags"
			fi
			command=""
			[[ $line != '$ '* ]] || command=${line#'$ '}
			shown=""
		elif [[ $line == *'$' && -n $command ]]; then
			shown+=${line%'$'}
		else
			shown+="$line"$'\n'
		fi
	done
}

wrap=""
count=0
found=0
flags=""
lines=()
while IFS= read -r record; do
	if [[ $record == \#* ]]; then
		if ((count)); then
			run "$flags" 0 "${lines[@]}"
		fi
		count=$((count + 1))
		flags=${record#\#}
		lines=()
		if ((count == number)); then
			found=1
			if [[ $flags == *netns* ]]; then
				if ((EUID != 0)) || ! command -v ip >/dev/null; then
					echo "skipped: example $number of $document needs root and ip for a network namespace"
					exit 77
				fi
				namespace=examples-$pid
				ip netns add "$namespace"
				ip -n "$namespace" link set lo up
				wrap="ip netns exec $namespace"
			fi
			while IFS= read -r record && [[ $record != \#* ]]; do
				lines+=("$record")
			done
			if [[ ${lines[*]} == *'$ socat '* ]] && ! command -v socat >/dev/null; then
				echo "skipped: example $number of $document needs socat (Debian's socat)"
				exit 77
			fi
			run "$flags" 1 "${lines[@]}"
			break
		fi
	else
		lines+=("$record")
	fi
done < <(blocks)
((found)) || fail "there is no such example"
