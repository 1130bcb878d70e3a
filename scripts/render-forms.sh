#!/usr/bin/env bash
# Renders each dialog form and the main window in a real X server (Xvfb) to build/screenshots/<class>.png, for a person to
# look at. The key lists show two throw-away keys made in a temporary GNUPGHOME.
#   scripts/render-forms.sh [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$build/screenshots

for tool in xvfb-run xauth gpg gpgconf; do
    command -v "$tool" >/dev/null || { echo "render-forms: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
if [ ! -d "$build" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j6 --target render_forms

home=$(mktemp -d /tmp/render-forms-XXXXXX)
cleanup() {
    GNUPGHOME=$home/gnupg gpgconf --kill all 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT
mkdir -m 700 "$home/gnupg" "$home/runtime"
export GNUPGHOME=$home/gnupg HOME=$home XDG_RUNTIME_DIR=$home/runtime XDG_CONFIG_HOME=$home/config
for uid in "Repository Signer <signer@example.org>" "Second Key <second@example.org>"; do
    gpg --batch --quiet --passphrase '' --quick-gen-key "$uid" ed25519 sign never 2>/dev/null
done

rm -rf "$out"
mkdir -p "$out"
unset QT_QPA_PLATFORM
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" \
    "$build/tests/dialogs/render_forms" -platform xcb "$out"
echo "render-forms: pictures in $out"
