#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# note.sh JSON: every client of the build under test carries one package metadata note, and it
# is JSON, whole: ld leaves out a note it cannot read, with a warning alone. Its architecture
# is also that of the program's own ELF header, by Debian's name, on the machines of the
# release and on this host. With no JSON the linker made no note: skipped, status 77.
set -euo pipefail
# shellcheck source=tests/lib.sh
source "${BASH_SOURCE[0]%/*}/../lib.sh"
# readelf's words are read, which another locale translates.
export LC_ALL=C

if (($# != 1)); then
	echo "usage: $0 JSON" >&2
	exit 2
fi
expected=$1
[[ -n $expected ]] || skip "the linker of $build makes no package metadata note (GNU ld 2.39 on)"
command -v readelf >/dev/null || skip "readelf is missing (Debian package binutils)"

# elfarch PROGRAM: the Debian architecture of PROGRAM from its ELF header, for the machines of
# the release, and this host's for a program of this host's machine; nothing for another.
elfarch()
{
	local headers machine
	headers=$(readelf -hW "$1")
	machine=$(sed -n 's/^ *Machine: *//p' <<<"$headers")
	case $machine in
	*X86-64) echo amd64 ;;
	AArch64) echo arm64 ;;
	*80386) echo i386 ;;
	RISC-V) echo riscv64 ;;
	ARM)
		case $headers in
		*hard-float*) echo armhf ;;
		*soft-float*) echo armel ;;
		esac
		;;
	MIPS*)
		case $headers in
		*'little endian'*) echo mipsel ;;
		*'big endian'*) echo mips ;;
		esac
		;;
	*)
		if [[ $(readelf -hW /proc/self/exe) == *"Machine: "*" $machine"$'\n'* ]] &&
			command -v dpkg >/dev/null; then
			dpkg --print-architecture
		fi
		;;
	esac
}

for name in "${clients[@]}"; do
	subject=$name
	notes=$(readelf -n "${program[$name]}" | sed -n 's/.*Packaging Metadata: //p')
	[[ $notes == "$expected" ]] ||
		fail "${program[$name]} carries the note '$notes', not '$expected'"
	arch=$(elfarch "${program[$name]}")
	[[ -z $arch || $notes == *'"architecture":"'"$arch"'"'* ]] ||
		fail "${program[$name]} is a program for $arch, its note names another: $notes"
	echo "ok: $name: $notes"
done
