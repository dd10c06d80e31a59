#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# readme.sh RECORD ERRORTABLE README [FILE...]: the board owner's README of the build whose
# record (lineclients.json) is RECORD has the guide to the archives and, for every code of the
# pages' table of error numbers ERRORTABLE (man/shared/errors.in), a row with the number that
# the build's C library gives it; and neither README nor any FILE names a tool of the
# repository (tools/...), which no board or installed system has. tools/release runs it on
# every archive, ctest on a build's README and pages.
set -euo pipefail
# shellcheck source=tools/record.sh
source "${BASH_SOURCE[0]%/*}/../../tools/record.sh"

fail()
{
	echo "FAIL: $*"
	exit 1
}

if (($# < 3)); then
	echo "usage: $0 RECORD ERRORTABLE README [FILE...]" >&2
	exit 2
fi
record=$1 table=$2 readme=$3
shift 3

target=''
declare -A errno=()
readrecord "$record" || fail "$record is no record of a build"
[[ -n $target && ${#errno[@]} -gt 0 ]] || fail "$record names no target or no error numbers"

grep -qx '## Which archive for which board' "$readme" || fail "$readme has no guide to the archives"
codes=$(awk -F'\t' '$1 ~ /^E[A-Z0-9]+$/ && $2 ~ /^[0-9]+$/ && $3 ~ /^[0-9]+$/ { print $1 }' "$table")
[[ -n $codes ]] || fail "$table has no row of error numbers"
for code in $codes; do
	[[ -n ${errno[$code]-} ]] || fail "the C library of $target has no $code"
	grep -q "^| $code | ${errno[$code]} | " "$readme" ||
		fail "$readme gives $code no row with $target's number ${errno[$code]}:" \
			"$(grep "^| $code |" "$readme" || echo none)"
done
named=$(grep -alF 'tools/' "$readme" "$@" || true)
[[ -z $named ]] || fail "these name a tool of the repository: $named"
echo "ok: $readme has the guide and the error numbers of $target, and no file names tools/"
