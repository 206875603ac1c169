#!/usr/bin/env bash
# Installs what is missing, checks the sources' format, builds Tervon and runs the whole test suite with
# CTest, twice: a RelWithDebInfo build in build/, then an AddressSanitizer +
# UBSan build in build-asan/ (TERVON_TEST_SANITIZE=0 leaves that one out).
# Then the fuzz targets, built with clang in build-fuzz/, run for 20 s each
# (TERVON_TEST_FUZZ=0 leaves them out). Every build makes the project's
# warnings errors (TERVON_FATAL_WARNINGS).
#
# The suite needs no display and no desktop session: Qt draws offscreen, and
# each run gets its own D-Bus session with a throw-away gnome-keyring, unlocked,
# under a scratch HOME that is removed at the end. The exit code is CTest's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
# An unformatted source fails the run, before anything is built.
bash scripts/format.sh

jobs=$(nproc)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# $1: build folder, then extra CTest arguments. Runs CTest inside a private
# session bus; the bus and the keyring daemon started on it end when CTest does.
run_suite() {
    local build=$1
    shift
    local home="$scratch/$(basename "$build")"
    mkdir -p "$home"/{config,data,cache,state,runtime}
    chmod 700 "$home/runtime"
    env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u SESSION_MANAGER \
        -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_KEYRING_CONTROL \
        HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
        QT_QPA_PLATFORM=offscreen \
        KEYRING_PASSWORD="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" \
        dbus-run-session -- bash -c '
            set -eu
            # Without GNOME_KEYRING_CONTROL exported, the second call starts a
            # daemon that does not see the unlocked login collection.
            eval "$(printf %s "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets)"
            export GNOME_KEYRING_CONTROL
            unset KEYRING_PASSWORD
            gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
            build=$1 jobs=$2
            shift 2
            ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@"
        ' run_suite "$build" "$jobs" "$@"
}

status=0

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVON_FATAL_WARNINGS=ON
cmake --build build --parallel "$jobs"
run_suite build || status=$?

if [[ ${TERVON_TEST_SANITIZE:-1} != 0 ]]; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTERVON_SANITIZE=ON -DTERVON_FATAL_WARNINGS=ON
    cmake --build build-asan --parallel "$jobs"
    # Leaks are reported; only the reviewed system-library ones in lsan.supp are not.
    # The packaging checks are left out here: they test what is installed, and
    # under Xvfb an instrumented program trips over libxkbcommon's own reads.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_suite build-asan -E '^packaging_' || status=$?
fi

if [[ ${TERVON_TEST_FUZZ:-1} != 0 ]]; then
    # libFuzzer comes with clang only; the fuzz targets are its whole build.
    CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVON_FATAL_WARNINGS=ON
    cmake --build build-fuzz --parallel "$jobs" --target fuzz
    run_suite build-fuzz -R '^fuzz_' || status=$?
fi

exit "$status"
