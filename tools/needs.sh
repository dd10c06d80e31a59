# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the project's scripts: need() names a command or file and the Debian package
# that brings it; provide() installs what is missing when run as root, or says what to install.

# shellcheck source=tools/record.sh
source "$(dirname "${BASH_SOURCE[0]}")/record.sh"

missing=() profiles=none aptupdated=0
# The top of the tree, whose debian/control names the builds' dependencies.
sourcetree=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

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

# needbuilddeps [PROFILE]: the Build-Depends of debian/control, with the build profile PROFILE
# when one is named (nocheck: the programs' build alone, without the tools of the tests), for
# provide() to check with dpkg-checkbuilddeps and install with apt-get build-dep. Once a call
# has asked for the whole list, it stays asked for.
needbuilddeps()
{
	need dpkg-checkbuilddeps dpkg-dev
	[[ -z $profiles ]] || profiles=${1:-}
}

provide()
{
	local packages unmet profile=()
	if ((${#missing[@]})); then
		packages=$(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')
		if ((EUID != 0)); then
			echo "missing Debian packages: $packages" >&2
			echo "install them with: sudo apt-get install $packages" >&2
			exit 1
		fi
		echo "installing: $packages" >&2
		# shellcheck disable=SC2086 # one word per package
		aptget install $packages
		missing=()
	fi
	[[ $profiles != none ]] || return 0
	[[ -z $profiles ]] || profile=(-P "$profiles")
	profiles=none
	unmet=$(dpkg-checkbuilddeps "${profile[@]}" "$sourcetree/debian/control" 2>&1) && return 0
	unmet=${unmet#*Unmet build dependencies: }
	if ((EUID != 0)); then
		echo "missing build dependencies of debian/control: $unmet" >&2
		echo "install them with: sudo apt-get build-dep" "${profile[@]}" "$sourcetree" >&2
		exit 1
	fi
	echo "installing the build dependencies of debian/control: $unmet" >&2
	aptget build-dep "${profile[@]}" "$sourcetree"
}

# aptget COMMAND...: apt-get COMMAND for provide(), with apt's lists brought up to date once.
aptget()
{
	export DEBIAN_FRONTEND=noninteractive
	# Another install on the machine holds dpkg's lock for a while: wait for it, not fail.
	((aptupdated)) || apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
	aptupdated=1
	apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@" >&2
}

# needbuild: what a build of the programs needs: g++, which Debian's build-essential gives
# every package's build, and the Build-Depends of debian/control but the tests' (nocheck); and
# jq, which reads the project's records (tools/record.sh).
needbuild()
{
	need jq jq
	need g++ g++
	needbuilddeps nocheck
}

# needtests: what a build with the tests needs: g++ and every Build-Depends of debian/control,
# where the tools of the tests are those of the profile <!nocheck> (GoogleTest, libseccomp for
# the launcher's filter, strace, iproute2, nftables, socat, mandoc).
needtests()
{
	need g++ g++
	needbuilddeps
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
