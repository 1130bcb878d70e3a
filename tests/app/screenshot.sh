#!/usr/bin/env bash
# Shows the built program as a person sees it and keeps a picture of its main window:
#   screenshot.sh <nimb-admin-repo executable> <network guard library> <output .png>
# It makes a repository with two components and settings that reopen it, starts the program in a real X
# server (xvfb-run) with the network guard preloaded (a connection outside loopback aborts it), waits for the
# window "Nimb admin repo: <repository path>" and saves it with ImageMagick's import. It fails when the window
# never maps, the program ends early, or the picture is of one colour.
set -euo pipefail

if [ "${1:-}" = --in-x-server ]; then
    shift
    program=$1 guard=$2 out=$3 repo=$4 log=$5
    LD_PRELOAD=$guard "$program" >"$log" 2>&1 &
    pid=$!
    # The title is a pattern for xdotool: the path's own characters stand for themselves.
    pattern="^Nimb admin repo: $(printf '%s' "$repo" | sed 's/[][\.*^$+?(){}|/]/\\&/g')\$"
    window=
    for _ in $(seq 1 120); do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "screenshot: the program ended before its window mapped:" >&2
            cat "$log" >&2
            exit 1
        fi
        window=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1 || true)
        if [ -n "$window" ]; then
            break
        fi
        sleep 0.5
    done
    if [ -z "$window" ]; then
        echo "screenshot: no window \"Nimb admin repo: $repo\" mapped within 60 s; windows seen:" >&2
        xdotool search --name . getwindowname %@ >&2 2>/dev/null || true
        cat "$log" >&2
        kill "$pid" 2>/dev/null || true
        exit 1
    fi
    # Let the opening job finish painting the package tree.
    sleep 3
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "screenshot: the program ended while its window was shown:" >&2
        cat "$log" >&2
        exit 1
    fi
    import -window "$window" "$out"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exit 0
fi

program=$(realpath "$1")
guard=$(realpath "$2")
out=$(realpath -m "$3")
mkdir -p "$(dirname "$out")"
rm -f "$out"

work=$(mktemp -d /tmp/nimb-shot-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{home,config,data,cache,run,debs}
chmod 700 "$work/run"

# Two packages, one per component.
for spec in "nimb-shot-tool:1.2-1:main" "nimb-shot-extra:0.9-3:contrib"; do
    IFS=: read -r name version component <<<"$spec"
    root=$work/debs/$name
    mkdir -p "$root/DEBIAN" "$root/usr/share/doc/$name"
    printf 'A package of the screenshot fixture.\n' >"$root/usr/share/doc/$name/README"
    cat >"$root/DEBIAN/control" <<CONTROL
Package: $name
Version: $version
Architecture: amd64
Maintainer: Fixture <fixture@example.invalid>
Section: utils
Priority: optional
Description: $name of the screenshot fixture
 Shown in the package tree of the main window.
CONTROL
    dpkg-deb --root-owner-group --build "$root" "$work/debs/$name.deb" >/dev/null
    echo "$component $work/debs/$name.deb" >>"$work/debs/list"
done

repo=$work/repo
mkdir -p "$repo/conf"
cat >"$repo/conf/distributions" <<DIST
Origin: Nimb
Label: Nimb
Codename: bookworm
Architectures: amd64
Components: main contrib
Description: Screenshot fixture
DIST
while read -r component deb; do
    reprepro -b "$repo" -C "$component" includedeb bookworm "$deb" >/dev/null
done <"$work/debs/list"

# The program's settings: reopen the repository; the outgoing-address probe aims at loopback.
mkdir -p "$work/config/nimb-admin-repo"
cat >"$work/config/nimb-admin-repo/nimb-admin-repo.conf" <<SETTINGS
[General]
recentOpennedRepos=$repo
addressProbeTarget=127.0.0.1:53
SETTINGS

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run
export QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS

xvfb-run -a -s "-screen 0 1280x800x24" "$0" --in-x-server "$program" "$guard" "$out" "$repo" "$work/program.log"

if [ ! -s "$out" ]; then
    echo "screenshot: no picture was saved" >&2
    exit 1
fi
colours=$(identify -format '%k' "$out")
if [ "$colours" -le 1 ]; then
    echo "screenshot: $out is of one colour: the window shows nothing" >&2
    exit 1
fi
echo "screenshot: $out ($(identify -format '%wx%h' "$out"), $colours colours)"
