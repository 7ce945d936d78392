#!/bin/sh
# unpack-target-libraries.sh DEBIAN_ARCH FOLDER
#
# Unpacks the target's libraries a cross build links beyond the C library
# (the terminal database's, from libncurses-dev, and the workbook
# libraries: libxlsxwriter, minizip, expat and zlib, each with its run-time
# library and libxlsxwriter's libssl, which the programs find where they are) into FOLDER, from Debian's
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
for package in libncurses-dev libxlsxwriter-dev libxlsxwriter4 \
  libssl3 libminizip-dev libminizip1 libexpat1-dev libexpat1 zlib1g-dev \
  zlib1g; do
  packages="$packages $package:$arch"
done
# shellcheck disable=SC2086 # one word a package
if ! (cd "$scratch" && apt-get download $packages >"$scratch/log" 2>&1); then
  cat "$scratch/log" >&2
  exit 1
fi
for package in "$scratch"/*.deb; do dpkg -x "$package" "$folder"; done
