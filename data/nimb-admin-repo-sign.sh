#!/bin/bash
# nimb-admin-repo-sign.sh <file> <target> <keyid>
#
# Writes a copy of the Debian package <file>, signed with the GnuPG key <keyid>, to <target>. The signature is
# a debsigs origin signature (the ar member "_gpgorigin"), made by gpg in the key ring that GNUPGHOME names.
# <file> is never changed; <target> appears only when the signed copy is complete and its signature has been
# checked against the key. Exit status 0 on success; 1 with the reason on standard error otherwise.
set -u
umask 077

program=nimb-admin-repo-sign.sh
work=

fail() {
    echo "$program: $*" >&2
    exit 1
}

cleanup() {
    if [ -n "$work" ] && [ -d "$work" ]; then
        rm -rf -- "$work"
    fi
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

if [ $# -ne 3 ]; then
    fail "usage: $program <file> <target> <keyid>"
fi
file=$1
target=$2
keyid=$3

for tool in debsigs gpg ar; do
    command -v "$tool" >/dev/null 2>&1 || fail "the program $tool is not installed (Debian package: ${tool/ar/binutils})"
done

[ -n "$keyid" ] || fail "no key id given"
case $keyid in
    -*) fail "invalid key id: $keyid" ;;
esac
[ -n "$file" ] || fail "no package file given"
[ -n "$target" ] || fail "no target file given"
[ -f "$file" ] && [ -r "$file" ] || fail "$file is not a readable file"
[ -d "$target" ] && fail "the target $target is a directory"

case $file in
    /*) ;;
    *) file=$PWD/$file ;;
esac
case $target in
    /*) ;;
    *) target=$PWD/$target ;;
esac
target_dir=$(dirname -- "$target")
[ -d "$target_dir" ] && [ -w "$target_dir" ] || fail "the directory $target_dir of the target is not writable"

# The key must be exactly one secret key of this key ring that can sign now (not expired, not revoked, not
# disabled). gpg would otherwise fall back to some other default key without failing.
listing=$(gpg --batch --no-tty --with-colons --fixed-list-mode --list-secret-keys -- "$keyid" 2>&1) ||
    fail "no secret key $keyid in the key ring${GNUPGHOME:+ $GNUPGHOME}: $listing"
count=$(printf '%s\n' "$listing" | grep -c '^sec:')
[ "$count" -eq 1 ] || fail "the key id $keyid names $count secret keys; give a longer id"
sec=$(printf '%s\n' "$listing" | grep '^sec:')
fingerprint=$(printf '%s\n' "$listing" | awk -F: '$1 == "fpr" { print $10; exit }')
[ -n "$fingerprint" ] || fail "gpg did not list a fingerprint for key $keyid"
capabilities=$(printf '%s\n' "$sec" | cut -d: -f12)
case $capabilities in
    *S*) ;;
    *) fail "the key $keyid cannot sign (expired, revoked, disabled or without a signing subkey)" ;;
esac

# Work beside the target so that the finished copy is moved into place by a rename on one file system.
work=$(mktemp -d -- "$target_dir/.nimb-sign.XXXXXXXX") || fail "cannot make a working directory in $target_dir"
copy=$work/package.deb
cp -- "$file" "$copy" || fail "cannot copy $file"

members=$(ar t "$copy" 2>&1) || fail "$file is not a Debian package: $members"
printf '%s\n' "$members" | grep -qx 'debian-binary' || fail "$file is not a Debian package (no debian-binary member)"
control=$(printf '%s\n' "$members" | grep -E '^control\.tar(\.gz|\.xz|\.zst)?$' | head -n 1)
data=$(printf '%s\n' "$members" | grep -E '^data\.tar(\.gz|\.xz|\.bz2|\.lzma|\.zst)?$' | head -n 1)
[ -n "$control" ] && [ -n "$data" ] || fail "$file is not a Debian package (control or data member missing)"

# An older origin signature is replaced.
if printf '%s\n' "$members" | grep -qx '_gpgorigin'; then
    ar d "$copy" _gpgorigin || fail "cannot remove the old signature of $file"
fi

output=$(cd "$work" && debsigs --sign=origin --default-key="$fingerprint" package.deb 2>&1) ||
    fail "debsigs could not sign $file with key $keyid: $output"

# Check that the signature is there and was made by that key over the package's members.
signature=$work/_gpgorigin
ar p "$copy" _gpgorigin >"$signature" 2>/dev/null && [ -s "$signature" ] ||
    fail "debsigs wrote no origin signature into $file: $output"
status=$(ar p "$copy" debian-binary "$control" "$data" |
    gpg --batch --no-tty --status-fd 1 --verify -- "$signature" - 2>/dev/null)
printf '%s\n' "$status" | awk -v fpr="$fingerprint" '$2 == "VALIDSIG" && ($NF == fpr || $3 == fpr) { ok = 1 } END { exit !ok }' ||
    fail "the signature of the signed copy of $file does not verify with key $keyid"
rm -f -- "$signature"

chmod 0644 -- "$copy" || fail "cannot set the mode of the signed copy"
mv -f -T -- "$copy" "$target" || fail "cannot move the signed copy to $target"
exit 0
