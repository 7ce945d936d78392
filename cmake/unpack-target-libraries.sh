#!/bin/sh
# unpack-target-libraries.sh DEBIAN_ARCH FOLDER
#
# Unpacks the target's libraries a cross build links beyond the C library
# (minizip, expat and zlib for workbooks, all static; build-target-xlsxwriter.sh adds
# libxlsxwriter) into FOLDER, from Debian's
# packages for DEBIAN_ARCH (i386, arm64, s390x), without installing them:
# installed side by side, their versions would have to match the host's
# to the last security update. Needs the architecture added to dpkg
# (dpkg --add-architecture) and the package lists updated.
set -eu
arch=$1
folder=$2
mkdir -p "$folder"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# As root the download warns that it runs unsandboxed: only a failure is
# told.
packages=""
for package in libminizip-dev libexpat1-dev zlib1g-dev; do
  packages="$packages $package:$arch"
done
# shellcheck disable=SC2086 # one word a package
if ! (cd "$scratch" && apt-get download $packages >"$scratch/log" 2>&1); then
  cat "$scratch/log" >&2
  exit 1
fi
for package in "$scratch"/*.deb; do dpkg -x "$package" "$folder"; done
