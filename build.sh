#!/usr/bin/env bash
# Sets up a Debian 12 machine for Kestrow, builds it, then runs it or its tests.
#   ./build.sh run    install what is missing, build, start the program
#   ./build.sh test   install what is missing, build, run every test
#   ./build.sh windows       cross-build for Windows (MinGW-w64): build-windows/kestrow.exe
#                            (the windows), kestrow.com (the console) and their DLLs
#   ./build.sh windows-test  the same, then every test under Wine
#   ./build.sh windows-package  the same as windows, then build-windows/dist: the
#                            portable zip, the setup program and their SHA256SUMS
#   ./build.sh windows-bench [options]  both builds, then bench/windows_bench.py: the
#                            Windows program under Wine against the Windows 7-Zip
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
# zlib for Windows, Wine to run the tests, GoogleTest's source and
# nlohmann's JSON headers, make for 7-Zip, Debian's Qt for the host tools
# (moc, rcc, uic) that Qt for Windows is built with and used with, and Qt's
# translations, nasm for ISA-L's assembly.
# Named one by one: the mingw-w64 metapackage brings compilers not needed.
WINDOWS_PACKAGES=(
  cmake ninja-build dpkg-dev make
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
  googletest nlohmann-json3-dev
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n nasm
)
# The Windows package: the setup program's maker and the zip's.
WINDOWS_PACKAGE_TOOLS=(nsis python3)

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

# The libraries the Windows build needs and Debian has no MinGW packages of
# (Qt, libarchive, bzip2, liblzma, ISA-L, libcrypto, 7-Zip, GoogleTest) are cross-built from
# Debian's sources once per machine into the user's cache, shared by every
# checkout: each one into a folder of its own named by its version and how
# it is built, made as NAME.part and renamed when whole, under a lock of its
# own (other checkouts may build the same one at the same time).
KESTROW_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/kestrow/windows"
TOOLCHAIN="$PWD/cmake/mingw-w64-x86_64.cmake"
QT_OPTIONS="$PWD/cmake/qt-windows.options"
MINGW=x86_64-w64-mingw32
# The Qt build is a one-off: it may take more jobs than the rest.
QT_JOBS=${KESTROW_QT_JOBS:-$JOBS}

as_root() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

# A deb-src entry for the machine's own suite, so that a source matches the
# library (and for Qt the host tools) the Linux build uses.
ensure_deb_src() {
  apt-get source --print-uris "$1" >/dev/null 2>&1 && return 0
  local suite
  suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$suite" | as_root tee /etc/apt/sources.list.d/kestrow-deb-src.sources >/dev/null
  as_root apt-get update
}

# The version apt-get source gives for source package $1 (no epoch).
source_version() {
  ensure_deb_src "$1"
  apt-get source --print-uris "$1" 2>/dev/null |
    sed -n "s/.* $1_\([^ ]*\)\.dsc .*/\1/p" | head -1
}

# cached NAME FUNCTION ARGS...: $KESTROW_CACHE/NAME, made once by
# FUNCTION ARGS... DEST, which builds into DEST (NAME.part, renamed when
# FUNCTION succeeds). The lock makes a second checkout wait for the first.
cached() {
  local name=$1
  shift
  local dest="$KESTROW_CACHE/$name"
  [ -d "$dest" ] && return 0
  mkdir -p "$KESTROW_CACHE"
  (
    exec 9>"$dest.lock"
    flock 9
    [ -d "$dest" ] && exit 0
    rm -rf "$dest.part"
    mkdir -p "$dest.part"
    "$@" "$dest.part"
    mv "$dest.part" "$dest"
  )
}

# The Debian source of package $1 version $2, unpacked into
# $KESTROW_CACHE/src-$1-$2/$1-<upstream version>.
fetch_source_into() {
  (cd "$3" && apt-get source --download-only "$1=$2" &&
    dpkg-source --no-check -x "$1_${2#*:}.dsc" && rm -f ./*.tar.* ./*.dsc)
}
fetch_source() {
  # Its output to stderr: the caller takes the folder from stdout.
  cached "src-$1-$2" fetch_source_into "$1" "$2" >&2
  local changelog
  changelog="$(compgen -G "$KESTROW_CACHE/src-$1-$2/*/debian/changelog" | head -1)"
  dirname "$(dirname "$changelog")"
}

# bzip2 and liblzma, which libarchive reads BZip2 and LZMA/XZ data with
# (ZIP entries of those methods, 7z archives), as the Linux build does:
# static libraries that go into libarchive.dll.
build_bzip2_into() {
  local dir=$1 out=$2
  mkdir -p "$out/obj" "$out/lib" "$out/include"
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    $MINGW-gcc-posix -O2 -c "$dir/$f.c" -o "$out/obj/$f.o"
  done
  $MINGW-ar rcs "$out/lib/libbz2.a" "$out"/obj/*.o
  rm -rf "$out/obj"
  cp "$dir/bzlib.h" "$out/include/"
}

build_lzma_into() {
  local dir=$1 out=$2
  cmake -S "$dir" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DBUILD_SHARED_LIBS=OFF
  cmake --build "$out/build" -j"$JOBS" --target liblzma
  mkdir -p "$out/lib" "$out/include"
  cp "$out/build/liblzma.a" "$out/lib/"
  cp -r "$dir/src/liblzma/api/lzma.h" "$dir/src/liblzma/api/lzma" "$out/include/"
  rm -rf "$out/build"
}

# libarchive with zlib, bzip2, liblzma and Windows' own cryptography (WinZip
# AES entries, encrypted 7z), as the Linux one reads them: the DLL, its
# import library and headers, laid out as an install would.
build_libarchive_into() {
  local src=$1 bz2=$2 lzma=$3 out=$4 dir
  # Patched in a copy: the unpacked source is shared.
  dir="$out/src"
  cp -r "$src" "$dir"
  # Its probe for the Windows cryptography header and library spells them
  # "Bcrypt", which MinGW-w64 names "bcrypt": without it there is no AES
  # (WinZip AES entries, encrypted 7z) and no PBKDF2.
  sed -i 's/"Bcrypt.h"/"bcrypt.h"/; s/APPEND ADDITIONAL_LIBS "Bcrypt"/APPEND ADDITIONAL_LIBS "bcrypt"/' \
    "$dir/CMakeLists.txt"
  # The front ends (bsdtar, bsdcpio, bsdcat) off, which also leaves
  # libarchive no use for a POSIX regex library. Its check whether zlib
  # wants ZLIB_WINAPI runs a program, which a cross build cannot (CMake
  # 3.25 crashes on it): Debian's zlib1.dll is built without it.
  cmake -S "$dir" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_WERROR=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF \
    -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF \
    -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DPOSIX_REGEX_LIB=NONE \
    -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB=/usr/$MINGW/lib/libz.dll.a \
    -DBZIP2_INCLUDE_DIR="$bz2/include" -DBZIP2_LIBRARY_RELEASE="$bz2/lib/libbz2.a" \
    -DLIBLZMA_INCLUDE_DIR="$lzma/include" -DLIBLZMA_LIBRARY="$lzma/lib/liblzma.a" \
    -DCMAKE_C_FLAGS=-DLZMA_API_STATIC
  # The DLL alone: the static library would double the build.
  cmake --build "$out/build" -j"$JOBS" --target archive
  mkdir -p "$out/bin" "$out/lib" "$out/include"
  cp "$out/build/bin/libarchive.dll" "$out/bin/"
  cp "$dir/libarchive/archive.h" "$dir/libarchive/archive_entry.h" "$out/include/"
  cp "$out/build/libarchive/libarchive.dll.a" "$out/lib/"
  rm -rf "$out/build" "$dir"
}

# ISA-L (inflate and CRC-32 of ZIP entries, as on Linux): Debian's source
# builds for MinGW with its own makefile, its assembly with nasm in the
# win64 object format. The CRC and igzip units alone, as a static library
# that goes into the program.
build_isal_into() {
  local dir=$1 out=$2
  # make writes its objects into the source's folder: a copy of its own.
  cp -r "$dir" "$out/src"
  make -C "$out/src" -f Makefile.unx -j"$JOBS" arch=mingw host_cpu=x86_64 units="crc igzip" \
    AS=nasm CC=$MINGW-gcc-posix AR=$MINGW-ar lib
  mkdir -p "$out/lib" "$out/include/isa-l"
  cp "$out/src"/include/*.h "$out/include/isa-l/"
  cp "$out/src/bin/isa-l.a" "$out/lib/libisal.a"
  rm -rf "$out/src"
}

# OpenSSL's libcrypto for SHA-256 (manifests, reports, verify), as on
# Linux: its assembly uses the CPU's SHA instructions, which Windows' own
# BCrypt does too, but Wine's computes in plain C (about 3 s a GiB). The
# static library alone, without what SHA-256 and its random source do not
# need; built outside the shared source.
build_crypto_into() {
  local dir=$1 out=$2
  mkdir -p "$out/build"
  (cd "$out/build" && perl "$dir/Configure" mingw64 --cross-compile-prefix=$MINGW- \
    no-shared no-tests no-engine no-module no-dso no-ui-console no-legacy no-comp \
    no-ssl3 no-dtls no-srp no-ocsp no-cms no-ts no-ct &&
    make -j"$JOBS" build_generated && make -j"$JOBS" libcrypto.a)
  mkdir -p "$out/lib" "$out/include/openssl"
  cp "$out/build/libcrypto.a" "$out/lib/"
  cp "$dir"/include/openssl/*.h "$out/build"/include/openssl/*.h "$out/include/openssl/"
  rm -rf "$out/build"
}

# The Windows 7-Zip the tests run the 7-Zip engine with: the standalone
# console program of Debian's 7-Zip source (7za: 7z, ZIP and the common
# formats, no RAR), as bin/7z.exe. Only the tests use it: the program finds
# the user's own 7-Zip in its bin folder. $2 is the optimisation: -O1 for
# the tests, whose archives are small (the build is half the time of -O2);
# -O2, as 7-Zip's own makefile builds it, for the benchmark's reference.
build_7zip_into() {
  local dir=$1 level=$2 out=$3
  # make writes its objects beside the makefile's folder: a copy of its own.
  cp -r "$dir" "$out/src"
  make -C "$out/src/CPP/7zip/Bundles/Alone" -f makefile.gcc -j"$JOBS" \
    IS_MINGW=1 MSYSTEM=1 IS_X64=1 O="$out/obj" \
    CC=$MINGW-gcc-posix CXX=$MINGW-g++-posix RC=$MINGW-windres \
    CFLAGS_BASE="$level -c -DNDEBUG -D_REENTRANT -D_FILE_OFFSET_BITS=64 -D_LARGEFILE_SOURCE"
  mkdir -p "$out/bin"
  cp "$out/obj/7za.exe" "$out/bin/7z.exe"
  rm -rf "$out/src" "$out/obj"
}

# GoogleTest from Debian's googletest package (its source is what the
# package installs), as static libraries for the tests.
build_googletest_into() {
  local out=$1
  cmake -S /usr/src/googletest -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$out" \
    -Dgtest_force_shared_crt=ON
  cmake --build "$out/build" -j"$JOBS"
  cmake --install "$out/build"
  rm -rf "$out/build"
}

# Qt's qtbase, shared, with the options of cmake/qt-windows.options and
# Debian's own Qt as the host tools (moc, rcc, uic; they must be the same
# version, so the source is the one of the installed tools). Installed as
# for its final folder $1 (Qt's CMake files find everything relative to
# themselves), into $2.
build_qt_into() {
  local src=$1 final=$2 out=$3 options=()
  while read -r line; do
    line="${line%%#*}"
    line="$(echo "$line" | xargs)"
    [ -n "$line" ] && options+=("$line")
  done <"$QT_OPTIONS"
  cmake -S "$src" -B "$out/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$final" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    "${options[@]}"
  cmake --build "$out/build" -j"$QT_JOBS"
  cmake --install "$out/build" --prefix "$out"
  rm -rf "$out/build"
  # Qt's own texts (确定, 取消) in Chinese, from Debian's translations.
  mkdir -p "$out/translations"
  cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$out/translations/"
}

# Each library's folder in the cache, set by windows_libraries.
QT_PREFIX="" BZIP2_PREFIX="" LZMA_PREFIX="" LIBARCHIVE_PREFIX="" SEVEN_ZIP_PREFIX="" GTEST_PREFIX=""
ISAL_PREFIX="" CRYPTO_PREFIX=""

windows_libraries() {
  local v src
  v="$(source_version bzip2)"
  src="$(fetch_source bzip2 "$v")"
  BZIP2_PREFIX="$KESTROW_CACHE/bzip2-$v"
  cached "bzip2-$v" build_bzip2_into "$src"
  v="$(source_version xz-utils)"
  src="$(fetch_source xz-utils "$v")"
  LZMA_PREFIX="$KESTROW_CACHE/liblzma-$v"
  cached "liblzma-$v" build_lzma_into "$src"
  # Named by the version and the recipe: a cache of another recipe stays
  # apart.
  v="$(source_version libarchive)"
  src="$(fetch_source libarchive "$v")"
  LIBARCHIVE_PREFIX="$KESTROW_CACHE/libarchive-$v-zlib-bzip2-lzma-bcrypt"
  cached "${LIBARCHIVE_PREFIX##*/}" build_libarchive_into "$src" "$BZIP2_PREFIX" "$LZMA_PREFIX"
  v="$(source_version libisal)"
  src="$(fetch_source libisal "$v")"
  ISAL_PREFIX="$KESTROW_CACHE/libisal-$v-crc-igzip"
  cached "${ISAL_PREFIX##*/}" build_isal_into "$src"
  v="$(source_version openssl)"
  src="$(fetch_source openssl "$v")"
  CRYPTO_PREFIX="$KESTROW_CACHE/libcrypto-$v"
  cached "libcrypto-$v" build_crypto_into "$src"
  v="$(dpkg-query -W -f='${Version}' googletest)"
  GTEST_PREFIX="$KESTROW_CACHE/googletest-$v"
  cached "googletest-$v" build_googletest_into
  v="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)"
  local hash
  hash="$(sha256sum "$QT_OPTIONS" | cut -c1-12)"
  QT_PREFIX="$KESTROW_CACHE/qtbase-$v-$hash"
  if [ ! -d "$QT_PREFIX" ]; then
    ensure_deb_src qt6-base
    src="$(fetch_source qt6-base "$v")"
    cached "${QT_PREFIX##*/}" build_qt_into "$src" "$QT_PREFIX"
  fi
}

windows_test_libraries() {
  local v src
  v="$(source_version 7zip)"
  src="$(fetch_source 7zip "$v")"
  SEVEN_ZIP_PREFIX="$KESTROW_CACHE/7zip-$v-O1"
  cached "${SEVEN_ZIP_PREFIX##*/}" build_7zip_into "$src" -O1
}

build_windows() {
  windows_libraries
  # Qt was cross-built against Debian's own Qt as its host tools.
  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_FIND_ROOT_PATH="$QT_PREFIX;$LIBARCHIVE_PREFIX;$ISAL_PREFIX;$CRYPTO_PREFIX;$GTEST_PREFIX" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/tools/wine-run" \
    -DKESTROW_WERROR="${KESTROW_WERROR:-OFF}" -DKESTROW_BUILD_BENCH=OFF "$@"
  # WINDOWS_TARGETS: only these (and what they need), not every test.
  # shellcheck disable=SC2086
  cmake --build build-windows -j"$JOBS" ${WINDOWS_TARGETS:+--target $WINDOWS_TARGETS}
}

# The Windows package, in build-windows/dist: the portable program folder
# Kestrow-VERSION (stripped, no tests) packed as Kestrow-VERSION-windows-x64.zip,
# the setup program Kestrow-VERSION-setup.exe (data/windows/kestrow.nsi), and
# SHA256SUMS of both.
package_windows() {
  local version dist=build-windows/dist
  version="$(sed -n 's/^project(Kestrow VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
  local name="Kestrow-$version"
  local folder="$dist/$name"
  rm -rf "$dist"
  mkdir -p "$dist"
  cmake --install build-windows --prefix "$folder" --strip
  $MINGW-strip --strip-unneeded "$folder"/*.dll "$folder"/platforms/*.dll
  # Names in UTF-8 (the entries flagged so), the folder at the top.
  python3 - "$dist" "$name" "$name-windows-x64.zip" <<'PY'
import os, sys, zipfile
dist, name, out = sys.argv[1:]
with zipfile.ZipFile(os.path.join(dist, out), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for root, dirs, files in os.walk(os.path.join(dist, name)):
        dirs.sort()
        rel = os.path.relpath(root, dist)
        z.write(root, rel + "/")
        for f in sorted(files):
            z.write(os.path.join(root, f), os.path.join(rel, f))
PY
  # What the uninstaller removes: every file the setup puts in place but
  # bin's (the user's settings and game table), which stay unless asked.
  local files="$dist/files.nsh" f
  : >"$files"
  (cd "$folder" && find . -type f ! -path './bin/*' | sort) | while read -r f; do
    f="${f#./}"
    printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}" >>"$files"
  done
  (cd "$folder" && find . -mindepth 1 -type d ! -path './bin*' ! -name '游戏补丁' | sort -r) |
    while read -r f; do
      f="${f#./}"
      printf 'RMDir "$INSTDIR\\%s"\n' "${f//\//\\}" >>"$files"
    done
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSOURCE="$PWD/$folder" \
    -DFILES="$PWD/$files" -DICON="$PWD/data/windows/kestrow.ico" \
    -DOUTFILE="$PWD/$dist/$name-setup.exe" data/windows/kestrow.nsi
  rm -f "$files"
  (cd "$dist" && sha256sum "$name-windows-x64.zip" "$name-setup.exe" >SHA256SUMS)
  ls -l "$dist"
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
    windows_test_libraries
    build_windows -DKESTROW_TEST_SEVEN_ZIP="$SEVEN_ZIP_PREFIX/bin/7z.exe"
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
  windows-package)
    install_missing "${WINDOWS_PACKAGES[@]}" "${WINDOWS_PACKAGE_TOOLS[@]}"
    # The two programs with what they load: the package has no tests.
    WINDOWS_TARGETS="kestrow kestrow_console" build_windows
    package_windows
    ;;
  windows-bench)
    shift
    install_missing "${PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
    v="$(source_version 7zip)"
    src="$(fetch_source 7zip "$v")"
    cached "7zip-$v-O2" build_7zip_into "$src" -O2
    build_windows
    build
    exec python3 bench/windows_bench.py --seven-zip "$KESTROW_CACHE/7zip-$v-O2/bin/7z.exe" "$@"
    ;;
  *)
    echo "usage: $0 run|test|windows|windows-test|windows-package|windows-bench" >&2
    exit 2
    ;;
esac
