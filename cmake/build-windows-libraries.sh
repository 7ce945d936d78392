#!/bin/sh
# build-windows-libraries.sh FOLDER
#
# Builds the workbook libraries for the Windows programs, statically, with
# the project's mingw-w64 toolchain, into FOLDER (include/ and lib/):
# expat, minizip and libxlsxwriter (on that minizip) from Debian's own
# source packages, as Debian patches them; zlib is Debian's
# libz-mingw-w64-dev. Their sources are fetched, never kept. Needs a
# deb-src entry for the system's suite, dpkg-dev, cmake and ninja.
set -eu
folder=$(realpath -m "$1")
toolchain=$(cd "$(dirname "$0")" && pwd)/mingw-w64-x86_64.cmake
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
# As root the download warns that it runs unsandboxed: only a failure is
# told.
if ! apt-get source expat minizip libxlsxwriter >log 2>&1; then
  cat log >&2
  exit 1
fi
mkdir -p "$folder/include/minizip" "$folder/lib"
configure() {
  source=$1
  shift
  cmake -G Ninja -S "$source" -B "$source-build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$folder" \
    -DCMAKE_FIND_ROOT_PATH="$folder;/usr/x86_64-w64-mingw32" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$source.log" 2>&1 &&
    cmake --build "$source-build" >>"$source.log" 2>&1 &&
    cmake --install "$source-build" >>"$source.log" 2>&1 ||
    { cat "$source.log" >&2; exit 1; }
}
# Debian's patches test XML_DTD's value, which expat's own CMake build
# defines as nothing (its autotools build, which Debian uses, as 1).
sed -i 's/# *if XML_DTD == 1/#if defined(XML_DTD)/' expat-*/expat/lib/xmlparse.c
configure "$(echo expat-*)/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
  -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF
# minizip: its zip and unzip calls and their file calls, as zlib's own
# build of it has them.
(
  cd minizip-*/
  for part in ioapi unzip zip; do
    x86_64-w64-mingw32-gcc-posix -O2 -c "$part.c" -o "$scratch/$part.o"
  done
  cp ioapi.h unzip.h zip.h crypt.h "$folder/include/minizip/"
)
x86_64-w64-mingw32-ar rcs "$folder/lib/libminizip.a" ioapi.o unzip.o zip.o
# libxlsxwriter's search for minizip reads the version from zlib.h beside
# minizip's headers: it is given both.
zlib=/usr/x86_64-w64-mingw32
cp "$zlib/include/zlib.h" "$zlib/include/zconf.h" "$folder/include/"
configure "$(echo libxlsxwriter-*)" -DUSE_SYSTEM_MINIZIP=ON \
  -DMINIZIP_INCLUDE_DIR="$folder/include" \
  -DMINIZIP_LIBRARY="$folder/lib/libminizip.a" \
  -DZLIB_LIBRARY="$zlib/lib/libz.a" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
