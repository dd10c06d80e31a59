#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one marked example of a page or of the README against the clients of $LINECLIENTS
# (tests/lib.sh) and compares what it prints with what the document shows.
#
#	examples.sh DOCUMENT NUMBER
#
# An example is marked by a line '.\" example FLAGS' before its .EX block in a page, or
# '<!-- example FLAGS -->' before its fenced block in a Markdown file. In the block, a line
# '$ command' is run and the lines after it, up to the next '$', are its output; a '$' that
# ends the last line is the shell's next prompt, after output with no newline. The flags:
#   interactive  a line '>text' is a prompt at which text was typed: text is the input
#   late         answers of the datagram echo may show in their own exchange or later
#   netns        the commands and peers run in a network namespace of their own (root only)
# A command 'NAME ... &' starts a peer (echopeer, or socat, which is asked to say when it
# listens); every peer started by an earlier example of the document is started again
# first. A client, named as it is installed or as build/DIR/NAME, runs as the test scripts
# run every client, behind the emulator of a build for another machine. The addresses
# 127.0.90.N of the documents become addresses of this test's own, and build/ becomes the
# build directory. A report such as 'recv error N' is shown with N as x86, ARM and RISC-V
# number the error (Linux's generic numbers); it is compared with the client's own number of
# that error's name.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "${BASH_SOURCE[0]%/*}/../lib.sh"

if (($# != 2)); then
	echo "usage: $0 DOCUMENT NUMBER" >&2
	exit 2
fi
document=$1
number=$2
subject="example $number of $document"
[[ -f $document && -r $document ]] || fail "no document to read"

# The commands run in a shell of their own, where each client is a command of its name that
# runs it through the library, and echopeer is a command. A command, not a function: the $!
# of 'NAME ... &' is then the client's own process (its timeout, which passes a signal on).
mkdir "$scratch/bin"
for name in "${clients[@]}"; do
	# shellcheck disable=SC2016 # expanded by the command, not here
	printf '#!/usr/bin/env bash\nclientcommand %q "$@"\nexec "${words[@]}"\n' "$name" \
		>"$scratch/bin/$name"
	chmod +x "$scratch/bin/$name"
done
export -f clientcommand within record readrecord recordcode fail
PATH=$scratch/bin:${echopeer%/*}:$PATH

# The clients' paths as the documents write them, build/DIR/NAME, and their names, the
# longest path first, so that no path that begins another is taken for it.
builtpaths=() builtnames=()
while read -r _ path name; do
	builtpaths+=("build/$path") builtnames+=("$name")
done < <(
	for name in "${clients[@]}"; do
		path=${program[$name]#"$build"/}
		[[ $path == /* ]] || printf '%d %s %s\n' ${#path} "$path" "$name"
	done | sort -rn
)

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
	local text=$1 i
	text=${text//127.0.90./$base.}
	for i in "${!builtpaths[@]}"; do
		text=${text//"${builtpaths[i]}"/${builtnames[i]}}
	done
	text=${text//build\//$build/}
	printf '%s' "$text"
}

# start runs a peer's command line in the background and waits until it serves.
start()
{
	local command words
	command=$(localise "${1% &}")
	read -ra words <<<"$command"
	case ${words[0]} in
	echopeer)
		[[ $2 == ready ]] || fail "the document shows '$2' for '$command', echopeer prints ready"
		startecho "${words[@]:1}"
		;;
	socat)
		command -v socat >/dev/null || skip "needs socat (Debian's socat)"
		startpeer '* @(listening|receiving) on *' socat -d -d "${words[@]:1}"
		;;
	*) fail "a peer the test does not know: $command" ;;
	esac
}

# echoes FILE SENT: whether FILE holds an output that the model of a datagram client's
# answers (tests/lib.sh) allows for the lines of the file SENT, up to its line '.' or its end.
echoes()
{
	local lines=() line
	while IFS= read -r line || [[ -n $line ]]; do
		[[ $line != .* ]] || break
		lines+=("$line")
	done <"$2"
	contents "$1"
	echoed "$out" "${lines[@]}"
}

# reports TEXT: sets $translated to TEXT with the number of every report in it ('recv error N',
# wherever it stands in a line) put into the clients' own number of the error that Linux's
# generic numbers name N.
reports()
{
	local rest=$1 line end name after
	local report='^(|.*[^[:lower:]])((socket|flagread|flagwrite|bind|connect|send|recv) error )([0-9]+)([^0-9].*)?$'
	translated=
	while [[ -n $rest ]]; do
		line=${rest%%$'\n'*}
		end=
		if [[ $rest == *$'\n'* ]]; then
			rest=${rest#*$'\n'} end=$'\n'
		else
			rest=
		fi
		after=
		while [[ $line =~ $report ]]; do
			name=${generic[${BASH_REMATCH[4]}]-}
			[[ -n $name ]] ||
				fail "the document shows '$line', whose number is no error of Linux's generic numbers"
			[[ -n ${errno[$name]-} ]] ||
				fail "the document shows '$line' ($name), which the clients' C library does not have"
			after=${BASH_REMATCH[2]}${errno[$name]}${BASH_REMATCH[5]}$after
			line=${BASH_REMATCH[1]}
		done
		translated+=$line$after$end
	done
}

# check runs one command of the example and compares its output with the text shown.
check()
{
	local command=$1 shown=$2 flags=$3 input=/dev/null sent=/dev/null within
	if [[ $flags == *interactive* ]]; then
		: >"$scratch/input"
		local expected="" line
		while IFS= read -r line; do
			if [[ $line == \>* ]]; then
				printf '%s\n' "${line#>}" >>"$scratch/input"
				expected+=">"
			else
				expected+="$line"$'\n'
			fi
		done < <(printf '%s' "$shown")
		[[ $shown == *$'\n' ]] || expected=${expected%$'\n'}
		shown=$expected
		input=$scratch/input
		sent=$input
	elif [[ $flags == *late* && $command == *\|* ]]; then
		bash -c "${command%%|*}" >"$scratch/input"
		sent=$scratch/input
	fi
	local translated
	reports "$shown"
	printf '%s' "$translated" >"$scratch/shown"
	within
	"${within[@]}" bash -c "$(localise "$command")" <"$input" >"$scratch/printed" \
		2>"$scratch/errors" || true
	[[ ! -s $scratch/errors ]] ||
		fail "'$command' wrote to standard error: $(cat "$scratch/errors")"
	if [[ $flags == *late* ]]; then
		echoes "$scratch/shown" "$sent" ||
			fail "'$command': the document shows output that no echo, late or in time, gives"
		echoes "$scratch/printed" "$sent" ||
			fail "'$command' printed output that no echo, late or in time, gives:
$(cat -A "$scratch/printed")"
	elif ! cmp -s "$scratch/shown" "$scratch/printed"; then
		fail "'$command' printed:
$(cat -A "$scratch/printed")
the document shows:
$(cat -A "$scratch/shown")"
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

# The document's examples: the records of example K (from 1) begin after marks[K-1].
mapfile -t records < <(blocks)
marks=()
for i in "${!records[@]}"; do
	[[ ${records[i]} != \#* ]] || marks+=("$i")
done
marks+=("${#records[@]}")
((number >= 1 && number < ${#marks[@]})) || fail "there is no such example"

# example K: sets $flags and $lines to the flags and the lines of example K.
example()
{
	local first=${marks[$1 - 1]} next=${marks[$1]}
	flags=${records[first]#\#}
	lines=("${records[@]:first+1:next-first-1}")
}

example "$number"
if [[ $flags == *netns* ]]; then
	neednetns
	netns=examples-$pid
	namespace "$netns"
fi
if [[ ${lines[*]} == *'$ socat '* ]] && ! command -v socat >/dev/null; then
	skip "needs socat (Debian's socat)"
fi
for ((k = 1; k < number; k++)); do
	example "$k"
	run "$flags" 0 "${lines[@]}"
done
example "$number"
run "$flags" 1 "${lines[@]}"
