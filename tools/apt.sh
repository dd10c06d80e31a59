# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the scripts that make Debian chroots: what this machine's apt is configured
# with, read at run time, so that every chroot comes from the same mirrors as the machine's
# own packages.

# aptsources: sets $suite to this machine's Debian release, $mirrors to one "deb URI SUITE
# main" for each Debian source of main that apt has (the release, its updates, its security
# fixes), and $archive to the URI of the release's own, where other suites are found too.
aptsources()
{
	local uri release
	suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
	mirrors=() archive=
	# shellcheck disable=SC2016 # apt's own fields
	while read -r uri release; do
		mirrors+=("deb $uri $release main")
		[[ $release != "$suite" ]] || archive=$uri
	done < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' \
		'Identifier: Packages' 'Origin: Debian' 'Component: main' | LC_ALL=C sort -u)
	if [[ -z $archive ]]; then
		echo "apt is configured with no Debian source of main for $suite" >&2
		exit 1
	fi
}
