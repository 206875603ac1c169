#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tervon need,
# when any of them is missing. Run as root, or as a user who may use sudo.
set -euo pipefail

BASE_PACKAGES=(
    cmake g++ ninja-build
    qt6-base-dev qt6-svg-dev libqt6svg6      # the build draws the pictures from their SVG sources
    qtkeychain-qt6-dev libsecret-1-0         # QtKeychain loads libsecret at run time
    gnome-keyring dbus-daemon                # a private keyring session for the tests
    clang-format-14                          # the source format that the tests check
)
# Packages that later tools need (fuzzing, packaging, ...) are appended here.
# Never dbus-x11: with it, a keyring call without a session bus may start one
# that waits on an unlock prompt forever.
EXTRA_PACKAGES=(
    desktop-file-utils appstream dpkg-dev    # checks of the desktop entry, metainfo and .deb
    xvfb xauth                               # starting the installed program under a real X server
    clang-14 libclang-rt-14-dev              # libFuzzer and its sanitizers for the fuzz targets
    telnet                                   # the console checked against a real telnet client
    at-spi2-core dbus-bin                    # the accessibility bus, started on a private session bus
    python3-gi gir1.2-atspi-2.0              # the AT-SPI client that reads the chat log in the tests
)

missing=()
for pkg in "${BASE_PACKAGES[@]}" "${EXTRA_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$pkg")
    fi
done
if (( ${#missing[@]} == 0 )); then
    exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "Missing packages: ${missing[*]}. Run this as root, or install sudo." >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
