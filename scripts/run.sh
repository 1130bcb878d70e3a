#!/usr/bin/env bash
# Installs what is missing, builds, installs into /usr and starts nimb-admin-repo with the given arguments.
#   ./scripts/run.sh [arguments of nimb-admin-repo...]
# The install needs root (the system bus starts the helper, and the program finds its signing script, only
# where they are installed): it runs as root directly, otherwise through sudo. The build and the program
# run as the user who started the script, also when it was started through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

invoking_user=$(id -un)
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    invoking_user=$SUDO_USER
fi

# Runs a command as the invoking user, with what the desktop session needs to reach them.
as_user() {
    if [ "$invoking_user" = "$(id -un)" ]; then
        "$@"
        return
    fi
    local uid home
    uid=$(id -u "$invoking_user")
    home=$(getent passwd "$invoking_user" | cut -d: -f6)
    local runtime=${XDG_RUNTIME_DIR:-/run/user/$uid}
    if [ "$runtime" = /run/user/0 ] || [ ! -d "$runtime" ]; then
        runtime=/run/user/$uid
    fi
    local session=()
    for name in DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP \
        DESKTOP_SESSION LANG LANGUAGE LC_ALL QT_QPA_PLATFORM; do
        if [ -n "${!name:-}" ]; then
            session+=("$name=${!name}")
        fi
    done
    session+=("HOME=$home" "USER=$invoking_user" "LOGNAME=$invoking_user")
    session+=("XAUTHORITY=${XAUTHORITY:-$home/.Xauthority}")
    if [ -d "$runtime" ]; then
        session+=("XDG_RUNTIME_DIR=$runtime")
        if [ -S "$runtime/bus" ]; then
            session+=("DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus")
        fi
    fi
    if command -v runuser >/dev/null 2>&1; then
        runuser -u "$invoking_user" -- env "${session[@]}" "$@"
    else
        sudo -u "$invoking_user" -- env "${session[@]}" "$@"
    fi
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "run: installing needs root: run as root: $*" >&2
        exit 1
    fi
}

./scripts/install-deps.sh
as_user cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr
as_user cmake --build build -j"$(nproc)"
as_root cmake --install build
# Menus and the icon cache pick up the new entry and icons (the cache only where the system keeps one).
if command -v update-desktop-database >/dev/null 2>&1; then
    as_root update-desktop-database -q /usr/share/applications || true
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f /usr/share/icons/hicolor/icon-theme.cache ]; then
    as_root gtk-update-icon-cache -q -t -f /usr/share/icons/hicolor || true
fi

if [ ! -x /usr/bin/nimb-admin-repo ]; then
    echo "run: /usr/bin/nimb-admin-repo was not installed: this build has no program to start yet" >&2
    exit 1
fi
as_user /usr/bin/nimb-admin-repo "$@"
