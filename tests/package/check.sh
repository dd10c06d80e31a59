#!/usr/bin/env bash
# check.sh BUILD_DIR: builds the Debian package of a built tree and checks what it holds,
# then installs the tree under a scratch prefix and renders every installed manual page.
#
# Everything is written to a temporary directory; the build tree is only read, except for
# the install manifests that cmake and cpack always leave in it.

set -euo pipefail

programs=(tcpline udpbulk udpsmall)
failures=0
passes=0

fail()
{
	echo "FAIL: $*"
	failures=$((failures + 1))
}

pass()
{
	echo "ok: $*"
	passes=$((passes + 1))
}

# samefiles GOT PASS-MESSAGE FAIL-MESSAGE: the file list GOT must be the expected list.
samefiles()
{
	if [ "$1" = "$expectedlist" ]; then
		pass "$2"
	else
		fail "$3:"
		diff <(echo "$expectedlist") <(echo "$1") | sed -n 's/^[<>]/    &/p' || true
	fi
}

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
	echo "usage: $0 BUILD_DIR (a configured and built tree)" >&2
	exit 2
fi
build=$(cd "$1" && pwd)

missing=()
for tool in cmake cpack dpkg-deb man groff readelf; do
	command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
	echo "FAIL: missing tools: ${missing[*]}" \
		"(Debian packages: cmake, dpkg, man-db, groff-base, binutils)"
	exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/package-check.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

# A locale that exists everywhere, so that man has nothing to say about the locale itself.
if locale -a 2>/dev/null | grep -ix 'c\.utf-\?8' >/dev/null; then
	export LC_ALL=C.UTF-8
else
	export LC_ALL=C
fi
export MANWIDTH=80
unset MANPAGER PAGER MANOPT

cachevalue()
{
	sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
here=$(cachevalue DEFAULT_HERE)
there=$(cachevalue DEFAULT_THERE)

expected=()
for p in "${programs[@]}"; do
	expected+=("usr/bin/$p")
done
for p in "${programs[@]}"; do
	expected+=("usr/share/man/man1/$p.1")
done
expectedlist=$(printf '%s\n' "${expected[@]}" | sort)

# --- the package -------------------------------------------------------------------------

if ! (cd "$build" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg") \
	>"$scratch/cpack.log" 2>&1; then
	fail "cpack -G DEB failed:"
	sed 's/^/    /' "$scratch/cpack.log"
	echo "$passes passed, $failures failed"
	exit 1
fi
debs=("$scratch"/pkg/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
	fail "cpack made ${#debs[@]} packages, not one: ${debs[*]##*/}"
	echo "$passes passed, $failures failed"
	exit 1
fi
deb=${debs[0]}
pass "cpack made ${deb##*/}"

# Every entry that is not a directory, without the leading "./".
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)
samefiles "$contents" "package holds exactly the three programs and their pages" \
	"package contents differ from the programs and their pages"
for p in "${programs[@]}"; do
	mode=$(dpkg-deb -c "$deb" | awk -v f="./usr/bin/$p" '$6 == f { print $1 }')
	[ "$mode" = "-rwxr-xr-x" ] || fail "usr/bin/$p has mode '$mode', not -rwxr-xr-x"
done

field()
{
	dpkg-deb -f "$deb" "$1"
}
depends=$(field Depends)
if [[ "$depends" =~ ^libc6(\ \(\>=\ [0-9]+(\.[0-9]+)*\))?$ ]]; then
	pass "Depends: $depends"
else
	fail "Depends is '$depends', not libc6 alone"
fi
[ -z "$(field Pre-Depends)$(field Recommends)" ] ||
	fail "the package has Pre-Depends or Recommends: $(field Pre-Depends) $(field Recommends)"
[ "$(field Package)" = "lineclients" ] || fail "Package is '$(field Package)', not lineclients"
[ "$(field Section)" = "net" ] || fail "Section is '$(field Section)', not net"
[ -n "$(field Maintainer)" ] || fail "the package names no Maintainer"
[ -n "$(field Description)" ] || fail "the package has no Description"

# The Depends line is only true if the programs need no library but the C library.
dpkg-deb -x "$deb" "$scratch/deb"
for p in "${programs[@]}"; do
	needed=$(readelf -d "$scratch/deb/usr/bin/$p" 2>&1 |
		sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u | tr '\n' ' ' || true)
	if [ "$needed" = "libc.so.6 " ]; then
		pass "$p needs libc.so.6 alone"
	else
		fail "$p needs '${needed% }', not libc.so.6 alone"
	fi
done

# --- the installed tree ------------------------------------------------------------------

prefix="$scratch/prefix"
if ! cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
	fail "cmake --install failed:"
	sed 's/^/    /' "$scratch/install.log"
	echo "$passes passed, $failures failed"
	exit 1
fi
installed=$(cd "$prefix" && find . ! -type d | sed 's/^\.\///' |
	sed 's/^bin\//usr\/bin\//; s/^share\//usr\/share\//' | sort)
samefiles "$installed" "cmake --install gives bin/{${programs[*]}} and share/man/man1/*.1 alone" \
	"cmake --install gives other files than the programs and their pages"

for p in "${programs[@]}"; do
	page="$prefix/share/man/man1/$p.1"
	[ -f "$page" ] || continue
	if ! cmp -s "$page" "$scratch/deb/usr/share/man/man1/$p.1"; then
		fail "$p.1 in the package differs from the installed one"
	fi
	status=0
	man --warnings -l "$page" >"$scratch/$p.txt" 2>"$scratch/$p.err" || status=$?
	if [ $status -ne 0 ] || [ -s "$scratch/$p.err" ]; then
		fail "man -l $p.1 exited $status or wrote to stderr:"
		sed 's/^/    /' "$scratch/$p.err"
		continue
	fi
	groff -t -man -ww -z "$page" >"$scratch/$p.groff" 2>&1 ||
		echo "groff exited with status $?" >>"$scratch/$p.groff"
	if [ -s "$scratch/$p.groff" ]; then
		fail "groff warns about $p.1:"
		sed 's/^/    /' "$scratch/$p.groff"
		continue
	fi
	title=$(head -n 1 "$scratch/$p.txt")
	if [[ "$title" != "${p^^}(1)"* ]]; then
		fail "$p.1 renders with the title '$title'"
		continue
	fi
	if grep -q '@[A-Z_]*@' "$page"; then
		fail "$p.1 still holds placeholders: $(grep -o '@[A-Z_]*@' "$page" | sort -u | tr '\n' ' ')"
		continue
	fi
	if ! grep -Eq "^ +local +${here//./\\.} " "$scratch/$p.txt" ||
		! grep -Eq "^ +peer +${there//./\\.} +9000 " "$scratch/$p.txt"; then
		fail "$p.1 does not show this build's defaults $here and $there"
		continue
	fi
	pass "man -l $p.1 renders without a warning and shows the defaults $here, $there"
done

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
