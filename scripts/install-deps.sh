#!/usr/bin/env bash
# Installs every Debian package that building, running and testing nimb-admin-repo needs.
# Packages already present are skipped. As root apt-get runs directly, otherwise through sudo;
# without either the exact apt-get line is printed and the script fails.
set -euo pipefail

PACKAGES=(
    # build
    build-essential cmake pkg-config
    clang-format  # scripts/check-format.sh
    qtbase5-dev qtbase5-dev-tools
    libkf5archive-dev libkf5itemviews-dev
    libqca-qt5-2-dev libqca-qt5-2-plugins
    # tools the program drives
    reprepro dpkg-dev gnupg gpg-agent debsigs archivemount fuse3 lsb-release
    apt dctrl-tools
    # helper service and its bus
    dbus dbus-daemon polkitd python3
    # tests and benchmarks (the second, German run of the suites that read tool output needs nothing more:
    # apt and dpkg ship their own translations, and C.UTF-8 is part of libc-bin)
    dose-distcheck
    systemd  # systemd-analyze verify checks the shipped unit template
    # scripts/render-forms.sh: the dialog forms in a real X server
    xvfb xauth fonts-dejavu-core
    adwaita-icon-theme  # the repository dialog's warning icon in tests and pictures
    # the desktop program: SVG icons (ours and the themes'), breeze as the fallback icon theme
    libqt5svg5 breeze-icon-theme
    # tests/app/screenshot.sh and the .desktop file's check
    xdotool imagemagick desktop-file-utils
    util-linux  # setpriv: a peer of another uid in the single-instance tests
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: every package is installed"
    exit 0
fi

cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -eq 0 ]; then
    runner=()
elif command -v sudo >/dev/null 2>&1; then
    runner=(sudo)
else
    echo "install-deps: these packages are missing: ${missing[*]}" >&2
    echo "install-deps: run as root: apt-get update && ${cmd[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${runner[@]}" apt-get update -qq
"${runner[@]}" "${cmd[@]}"
