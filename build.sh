#!/usr/bin/env bash
# Sets up a Debian 12 machine for Kestrow, builds it, then runs it or its tests.
#   ./build.sh run    install what is missing, build, start the program
#   ./build.sh test   install what is missing, build, run every test
#   ./build.sh windows       cross-build the command line for Windows (MinGW-w64):
#                            build-windows/kestrow.exe with its DLLs beside it
#   ./build.sh windows-test  the same, then the core and command-line tests under Wine
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-translations-l10n libgl-dev
  libarchive-dev zlib1g-dev libisal-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  7zip python3 fonts-wqy-zenhei
)

# The Windows cross build: the -posix MinGW-w64 C++ compiler (std::thread),
# zlib for Windows, Wine to run the tests, GoogleTest's source (built for
# Windows with the tests). Named one by one: the mingw-w64
# metapackage brings compilers not needed here.
WINDOWS_PACKAGES=(
  cmake ninja-build dpkg-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
  googletest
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

fetch_libarchive_source() {
  local src="$WIN_CACHE/src"
  if compgen -G "$src/libarchive-*/CMakeLists.txt" >/dev/null; then return 0; fi
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  if ! apt-get source --print-uris libarchive >/dev/null 2>&1; then
    # A source entry for the machine's own suite, so the source matches the
    # library the Linux build uses.
    local suite
    suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$suite" | "${sudo[@]}" tee /etc/apt/sources.list.d/kestrow-deb-src.sources >/dev/null
    "${sudo[@]}" apt-get update
  fi
  rm -rf "$src.part" && mkdir -p "$src.part"
  (cd "$src.part" && apt-get source --download-only libarchive &&
    dpkg-source --no-check -x libarchive_*.dsc)
  rm -rf "$src" && mv "$src.part" "$src"
}

build_libarchive_windows() {
  [ -f "$WIN_PREFIX/lib/libarchive.dll.a" ] && return 0
  fetch_libarchive_source
  local dir
  dir="$(dirname "$(compgen -G "$WIN_CACHE/src/libarchive-*/CMakeLists.txt" | head -1)")"
  # zlib only; the front ends (bsdtar, bsdcpio, bsdcat) off, which also
  # leaves libarchive no use for a POSIX regex library. Its check whether
  # zlib wants ZLIB_WINAPI runs a program, which a cross build cannot (CMake
  # 3.25 crashes on it): Debian's zlib1.dll is built without it.
  cmake -S "$dir" -B "$WIN_CACHE/libarchive-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$WIN_PREFIX" \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_WERROR=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF \
    -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF \
    -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF \
    -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DPOSIX_REGEX_LIB=NONE \
    -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB=/usr/x86_64-w64-mingw32/lib/libz.dll.a
  # The DLL alone (the static library would double the build) and its
  # import library and headers, laid out as an install would.
  cmake --build "$WIN_CACHE/libarchive-build" -j"$(nproc)" --target archive
  mkdir -p "$WIN_PREFIX/bin" "$WIN_PREFIX/lib" "$WIN_PREFIX/include"
  cp "$WIN_CACHE/libarchive-build/bin/libarchive.dll" "$WIN_PREFIX/bin/"
  cp "$dir/libarchive/archive.h" "$dir/libarchive/archive_entry.h" "$WIN_PREFIX/include/"
  cp "$WIN_CACHE/libarchive-build/libarchive/libarchive.dll.a" "$WIN_PREFIX/lib/"
}

build_windows() {
  build_libarchive_windows
  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_FIND_ROOT_PATH="$WIN_PREFIX" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/tools/wine-run" \
    -DKESTROW_WERROR="${KESTROW_WERROR:-OFF}" -DKESTROW_BUILD_BENCH=OFF
  cmake --build build-windows -j"$(nproc)"
}

# KESTROW_WERROR=ON in the environment builds with the strict warnings, each
# one an error (CI does); unset or OFF builds without.
build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTROW_WERROR="${KESTROW_WERROR:-OFF}"
  cmake --build build -j"$(nproc)"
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
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
    ;;
  windows)
    install_missing "${WINDOWS_PACKAGES[@]}"
    build_windows
    ;;
  windows-test)
    install_missing "${WINDOWS_PACKAGES[@]}"
    build_windows
    cd build-windows
    # One wine server for the whole run (each test otherwise starts its
    # own, 6-10 s apiece); tools/wine-run sets the prefix and the locale.
    ../tools/wine-run --start-server
    trap '../tools/wine-run --stop-server' EXIT
    ctest --output-on-failure -j"$(nproc)"
    ;;
  *)
    echo "usage: $0 run|test|windows|windows-test" >&2
    exit 2
    ;;
esac
