#!/bin/sh
# build-target-xlsxwriter.sh DEBIAN_ARCH FOLDER
#
# Builds libxlsxwriter statically for a cross build (i386, arm64, s390x)
# from Debian's source package, with the project's cross toolchain, on the
# minizip and zlib unpack-target-libraries.sh put in FOLDER, and installs
# it there (lib/, include/): Debian ships it as a shared library only, and
# the programs need no library but the C library where they run. Needs a
# deb-src entry for the system's suite, dpkg-dev, cmake and ninja.
set -eu
arch=$1
folder=$(realpath -m "$2")
case $arch in
i386) triple=i686-linux-gnu processor=i686 multiarch=i386-linux-gnu ;;
arm64) triple=aarch64-linux-gnu processor=aarch64 multiarch=aarch64-linux-gnu ;;
s390x) triple=s390x-linux-gnu processor=s390x multiarch=s390x-linux-gnu ;;
*) echo "build-target-xlsxwriter.sh: no cross build for $arch" >&2; exit 2 ;;
esac
toolchain=$(cd "$(dirname "$0")" && pwd)/debian-cross.cmake
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
# As root the download warns that it runs unsandboxed: only a failure is
# told.
if ! apt-get source libxlsxwriter >log 2>&1; then
  cat log >&2
  exit 1
fi
libraries=$folder/usr/lib/$multiarch
# Its own MD5 and temporary files (no libssl), on the target's minizip and
# zlib.
if ! { cmake -G Ninja -S libxlsxwriter-*/ -B build \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKVR_CROSS_TRIPLE="$triple" \
    -DKVR_CROSS_PROCESSOR="$processor" -DKVR_CROSS_LIBRARIES="$folder" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$folder" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF \
    -DUSE_SYSTEM_MINIZIP=ON -DMINIZIP_INCLUDE_DIR="$folder/usr/include" \
    -DMINIZIP_LIBRARY="$libraries/libminizip.a" \
    -DZLIB_INCLUDE_DIR="$folder/usr/include" \
    -DZLIB_LIBRARY="$libraries/libz.a" \
    -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF &&
  cmake --build build && cmake --install build; } >build.log 2>&1; then
  cat build.log >&2
  exit 1
fi
