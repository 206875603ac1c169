#!/usr/bin/env bash
# The Windows build, made on Debian 12: cross-builds Qt (qtbase) and
# QtKeychain for Windows x86_64 with mingw-w64 into a cache outside the tree,
# builds Tervon and its tests against them, runs the tests under wine, packs
# build-windows/Tervon-<version>-win64.zip and starts the packed tervon.exe
# once, with Qt's real windows platform, under Xvfb and a window manager
# against the demo gateway.
#
# Usage:  bash scripts/windows.sh [--no-tests] [--no-smoke]
#   --no-tests  leave the test suite under wine out
#   --no-smoke  leave the run of the packed program out
# Environment:
#   TERVON_WINDOWS_CACHE  cache folder (default ~/.cache/tervon-windows)
#   JOBS                  parallel build jobs (default: nproc)
#   TERVON_WINDOWS_TEST_JOBS  tests run at once under wine (default: JOBS, at most 8)
#
# Each Qt stage leaves a stamp holding the recipe it was built from; a later
# run skips every stage whose stamp still matches, so a warm run spends its
# time on Tervon alone. The exit code is non-zero when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

CACHE=${TERVON_WINDOWS_CACHE:-$HOME/.cache/tervon-windows}
QT_VERSION=6.4.2
PREFIX=$CACHE/qt-$QT_VERSION
SRC=$CACHE/src
BUILD=$CACHE/build
STAMPS=$PREFIX/.tervon-stamps
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
JOBS=${JOBS:-$(nproc)}
TRIPLE=x86_64-w64-mingw32
MINGW_GCC_DIR=/usr/lib/gcc/$TRIPLE/12-posix
MINGW_SYSROOT_LIB=/usr/$TRIPLE/lib
DEB_SRC_LIST=/etc/apt/sources.list.d/tervon-deb-src.sources
OUT=$ROOT/build-windows
HOST_BUILD=$OUT/host
WIN_BUILD=$OUT/win64

RUN_TESTS=1
RUN_SMOKE=1
for arg in "$@"; do
    case $arg in
        --no-tests) RUN_TESTS=0 ;;
        --no-smoke) RUN_SMOKE=0 ;;
        -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
        *) echo "unknown argument: $arg" >&2; exit 2 ;;
    esac
done

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

log() { printf '\n== %s\n' "$*"; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# Runs one stage and records how long it took, for the summary at the end.
TIMINGS=()
stage() {
    local name=$1; shift
    local t0=$SECONDS
    log "$name"
    "$@"
    TIMINGS+=("$(printf '%-12s %5ds' "$name" $((SECONDS - t0)))")
}

# A stamp holds the recipe a stage was built from; any change to the recipe
# (options, source version, toolchain) makes the stage run again.
stamp_ok() { [ -f "$STAMPS/$1" ] && [ "$(cat "$STAMPS/$1")" = "$2" ]; }
stamp_write() { mkdir -p "$STAMPS"; printf '%s' "$2" >"$STAMPS/$1"; }

# Everything that is started in the background is ended by its PID here.
SCRATCH=
PIDS=()
WINE_PREFIX=
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    # The wineserver of the throw-away prefix is ours; it ends the wine
    # processes of that prefix alone.
    if [ -n "$WINE_PREFIX" ] && [ -d "$WINE_PREFIX" ]; then
        WINEPREFIX=$WINE_PREFIX wineserver -k 2>/dev/null || true
    fi
    [ -z "$SCRATCH" ] || rm -rf "$SCRATCH"
}
trap cleanup EXIT

# ---------------------------------------------------------------------------
# Stage: Debian packages

PACKAGES=(
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
    cmake ninja-build dpkg-dev zip unzip
    wine wine64
    # The cross build runs the host's moc/rcc/uic, which must be the very
    # same Qt version; qt6-base-dev brings the CMake packages that describe
    # them. The native tools of the build (the picture renderer, the demo
    # gateway) need the rest of the Linux build's packages.
    qt6-base-dev-tools qt6-base-dev qt6-svg-dev libqt6svg6 qtkeychain-qt6-dev g++
    # Qt's offscreen platform on Windows brings no fonts; the tests lend it these.
    fonts-dejavu-core
    # The run of the packed program: an X server, a window manager that keeps
    # the EWMH stacking state, and the tools that read it and press keys.
    xvfb xauth openbox xdotool x11-utils
)

APT_UPDATED=
apt_update_once() {
    if [ -z "$APT_UPDATED" ]; then
        $SUDO apt-get update -q
        APT_UPDATED=1
    fi
}

install_packages() {
    local missing=() p
    for p in "${PACKAGES[@]}"; do
        [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] \
            || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        echo "all present"
        return
    fi
    echo "installing: ${missing[*]}"
    apt_update_once
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# ---------------------------------------------------------------------------
# Stage: sources from Debian

# The cross Qt must match the host tools exactly, so ask for the source
# version the installed host tools were built from.
host_qt_source_version() {
    dpkg-query -W -f='${source:Version}' qt6-base-dev-tools
}

write_deb_src() {
    # Same archive and keyring as the binary entries this machine already
    # uses; the point releases and security updates are listed too, since the
    # host Qt may come from either and the source must match it exactly.
    local keyring
    keyring=$(awk '/^Signed-By:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    keyring=${keyring:-/usr/share/keyrings/debian-archive-keyring.gpg}
    local want
    want=$(printf '%s\n' \
        'Types: deb-src' 'URIs: http://deb.debian.org/debian' \
        'Suites: bookworm bookworm-updates' 'Components: main' "Signed-By: $keyring" '' \
        'Types: deb-src' 'URIs: http://deb.debian.org/debian-security' \
        'Suites: bookworm-security' 'Components: main' "Signed-By: $keyring")
    if [ ! -f "$DEB_SRC_LIST" ] || [ "$(cat "$DEB_SRC_LIST")" != "$want" ]; then
        printf '%s\n' "$want" | $SUDO tee "$DEB_SRC_LIST" >/dev/null
        APT_UPDATED=
    fi
}

# Prints the unpacked source folder of a Debian source package at a version.
source_dir() {
    local pkg=$1 version=$2 upstream
    upstream=${version#*:}
    upstream=${upstream%-*}
    printf '%s/%s-%s' "$SRC" "$pkg" "$upstream"
}

src_version_ok() { [ -f "$SRC/.$1.version" ] && [ "$(cat "$SRC/.$1.version")" = "$2" ]; }

# apt-get source: downloads, checks and unpacks (with Debian's patches).
fetch_source() {
    local pkg=$1 version=$2 dir
    dir=$(source_dir "$pkg" "$version")
    if src_version_ok "$pkg" "$version" && [ -d "$dir" ]; then
        echo "$pkg $version: already unpacked in $dir"
        return 0
    fi
    write_deb_src
    apt_update_once
    mkdir -p "$SRC"
    rm -rf "$dir"
    # As root apt warns that its _apt sandbox user cannot write here; the
    # download works all the same.
    if ! (cd "$SRC" && apt-get source -q "$pkg=$version") || [ ! -d "$dir" ]; then
        # Leave no half download behind (a lone .dsc, say).
        rm -rf "$dir" "$SRC/${pkg}_"*
        return 1
    fi
    printf '%s' "$version" >"$SRC/.$pkg.version"
}

# The archive hands out bookworm's qtkeychain .dsc but answers 404 for its
# tarballs, while the upstream tarball of trixie's qtkeychain is served. Then
# take that tarball, through an apt setup that lives only in the cache, so
# the system never sees a trixie entry. apt checks the tarball against the
# signed Sources index as usual; Debian's packaging of qtkeychain concerns
# the Linux build only, so nothing is lost for Windows.
TRIXIE_APT=$CACHE/apt-trixie
trixie_apt() {
    local tool=$1; shift
    "$tool" -o Dir::Etc::SourceList="$TRIXIE_APT/sources.list" \
        -o Dir::Etc::SourceParts=/nonexistent \
        -o Dir::State::Lists="$TRIXIE_APT/lists" \
        -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
        "$@"
}

fetch_keychain_trixie_tarball() {
    local keyring version upstream dir
    keyring=$(awk '/^Signed-By:/ {print $2; exit}' "$DEB_SRC_LIST")
    mkdir -p "$TRIXIE_APT/lists/partial" "$TRIXIE_APT/download"
    printf 'deb-src [signed-by=%s] http://deb.debian.org/debian trixie main\n' "$keyring" \
        >"$TRIXIE_APT/sources.list"
    trixie_apt apt-get update -q
    version=$(trixie_apt apt-cache showsrc qtkeychain | awk '/^Version:/ {print $2; exit}')
    [ -n "$version" ] || die "no qtkeychain source in trixie either"
    upstream=${version#*:}; upstream=${upstream%-*}
    dir=$SRC/qtkeychain-$upstream
    if src_version_ok qtkeychain "$version" && [ -d "$dir" ]; then
        KEYCHAIN_SRC_VERSION=$version
        return
    fi
    rm -rf "$TRIXIE_APT/download"/* "$dir"
    (cd "$TRIXIE_APT/download" && trixie_apt apt-get source -q --download-only --tar-only "qtkeychain=$version")
    tar -xzf "$TRIXIE_APT/download/qtkeychain_$upstream.orig.tar.gz" -C "$SRC"
    [ -f "$dir/CMakeLists.txt" ] || die "qtkeychain tarball did not unpack into $dir"
    printf '%s' "$version" >"$SRC/.qtkeychain.version"
    KEYCHAIN_SRC_VERSION=$version
    # The trixie index (~20 MB) was needed for this one download only.
    rm -rf "$TRIXIE_APT"
}

fetch_sources() {
    QT_SRC_VERSION=$(host_qt_source_version)
    case $QT_SRC_VERSION in
        "$QT_VERSION"*) ;;
        *) die "host Qt is $QT_SRC_VERSION, expected $QT_VERSION" ;;
    esac
    fetch_source qt6-base "$QT_SRC_VERSION" || die "apt-get source qt6-base failed"
    QT_SRC=$(source_dir qt6-base "$QT_SRC_VERSION")

    # Whichever source is already unpacked wins, so a warm run asks apt
    # nothing.
    if [ -f "$SRC/.qtkeychain.version" ] \
        && [ -f "$(source_dir qtkeychain "$(cat "$SRC/.qtkeychain.version")")/CMakeLists.txt" ]; then
        KEYCHAIN_SRC_VERSION=$(cat "$SRC/.qtkeychain.version")
    else
        write_deb_src
        apt_update_once
        KEYCHAIN_SRC_VERSION=$(apt-cache showsrc qtkeychain | awk '/^Version:/ {print $2; exit}')
        if ! fetch_source qtkeychain "$KEYCHAIN_SRC_VERSION"; then
            echo "apt-get source qtkeychain failed; trying trixie's upstream tarball"
            fetch_keychain_trixie_tarball
        fi
    fi
    KEYCHAIN_SRC=$(source_dir qtkeychain "$KEYCHAIN_SRC_VERSION")
    [ -f "$KEYCHAIN_SRC/CMakeLists.txt" ] || die "qtkeychain source missing in $KEYCHAIN_SRC"
    echo "qt6-base $QT_SRC_VERSION in $QT_SRC"
    echo "qtkeychain $KEYCHAIN_SRC_VERSION in $KEYCHAIN_SRC"
}

# ---------------------------------------------------------------------------
# Stage: Qt (qtbase) for Windows

QT_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DQT_BUILD_BENCHMARKS=OFF
    # Host .pc files describe Linux libraries; never let them in.
    -DFEATURE_pkg_config=OFF
    -DINPUT_opengl=no
    -DFEATURE_opengl=OFF
    -DFEATURE_vulkan=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_icu=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_printsupport=OFF
    -DINPUT_openssl=no
    -DFEATURE_openssl=OFF
    # Qt's own copies of third-party code, so the DLLs need nothing beyond
    # the mingw runtime.
    -DFEATURE_system_zlib=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_freetype=OFF
    -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_system_libb2=OFF
    -DFEATURE_zstd=OFF
    -DFEATURE_brotli=OFF
    -DFEATURE_libproxy=OFF
    -DFEATURE_gssapi=OFF
    # The offscreen platform plugin is only built with FreeType.
    -DFEATURE_freetype=ON
    -DFEATURE_harfbuzz=ON
    -DFEATURE_fontconfig=OFF
    # Debian's source drops src/3rdparty/wintab (licence), whose header the
    # Windows plugin needs for tablet input; a chat client needs no tablets.
    -DFEATURE_tabletevent=OFF
    # Debian's patches enable this Android tool even when cross-building.
    -DFEATURE_androiddeployqt=OFF
)

QT_FILES=(
    bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Network.dll bin/Qt6Test.dll
    plugins/platforms/qwindows.dll plugins/platforms/qoffscreen.dll
    plugins/styles/qwindowsvistastyle.dll
    lib/cmake/Qt6/Qt6Config.cmake lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake
)
KEYCHAIN_FILES=(
    bin/libqt6keychain.dll lib/libqt6keychain.dll.a include/qt6keychain/keychain.h
    lib/cmake/Qt6Keychain/Qt6KeychainConfig.cmake
)

# Up to date means: built from this very recipe, and nobody has since
# removed a file that Tervon's build needs.
installed() {
    local name=$1 recipe=$2 f; shift 2
    stamp_ok "$name" "$recipe" || return 1
    for f in "$@"; do
        [ -f "$PREFIX/$f" ] || { echo "$PREFIX/$f is gone"; return 1; }
    done
}

# The toolchain's settings, without its comments: rewording one rebuilds nothing.
toolchain_digest() {
    grep -v '^[[:space:]]*#' "$TOOLCHAIN" | grep -v '^[[:space:]]*$' | sha256sum | cut -d' ' -f1
}

# Builds a configured folder, installs it into the prefix and checks that the
# files Tervon's build needs are there.
build_and_install() {
    local dir=$1 what=$2 f; shift 2
    cmake --build "$dir" --parallel "$JOBS"
    cmake --install "$dir"
    for f in "$@"; do
        [ -f "$PREFIX/$f" ] || die "$what build finished but $PREFIX/$f is missing"
    done
}

qt_recipe() {
    printf '%s\n' "qt6-base $QT_SRC_VERSION" "toolchain $(toolchain_digest)" "${QT_OPTIONS[@]}"
}

build_qt() {
    local recipe
    recipe=$(qt_recipe)
    if installed qtbase "$recipe" "${QT_FILES[@]}"; then
        echo "up to date: $PREFIX"
        return
    fi
    # Everything in the prefix depends on this Qt, so it starts from nothing.
    rm -rf "$PREFIX"
    # A build folder configured from the same recipe is only unfinished (an
    # interrupted run): let ninja carry on where it stopped.
    if [ -f "$BUILD/qtbase/build.ninja" ] && [ -f "$BUILD/qtbase/.tervon-recipe" ] \
        && [ "$(cat "$BUILD/qtbase/.tervon-recipe")" = "$recipe" ]; then
        echo "resuming the build in $BUILD/qtbase"
    else
        rm -rf "$BUILD/qtbase"
        mkdir -p "$BUILD/qtbase"
        cmake -S "$QT_SRC" -B "$BUILD/qtbase" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
            -DTERVON_WINDOWS_QT_PREFIX="$PREFIX" \
            -DCMAKE_INSTALL_PREFIX="$PREFIX" \
            -DQT_HOST_PATH=/usr \
            -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
            "${QT_OPTIONS[@]}"
        printf '%s' "$recipe" >"$BUILD/qtbase/.tervon-recipe"
    fi
    build_and_install "$BUILD/qtbase" Qt "${QT_FILES[@]}"
    stamp_write qtbase "$recipe"
    # About 1.4 GB of objects that nothing reads once Qt is installed.
    rm -rf "$BUILD/qtbase"
    rmdir "$BUILD" 2>/dev/null || true
}

# ---------------------------------------------------------------------------
# Stage: QtKeychain for Windows

KEYCHAIN_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DBUILD_WITH_QT6=ON
    -DBUILD_TRANSLATIONS=OFF
    -DBUILD_TEST_APPLICATION=OFF
    -DBUILD_TESTING=OFF
    # Windows Credential Manager (CredWrite/CredRead) rather than the
    # fallback that keeps DPAPI-encrypted blobs in the registry.
    -DUSE_CREDENTIAL_STORE=ON
)

build_keychain() {
    local recipe
    recipe=$(printf '%s\n' "qtkeychain $KEYCHAIN_SRC_VERSION" "$(cat "$STAMPS/qtbase")" \
        "${KEYCHAIN_OPTIONS[@]}")
    if installed qtkeychain "$recipe" "${KEYCHAIN_FILES[@]}"; then
        echo "up to date: $PREFIX"
        return
    fi
    rm -rf "$BUILD/qtkeychain" "$BUILD/qtkeychain-src"
    # QtKeychain passes MSVC's /utf-8 to every Windows compiler, and gcc takes
    # it for a missing input file. Drop it in a copy, so the unpacked source
    # stays as apt left it; gcc reads UTF-8 sources anyway.
    mkdir -p "$BUILD"
    cp -a "$KEYCHAIN_SRC" "$BUILD/qtkeychain-src"
    sed -i 's|add_definitions( */utf-8 |add_definitions( |' "$BUILD/qtkeychain-src/qtkeychain/CMakeLists.txt"
    cmake -S "$BUILD/qtkeychain-src" -B "$BUILD/qtkeychain" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DTERVON_WINDOWS_QT_PREFIX="$PREFIX" \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        "${KEYCHAIN_OPTIONS[@]}"
    build_and_install "$BUILD/qtkeychain" QtKeychain "${KEYCHAIN_FILES[@]}"
    # The DLL must call the Credential Manager, not anything Linux-shaped.
    # (grep reads all of objdump's output: with -q it would quit early and
    # pipefail would report objdump's SIGPIPE.)
    if ! "$TRIPLE-objdump" -p "$PREFIX/bin/libqt6keychain.dll" | grep CredWriteW >/dev/null; then
        die "libqt6keychain.dll does not import CredWriteW: wrong backend"
    fi
    stamp_write qtkeychain "$recipe"
    rm -rf "$BUILD/qtkeychain" "$BUILD/qtkeychain-src"
    rmdir "$BUILD" 2>/dev/null || true
}

# ---------------------------------------------------------------------------
# Stage: Tervon for Windows

# The build machine's own programs that the build and the smoke run use: the
# renderer of the pictures (the cross Qt has no SVG module) and the demo
# gateway.
build_host_tools() {
    cmake -S . -B "$HOST_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$HOST_BUILD" --parallel "$JOBS" --target tervon-icon-render tervon-demo-gateway
}

build_tervon() {
    cmake -S . -B "$WIN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVON_FATAL_WARNINGS=ON \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DTERVON_WINDOWS_QT_PREFIX="$PREFIX" \
        -DTERVON_HOST_ICON_RENDER="$HOST_BUILD/tools/tervon-icon-render" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/scripts/wine-run.sh" >/dev/null
    cmake --build "$WIN_BUILD" --parallel "$JOBS"
}

# ---------------------------------------------------------------------------
# Stage: tests under wine

# A prefix of its own in a scratch folder, booted once; its wineserver stays
# up for the whole run (wine's services would otherwise start with the first
# test and end with the last).
WINE_OVERRIDES='mscoree=;mshtml=;winemenubuilder.exe=d'
start_wine() {
    if [ -n "$WINE_PREFIX" ]; then
        return
    fi
    WINE_PREFIX=$SCRATCH/wine
    export WINEPREFIX=$WINE_PREFIX WINEDEBUG=-all WINEDLLOVERRIDES=$WINE_OVERRIDES
    local t0=$SECONDS
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w
    wineserver -p
    echo "wine prefix ready in $((SECONDS - t0))s"
}

# Wine's desktop process closes when the last program on it ends and starts
# again with the next one; a program that starts while it closes cannot make
# a window (Qt says "CreateWindow() for QEventDispatcherWin32 internal window
# failed" and the test hangs). An idle cmd.exe reading a pipe that stays open
# keeps the desktop for the whole run; closing the pipe ends it.
hold_wine_desktop() {
    mkfifo "$SCRATCH/hold"
    wine cmd.exe <"$SCRATCH/hold" >/dev/null 2>&1 &
    PIDS+=($!)
    exec {WINE_HOLD}>"$SCRATCH/hold"
}

release_wine_desktop() {
    exec {WINE_HOLD}>&-
}

# What the offscreen platform reads on Windows: the DejaVu faces the Linux
# tests see through fontconfig, and no others (the math face would stand in
# for "Sans Serif").
make_test_fonts() {
    mkdir -p "$SCRATCH/fonts"
    local f
    for f in DejaVuSans.ttf DejaVuSans-Bold.ttf DejaVuSansMono.ttf DejaVuSansMono-Bold.ttf; do
        ln -sf "/usr/share/fonts/truetype/dejavu/$f" "$SCRATCH/fonts/$f"
    done
    export WINEQT_QPA_FONTDIR="Z:$SCRATCH/fonts"
}

# Each test under wine weighs more than on Linux (wine's own processes, a
# slower event loop); more at once only crowds the timing-bound tests.
TEST_JOBS=${TERVON_WINDOWS_TEST_JOBS:-$(( JOBS > 8 ? 8 : JOBS ))}
TEST_STATUS=0
SKIPS=()
run_tests() {
    start_wine
    hold_wine_desktop
    make_test_fonts
    # Every program's whole output goes to the log (a skip is only seen
    # there); the terminal gets CTest's lines and what the failures printed.
    local logfile=$OUT/ctest-wine.log
    TERVON_WINDOWS_QT_PREFIX=$PREFIX ctest --test-dir "$WIN_BUILD" --verbose \
        --parallel "$TEST_JOBS" --timeout 600 >"$logfile" 2>&1 || true
    grep -E '^ *[0-9]+/[0-9]+ Test +#|tests passed|^The following tests|^[[:space:]]+[0-9]+ - ' "$logfile" || true
    if ! grep -q '^100% tests passed' "$logfile"; then
        TEST_STATUS=1
        local number
        for number in $(sed -n 's/^[[:space:]]*\([0-9]*\) - .*(\(Failed\|Timeout\|.*\))$/\1/p' "$logfile"); do
            echo "-- output of test $number"
            grep "^$number: " "$logfile" | grep -v '^[0-9]*: PASS ' || true
        done
    fi
    release_wine_desktop
    # Every test function or row that skipped itself, with its reason.
    mapfile -t SKIPS < <(sed -n 's/^[0-9]*: SKIP   : \(.*\)$/\1/p' "$logfile" | sort -u)
}

# ---------------------------------------------------------------------------
# Stage: the zip

version() {
    sed -n 's/^[[:space:]]*VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt | head -n 1
}

MINGW_DLLS=(
    "$MINGW_GCC_DIR/libgcc_s_seh-1.dll"
    "$MINGW_GCC_DIR/libstdc++-6.dll"
    "$MINGW_SYSROOT_LIB/libwinpthread-1.dll"
)

# Licences of what the Qt DLLs hold from src/3rdparty (the parts this
# configuration builds into Core, Gui, Widgets, Network and the plugins).
QT_THIRD_PARTY=(
    blake2 double-conversion easing freetype harfbuzz-ng icc libpng libpsl md4c pcre2 rfc6234 sha3
    tinycbor zlib
)

ZIP=
package() {
    local name folder f
    name=Tervon-$(version)-win64
    folder=$OUT/package/$name
    ZIP=$OUT/$name.zip
    rm -rf "$OUT/package" "$ZIP"
    mkdir -p "$folder/platforms" "$folder/styles" "$folder/licenses/Qt" "$folder/licenses/QtKeychain" \
        "$folder/licenses/mingw-w64"
    cp "$WIN_BUILD/tervon.exe" "$folder/"
    for f in Qt6Core Qt6Gui Qt6Widgets Qt6Network; do
        cp "$PREFIX/bin/$f.dll" "$folder/"
    done
    cp "$PREFIX/bin/libqt6keychain.dll" "${MINGW_DLLS[@]}" "$folder/"
    cp "$PREFIX/plugins/platforms/qwindows.dll" "$folder/platforms/"
    # The native look; without it Qt draws its plain "Windows" style.
    cp "$PREFIX/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"
    # Debian's mingw runtime DLLs carry their symbols (libstdc++ alone 23 MB);
    # a program a user unpacks needs none of them.
    find "$folder" -name '*.dll' -o -name '*.exe' | xargs "$TRIPLE-strip" --strip-unneeded

    cp LICENSE "$folder/LICENSE.txt"
    cp "$QT_SRC/LICENSES/LGPL-3.0-only.txt" "$QT_SRC/LICENSES/GPL-3.0-only.txt" "$folder/licenses/Qt/"
    local part lic
    for part in "${QT_THIRD_PARTY[@]}"; do
        while IFS= read -r lic; do
            cp "$lic" "$folder/licenses/Qt/$part-$(basename "$lic")"
        done < <(find "$QT_SRC/src/3rdparty/$part" -maxdepth 2 -type f \
                    \( -iname '*licen*' -o -iname 'copying*' -o -name FTL.TXT \) | sort)
    done
    cp "$KEYCHAIN_SRC/COPYING" "$folder/licenses/QtKeychain/COPYING.txt"
    cp /usr/share/doc/gcc-mingw-w64-base/copyright "$folder/licenses/mingw-w64/gcc-runtime.txt"
    cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$folder/licenses/mingw-w64/mingw-w64-runtime.txt"

    # Windows' own line ends, for Notepad.
    sed 's/$/\r/' >"$folder/README.txt" <<README
Tervon $(version) for Windows (64-bit)

Unpack this folder anywhere and start tervon.exe. The settings file tervon.ini is kept beside
tervon.exe, or in %APPDATA%\\Tervon when this folder cannot be written to (under Program Files,
say); the password is kept in the Windows Credential Manager (a generic credential named
"Tervon/Password"), never in a file.

File > Setup... takes the account name, the password and the gateway server; File > Connect logs
in. While connected, Tervon listens on TCP port 9798 for one telnet client: allow it in the
Windows firewall only on networks you trust, or reach it through an SSH tunnel.

Built from the Tervon sources with mingw-w64 (GCC 12) on Debian 12, against Qt $QT_VERSION
(Debian's qt6-base $QT_SRC_VERSION source package, with Debian's patches) and QtKeychain
${KEYCHAIN_SRC_VERSION%-*}, both unchanged and linked dynamically. Tervon is under the MIT licence (LICENSE.txt); Qt is
used under the LGPL 3; the licences of Qt, its bundled libraries, QtKeychain and the compiler's
runtime are in licenses\\. The Qt sources are Debian's: apt-get source qt6-base=$QT_SRC_VERSION.
README

    (cd "$OUT/package" && zip -q -r -X "$ZIP" "$name")
    echo "$ZIP: $(du -h "$ZIP" | cut -f1) ($(stat -c %s "$ZIP") bytes)"
}

# ---------------------------------------------------------------------------
# Stage: the packed program under Xvfb with the windows platform

SMOKE_STATUS=0
SMOKE_NOTES=()
smoke_fail() {
    echo "smoke run: $*" >&2
    SMOKE_NOTES+=("FAILED: $*")
    SMOKE_STATUS=1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local limit=$1 t0=$SECONDS; shift
    until "$@" >/dev/null 2>&1; do
        (( SECONDS - t0 < limit )) || return 1
        sleep 0.2
    done
}

# Whether process $1 still runs (a child that has ended but was not waited
# for yet still answers kill -0).
running() { [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat"; }

window_state() { xprop -id "$1" _NET_WM_STATE 2>/dev/null; }
has_above() { window_state "$1" | grep -q _NET_WM_STATE_ABOVE; }
lacks_above() { window_state "$1" | grep -q '_NET_WM_STATE' && ! has_above "$1"; }
on_top_value() { grep -q "^On Top=$2"$'\r'"\?$" "$1/tervon.ini"; }

smoke() {
    start_wine
    # The services that wine started without a display go, so that the ones
    # of this run see the X server.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true

    local run=$SCRATCH/smoke
    mkdir -p "$run"
    (cd "$run" && unzip -q "$ZIP")
    local folder
    folder=$(echo "$run"/Tervon-*-win64)

    # An X server on the first free display, then the window manager.
    Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$run/display" 2>"$run/xvfb.log" &
    PIDS+=($!)
    wait_for 20 grep -q '^[0-9]' "$run/display" || { smoke_fail "Xvfb did not start"; return; }
    export DISPLAY=:$(head -n 1 "$run/display")
    openbox >"$run/openbox.log" 2>&1 &
    PIDS+=($!)
    wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
        || { smoke_fail "openbox did not start"; return; }

    # The demo gateway of the Linux build, on a free loopback port.
    local gatewayout=$run/gateway.out
    "$HOST_BUILD/tools/tervon-demo-gateway" --port 0 --password demo >"$gatewayout" 2>&1 &
    PIDS+=($!)
    wait_for 10 grep -q '^listening on ' "$gatewayout" || { smoke_fail "the demo gateway did not start"; return; }
    local port
    port=$(sed -n 's/^listening on \([0-9]*\)$/\1/p' "$gatewayout")

    printf '[Setup]\r\nUsername=demo\r\nServer=127.0.0.1:%s\r\nPassword=demo\r\nAuto Connect=-1\r\n' "$port" \
        >"$folder/tervon.ini"
    wineserver -p
    # The program as a user starts it: the DLLs and the platform plugin from
    # its own folder, nothing from the cache on the path.
    (cd "$folder" && WINEPATH= WINEQT_FORCE_STDERR_LOGGING=1 WINEQT_LOGGING_RULES="tervon.*=true" exec wine ./tervon.exe >"$run/tervon.log" 2>&1) &
    local tervon=$!
    PIDS+=("$tervon")

    local win
    if ! wait_for 90 xdotool search --name '^Tervon - Tervon Demo$'; then
        smoke_fail "no window captioned \"Tervon - Tervon Demo\" within 90 s (windows: $(xdotool search --name . getwindowname %@ 2>/dev/null | tr '\n' ';'))"
        echo "-- the program's output:"; cat "$run/tervon.log"
        echo "-- the demo gateway's output:"; cat "$gatewayout"
        echo "-- tervon.ini:"; cat "$folder/tervon.ini"
        if [ -n "${TERVON_WINDOWS_SCREENSHOT:-}" ] && command -v import >/dev/null; then
            import -window root "$TERVON_WINDOWS_SCREENSHOT" || true
        fi
        return
    fi
    win=$(xdotool search --name '^Tervon - Tervon Demo$' | head -n 1)
    SMOKE_NOTES+=("connected and in the demo channel: the window's caption is \"$(xdotool getwindowname "$win")\"")

    # View > Always On Top, from the keyboard, on and off again. The keys go
    # through the X server (XTEST) to the active window, as a user's would.
    xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers alt+v t
    if wait_for 20 has_above "$win" && wait_for 10 on_top_value "$folder" -1; then
        SMOKE_NOTES+=("always on top on: $(window_state "$win"), tervon.ini beside tervon.exe holds On Top=-1")
    else
        smoke_fail "always on top did not set _NET_WM_STATE_ABOVE ($(window_state "$win"))"
    fi
    xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers alt+v t
    if wait_for 20 lacks_above "$win" && wait_for 10 on_top_value "$folder" 0; then
        SMOKE_NOTES+=("always on top off: $(window_state "$win"), On Top=0")
    else
        smoke_fail "always on top did not clear _NET_WM_STATE_ABOVE ($(window_state "$win"))"
    fi
    if [ -n "${TERVON_WINDOWS_SCREENSHOT:-}" ] && command -v import >/dev/null; then
        import -window root "$TERVON_WINDOWS_SCREENSHOT" || true
    fi

    # The toolkit's own test with the real windows platform, on this display:
    # SetWindowPos and the extended style it reads back are the system's.
    if (cd "$WIN_BUILD" && QT_QPA_PLATFORM=windows TERVON_WINDOWS_QT_PREFIX=$PREFIX \
            "$ROOT/scripts/wine-run.sh" ./tst_windowstacking.exe >"$run/tst_windowstacking.log" 2>&1); then
        SMOKE_NOTES+=("tst_windowstacking with the windows platform: $(grep '^Totals:' "$run/tst_windowstacking.log")")
    else
        cat "$run/tst_windowstacking.log"
        smoke_fail "tst_windowstacking failed with the windows platform"
    fi

    # Closing the window (the window manager's Alt+F4) ends the program.
    xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers alt+F4
    if wait_for 30 eval "! running $tervon"; then
        SMOKE_NOTES+=("closing the window ended the program")
    else
        smoke_fail "the program did not end when its window was closed"
    fi
}

# ---------------------------------------------------------------------------

summary() {
    log "Windows build"
    echo "  Qt + QtKeychain   $PREFIX ($(du -sh "$PREFIX" 2>/dev/null | cut -f1); cache $(du -sh "$CACHE" 2>/dev/null | cut -f1))"
    echo "  sources           $QT_SRC"
    echo "                    $KEYCHAIN_SRC"
    [ -z "$ZIP" ] || echo "  zip               $ZIP ($(du -h "$ZIP" | cut -f1))"
    if [ "$RUN_TESTS" = 1 ]; then
        if [ "$TEST_STATUS" = 0 ]; then
            echo "  tests under wine  all passed ($(grep -E '^[0-9]+% tests passed' "$OUT/ctest-wine.log"))"
        else
            echo "  tests under wine  FAILED: $(grep -E '^[0-9]+% tests passed' "$OUT/ctest-wine.log" || echo 'see the log') ($OUT/ctest-wine.log)"
        fi
        echo "  skipped, with their reasons (${#SKIPS[@]}):"
        if [ ${#SKIPS[@]} -gt 0 ]; then
            printf '    %s\n' "${SKIPS[@]}"
        fi
    fi
    if [ "$RUN_SMOKE" = 1 ]; then
        echo "  the packed tervon.exe with the windows platform under Xvfb + openbox:"
        printf '    %s\n' "${SMOKE_NOTES[@]}"
    fi
    echo "Stage times:"
    printf '  %s\n' "${TIMINGS[@]}"
}

main() {
    local t0=$SECONDS
    SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/tervon-windows.XXXXXX")
    mkdir -p "$OUT"
    stage packages install_packages
    stage sources fetch_sources
    stage qtbase build_qt
    stage qtkeychain build_keychain
    stage host-tools build_host_tools
    stage tervon build_tervon
    [ "$RUN_TESTS" = 0 ] || stage tests run_tests
    stage zip package
    [ "$RUN_SMOKE" = 0 ] || stage smoke smoke
    TIMINGS+=("$(printf '%-12s %5ds' total $((SECONDS - t0)))")
    summary
    [ "$TEST_STATUS" = 0 ] && [ "$SMOKE_STATUS" = 0 ]
}

main
