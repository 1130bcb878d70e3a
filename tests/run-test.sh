#!/usr/bin/env bash
# Runs one test executable in a private, freshly made home.
#   run-test.sh <home directory> <start a private system bus: 0|1> <test executable> [arguments...]
set -euo pipefail
home=$1; bus=$2; shift 2
rm -rf "$home"
mkdir -p "$home"/{config,data,cache,runtime,tmp}
chmod 700 "$home"/runtime
export HOME=$home
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/runtime TMPDIR=$home/tmp
export GNUPGHOME=$home/gnupg-unused
# The program finds its data (signing script, unit template) as the third generic data location.
export XDG_DATA_DIRS=$home/data-unused:${NIMB_BUILD_DIR}/share:/usr/local/share:/usr/share
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
unset DBUS_SESSION_BUS_ADDRESS

# A run under a translated locale (the <name>_de tests) is only worth something when the tools do answer in
# that language here; otherwise it would pass without testing anything.
if [ "${NIMB_EXPECT_TRANSLATED_TOOLS:-0}" = 1 ]; then
    for tool in apt-get dpkg; do
        if [ "$("$tool" --help 2>&1 | head -n 2)" = "$(LC_ALL=C.UTF-8 LANGUAGE= "$tool" --help 2>&1 | head -n 2)" ]; then
            echo "run-test.sh: $tool does not answer in LANGUAGE=$LANGUAGE (LANG=$LANG);" \
                 "its translations (/usr/share/locale/*/LC_MESSAGES/) are missing" >&2
            exit 1
        fi
    done
fi

daemon_pid=
cleanup() {
    if [ -n "$daemon_pid" ]; then kill "$daemon_pid" 2>/dev/null || true; fi
    if command -v gpgconf >/dev/null; then
        for g in "$home"/gnupg-*; do [ -d "$g" ] && GNUPGHOME=$g gpgconf --kill all 2>/dev/null || true; done
    fi
}
trap cleanup EXIT

if [ "$bus" = 1 ]; then
    conf=$home/system-bus.conf
    cat > "$conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:dir=$home/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
CONF
    exec 3< <(dbus-daemon --config-file="$conf" --print-address=1 --print-pid=1 --nofork)
    read -r address <&3
    read -r daemon_pid <&3
    export DBUS_SYSTEM_BUS_ADDRESS=$address
fi

"$@"
