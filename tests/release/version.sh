#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# version.sh debian|changes VERSION SOURCE_DIR: the newest entry of debian/changelog, or the
# first release heading of CHANGELOG.md, must name VERSION. Exit status 77 means skipped.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "${BASH_SOURCE[0]%/*}/../lib.sh"

if (($# != 3)); then
	echo "usage: $0 debian|changes VERSION SOURCE_DIR" >&2
	exit 2
fi
log=$1 version=$2 source=$3
case $log in
debian)
	command -v dpkg-parsechangelog >/dev/null ||
		skip "dpkg-parsechangelog is missing (Debian package dpkg-dev)"
	found=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
	where=debian/changelog
	;;
changes)
	found=$(sed -n 's/^## \[\([^]]*\)\] - [0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}$/\1/p' \
		"$source/CHANGELOG.md" | head -n 1)
	where="the first release heading of CHANGELOG.md"
	;;
*)
	echo "usage: $0 debian|changes VERSION SOURCE_DIR" >&2
	exit 2
	;;
esac
[[ $found == "$version" ]] || fail "the project's version is $version, $where has '$found'"
echo "ok: $where has $version"
