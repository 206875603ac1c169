#!/usr/bin/env bash
# Runs one Windows program of the cross build under wine, as CTest's emulator
# for the Windows tests (scripts/windows.sh sets it up): the DLLs of the
# cross Qt and of mingw's runtime on the path, Qt's variables handed through,
# and Qt's messages on stderr.
#
#   WINEPREFIX=<a prefix made for the tests> scripts/wine-run.sh program.exe [arguments]
#
# TERVON_WINDOWS_QT_PREFIX names the cross Qt (default: the cache of
# scripts/windows.sh).
set -uo pipefail

if [[ -z ${WINEPREFIX:-} ]]; then
    echo "wine-run.sh: set WINEPREFIX to a wine prefix of its own (scripts/windows.sh makes one)" >&2
    exit 2
fi
qt=${TERVON_WINDOWS_QT_PREFIX:-$HOME/.cache/tervon-windows/qt-6.4.2}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko (wine would offer to download them) and no menu entries.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=;winemenubuilder.exe=d}
export WINEPATH="Z:$qt/bin;Z:/usr/lib/gcc/x86_64-w64-mingw32/12-posix;Z:/usr/x86_64-w64-mingw32/lib"

# Wine keeps the host's QT_* variables from Windows programs and hands on
# WINEQT_* as QT_* instead.
for name in $(compgen -e); do
    if [[ $name == QT_* ]]; then
        export "WINE$name=${!name}"
    fi
done
# A program without a console window logs to OutputDebugString, where nobody
# sees it; a QtTest program would then print nothing and still exit 0.
export WINEQT_FORCE_STDERR_LOGGING=1
# The offscreen platform brings no fonts on Windows: lend it Debian's DejaVu.
export WINEQT_QPA_FONTDIR=${WINEQT_QPA_FONTDIR:-Z:/usr/share/fonts/truetype/dejavu}

program=$1
output=$(mktemp)
# Into a file rather than a pipe: wine's own services, when this program is
# the one that starts them, inherit the output and outlive it. It is shown as
# it comes, so that a program that hangs still shows how far it got.
wine "$@" >"$output" 2>&1 &
child=$!
trap 'kill "$child" 2>/dev/null; rm -f "$output"' EXIT
tail -n +1 -s 0.2 -f --pid="$child" "$output" &
follower=$!
wait "$child"
status=$?
wait "$follower"
# A test program that ran must say how it went: a missing summary means its
# output was lost, and its exit code proves nothing then.
if [[ $status -eq 0 && $(basename "$program") == tst_*.exe ]] && ! grep -q '^Totals: ' "$output"; then
    echo "wine-run.sh: $(basename "$program") printed no QtTest totals" >&2
    status=1
fi
exit "$status"
