# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the project's scripts: need() names a command or file and the Debian package
# that brings it; provide() installs what is missing when run as root, or says what to install.

# shellcheck source=tools/record.sh
source "$(dirname "${BASH_SOURCE[0]}")/record.sh"

missing=()

need()
{
	local what=$1 package=$2
	if [[ $what == /* ]]; then
		[[ -e $what ]] && return 0
	elif command -v "$what" >/dev/null 2>&1; then
		return 0
	fi
	missing+=("$package")
}

provide()
{
	((${#missing[@]})) || return 0
	local packages
	packages=$(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')
	if ((EUID != 0)); then
		echo "missing Debian packages: $packages" >&2
		echo "install them with: sudo apt-get install $packages" >&2
		exit 1
	fi
	echo "installing: $packages" >&2
	export DEBIAN_FRONTEND=noninteractive
	# Another install on the machine holds dpkg's lock for a while: wait for it, not fail.
	apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
	# shellcheck disable=SC2086 # one word per package
	apt-get -o DPkg::Lock::Timeout=600 install -y -qq $packages >&2
	missing=()
}

# needbuild: what builds the programs, and reads the project's records (tools/record.sh).
needbuild()
{
	need cmake cmake
	need jq jq
	need g++ g++
	need ninja ninja-build
}

# needtests: what a build with the tests needs beyond needbuild: GoogleTest, and libseccomp
# for the launcher's filter.
needtests()
{
	need /usr/include/gtest/gtest.h libgtest-dev
	need /usr/include/seccomp.h libseccomp-dev
}

# needarch ARCH: adds ARCH to dpkg's architectures when it is foreign and not there yet, so
# that provide() can install its packages (PACKAGE:ARCH).
needarch()
{
	[[ $1 != "$(dpkg --print-architecture)" ]] || return 0
	[[ $'\n'$(dpkg --print-foreign-architectures)$'\n' != *$'\n'$1$'\n'* ]] || return 0
	if ((EUID == 0)); then
		dpkg --add-architecture "$1"
	else
		echo "add the architecture with: sudo dpkg --add-architecture $1" >&2
	fi
}

# needpackage PACKAGE: the Debian package PACKAGE itself, for one that brings no command or
# file of its own to look for.
needpackage()
{
	[[ $(dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null) == installed ]] ||
		missing+=("$1")
}

# needtargets names what the builds for other machines need: each target's cross compiler,
# its musl, which is Debian's musl-dev for that architecture, brought through dpkg's
# multiarch, or else built from Debian's source by tools/musl, and qemu-user to run what they
# build. The targets come from their toolchain files, which CMake reads (cmake/targets.cmake),
# into the names of its record (targets, triplet, musltriplet, debianarch, qemuprogram):
# cmake and jq are installed first.
needtargets()
{
	local target arch record
	need cmake cmake
	need jq jq
	provide
	record=$(cmake -P "$(dirname "${BASH_SOURCE[0]}")/../cmake/targets.cmake")
	targets=() triplet=() musltriplet=() debianarch=()
	readrecord /dev/stdin <<<"$record"
	for target in "${targets[@]}"; do
		need "${triplet[$target]}-g++" "g++-${triplet[$target]//_/-}"
		arch=${debianarch[$target]-}
		if [[ -n $arch ]]; then
			needarch "$arch"
			need "/usr/lib/${musltriplet[$target]}/libc.a" "musl-dev:$arch"
		else
			need dpkg-source dpkg-dev
		fi
	done
	need qemu-aarch64 qemu-user
}
