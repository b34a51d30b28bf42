#!/usr/bin/env bash
# Sets up a Debian 12 machine for Kestrow, builds it, then runs it or its tests.
#   ./build.sh run    install what is missing, build, start the program
#   ./build.sh test   install what is missing, build, run every test
#   ./build.sh windows       cross-build the command line for Windows (MinGW-w64):
#                            build-windows/kestrow.exe with its DLLs beside it
#   ./build.sh windows-test  the same, then the core and command-line tests under Wine
set -euo pipefail
cd "$(dirname "$0")"
# KESTROW_JOBS limits the parallel jobs (default: every core).
JOBS=${KESTROW_JOBS:-$(nproc)}

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-translations-l10n libgl-dev
  libarchive-dev zlib1g-dev libisal-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  7zip python3 fonts-wqy-zenhei strace
)

# The Windows cross build: the -posix MinGW-w64 C++ compiler (std::thread),
# zlib for Windows, Wine to run the tests, GoogleTest's source (built for
# Windows with the tests) and nlohmann's JSON headers, make for 7-Zip.
# Named one by one: the mingw-w64 metapackage brings compilers not needed.
WINDOWS_PACKAGES=(
  cmake ninja-build dpkg-dev make
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
  googletest nlohmann-json3-dev
)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

# libarchive has no MinGW package: its Debian source (the suite's own version)
# is fetched once into .cache/windows and cross-built there with zlib only.
WIN_CACHE="$PWD/.cache/windows"
WIN_PREFIX="$WIN_CACHE/prefix"
TOOLCHAIN="$PWD/cmake/mingw-w64-x86_64.cmake"
MINGW=x86_64-w64-mingw32

# The Debian source of package $1, unpacked once into .cache/windows/src-$1.
fetch_source() {
  local src="$WIN_CACHE/src-$1"
  if compgen -G "$src/$1-*/debian/changelog" >/dev/null; then return 0; fi
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  if ! apt-get source --print-uris "$1" >/dev/null 2>&1; then
    # A source entry for the machine's own suite, so the source matches the
    # library the Linux build uses.
    local suite
    suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$suite" | "${sudo[@]}" tee /etc/apt/sources.list.d/kestrow-deb-src.sources >/dev/null
    "${sudo[@]}" apt-get update
  fi
  rm -rf "$src.part" && mkdir -p "$src.part"
  (cd "$src.part" && apt-get source --download-only "$1" &&
    dpkg-source --no-check -x "$1"_*.dsc)
  rm -rf "$src" && mv "$src.part" "$src"
}

source_dir() {
  local changelog
  changelog="$(compgen -G "$WIN_CACHE/src-$1/$1-*/debian/changelog" | head -1)"
  dirname "$(dirname "$changelog")"
}

# bzip2 and liblzma, which libarchive reads BZip2 and LZMA/XZ data with
# (ZIP entries of those methods, 7z archives), as the Linux build does: no
# MinGW packages either, so their Debian sources are cross-built too, as
# static libraries that go into libarchive.dll.
build_bzip2_windows() {
  [ -f "$WIN_PREFIX/lib/libbz2.a" ] && return 0
  fetch_source bzip2
  local dir obj="$WIN_CACHE/bzip2-build"
  dir="$(source_dir bzip2)"
  rm -rf "$obj" && mkdir -p "$obj" "$WIN_PREFIX/lib" "$WIN_PREFIX/include"
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    $MINGW-gcc-posix -O2 -c "$dir/$f.c" -o "$obj/$f.o"
  done
  $MINGW-ar rcs "$WIN_PREFIX/lib/libbz2.a" "$obj"/*.o
  cp "$dir/bzlib.h" "$WIN_PREFIX/include/"
}

build_lzma_windows() {
  [ -f "$WIN_PREFIX/lib/liblzma.a" ] && return 0
  fetch_source xz-utils
  local dir
  dir="$(source_dir xz-utils)"
  cmake -S "$dir" -B "$WIN_CACHE/lzma-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DBUILD_SHARED_LIBS=OFF
  cmake --build "$WIN_CACHE/lzma-build" -j"$JOBS" --target liblzma
  mkdir -p "$WIN_PREFIX/lib" "$WIN_PREFIX/include"
  cp "$WIN_CACHE/lzma-build/liblzma.a" "$WIN_PREFIX/lib/"
  cp -r "$dir/src/liblzma/api/lzma.h" "$dir/src/liblzma/api/lzma" "$WIN_PREFIX/include/"
}

build_libarchive_windows() {
  # Built before as below (a cache of an older recipe is built again).
  local recipe="zlib bzip2 lzma bcrypt"
  [ -f "$WIN_PREFIX/lib/libarchive.dll.a" ] &&
    [ "$(cat "$WIN_PREFIX/libarchive.recipe" 2>/dev/null)" = "$recipe" ] && return 0
  build_bzip2_windows
  build_lzma_windows
  fetch_source libarchive
  local dir
  dir="$(source_dir libarchive)"
  # Its probe for the Windows cryptography header and library spells them
  # "Bcrypt", which MinGW-w64 names "bcrypt": without it there is no AES
  # (WinZip AES entries, encrypted 7z) and no PBKDF2.
  sed -i 's/"Bcrypt.h"/"bcrypt.h"/; s/APPEND ADDITIONAL_LIBS "Bcrypt"/APPEND ADDITIONAL_LIBS "bcrypt"/' \
    "$dir/CMakeLists.txt"
  # zlib, bzip2 and liblzma; the front ends (bsdtar, bsdcpio, bsdcat) off,
  # which also leaves libarchive no use for a POSIX regex library. Its check
  # whether zlib wants ZLIB_WINAPI runs a program, which a cross build
  # cannot (CMake 3.25 crashes on it): Debian's zlib1.dll is built without it.
  rm -rf "$WIN_CACHE/libarchive-build"
  cmake -S "$dir" -B "$WIN_CACHE/libarchive-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$WIN_PREFIX" \
    -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_WERROR=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF \
    -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF \
    -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DPOSIX_REGEX_LIB=NONE \
    -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB=/usr/$MINGW/lib/libz.dll.a \
    -DBZIP2_INCLUDE_DIR="$WIN_PREFIX/include" -DBZIP2_LIBRARY_RELEASE="$WIN_PREFIX/lib/libbz2.a" \
    -DLIBLZMA_INCLUDE_DIR="$WIN_PREFIX/include" -DLIBLZMA_LIBRARY="$WIN_PREFIX/lib/liblzma.a" \
    -DCMAKE_C_FLAGS=-DLZMA_API_STATIC
  # The DLL alone (the static library would double the build) and its
  # import library and headers, laid out as an install would.
  cmake --build "$WIN_CACHE/libarchive-build" -j"$JOBS" --target archive
  mkdir -p "$WIN_PREFIX/bin" "$WIN_PREFIX/lib" "$WIN_PREFIX/include"
  cp "$WIN_CACHE/libarchive-build/bin/libarchive.dll" "$WIN_PREFIX/bin/"
  cp "$dir/libarchive/archive.h" "$dir/libarchive/archive_entry.h" "$WIN_PREFIX/include/"
  cp "$WIN_CACHE/libarchive-build/libarchive/libarchive.dll.a" "$WIN_PREFIX/lib/"
  echo "$recipe" >"$WIN_PREFIX/libarchive.recipe"
}

# The tests run the 7-Zip engine with a Windows 7-Zip: the standalone
# console program of Debian's 7-Zip source (7za: 7z, ZIP and the common
# formats, no RAR), cross-built once as .cache/windows/prefix/bin/7z.exe.
# Only the tests use it: the program finds the user's own 7-Zip in bin.
# -O1: the tests' archives are small, the build is half the time of -O2.
build_7zip_windows() {
  [ -f "$WIN_PREFIX/bin/7z.exe" ] && return 0
  fetch_source 7zip
  local dir out="$WIN_CACHE/7zip-build"
  dir="$(source_dir 7zip)"
  make -C "$dir/CPP/7zip/Bundles/Alone" -f makefile.gcc -j"$JOBS" \
    IS_MINGW=1 MSYSTEM=1 IS_X64=1 O="$out" \
    CC=$MINGW-gcc-posix CXX=$MINGW-g++-posix RC=$MINGW-windres \
    CFLAGS_BASE="-O1 -c -DNDEBUG -D_REENTRANT -D_FILE_OFFSET_BITS=64 -D_LARGEFILE_SOURCE"
  mkdir -p "$WIN_PREFIX/bin"
  cp "$out/7za.exe" "$WIN_PREFIX/bin/7z.exe"
}

build_windows() {
  build_libarchive_windows
  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_FIND_ROOT_PATH="$WIN_PREFIX" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/tools/wine-run" \
    -DKESTROW_WERROR="${KESTROW_WERROR:-OFF}" -DKESTROW_BUILD_BENCH=OFF "$@"
  cmake --build build-windows -j"$JOBS"
}

# KESTROW_WERROR=ON in the environment builds with the strict warnings, each
# one an error (CI does); unset or OFF builds without.
build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTROW_WERROR="${KESTROW_WERROR:-OFF}"
  cmake --build build -j"$JOBS"
}

case "${1:-}" in
  run)
    install_missing "${PACKAGES[@]}"
    build
    exec ./build/kestrow
    ;;
  test)
    install_missing "${PACKAGES[@]}"
    build
    cd build
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS"
    ;;
  windows)
    install_missing "${WINDOWS_PACKAGES[@]}"
    build_windows
    ;;
  windows-test)
    install_missing "${WINDOWS_PACKAGES[@]}"
    build_7zip_windows
    build_windows -DKESTROW_TEST_SEVEN_ZIP="$WIN_PREFIX/bin/7z.exe"
    cd build-windows
    # One wine server for the whole run (each test otherwise starts its
    # own, 6-10 s apiece); tools/wine-run sets the prefix and the locale.
    ../tools/wine-run --start-server
    trap '../tools/wine-run --stop-server' EXIT
    # Under load Wine now and then fails to start a program, which then
    # prints nothing at all: a test that fails is run once more (the log
    # shows both runs); one that fails twice fails the run.
    ctest --output-on-failure -j"$JOBS" --repeat until-pass:2
    ;;
  *)
    echo "usage: $0 run|test|windows|windows-test" >&2
    exit 2
    ;;
esac
