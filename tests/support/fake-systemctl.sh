#!/usr/bin/env bash
# A stand-in for systemctl in tests: keeps the state of units in a directory and really runs a unit's
# ExecStart (in its WorkingDirectory, in a session of its own) on start. Never touches the machine's systemd.
#
#   NIMB_FAKE_SYSTEMD_STATE  directory for the state (pid files, enabled marks, logs, calls.log); required
#   NIMB_FAKE_SYSTEMD_UNITS  colon-separated directories the unit files are looked for in
#
#   fake-systemctl.sh daemon-reload | start|stop|restart|enable|disable|is-active|is-enabled <unit>.service
#   fake-systemctl.sh status [--no-pager] [--full] [--lines=N] <unit>.service
#   fake-systemctl.sh stop-all      (test clean-up: stops every unit that runs)
#
# A file "fail-<verb>" in the state directory makes that verb fail (exit 1, a message on standard error)
# without doing anything, as a systemctl whose job failed does.
set -u
state=${NIMB_FAKE_SYSTEMD_STATE:?NIMB_FAKE_SYSTEMD_STATE is not set}
units=${NIMB_FAKE_SYSTEMD_UNITS:-}
mkdir -p "$state"
echo "$*" >> "$state/calls.log"

command=${1:-}
unit=${2:-}
if [ "$command" = status ]; then
    lines=10
    for argument in "${@:2}"; do
        case $argument in
            --lines=*) lines=${argument#--lines=} ;;
            -*) ;;
            *) unit=$argument ;;
        esac
    done
fi
if [ -n "$command" ] && [ -e "$state/fail-$command" ]; then
    echo "Job for $unit failed (the stand-in was told to fail $command)." >&2
    exit 1
fi

unit_file() {
    local dir
    local IFS=:
    for dir in $units; do
        if [ -f "$dir/$1" ]; then
            echo "$dir/$1"
            return 0
        fi
    done
    return 1
}

# Prints the value of a key of the [Service] section.
service_value() {
    awk -v key="$2" '
        /^\[/ { section = $0; next }
        section == "[Service]" {
            line = $0
            sub(/^[ \t]+/, "", line)
            if (index(line, key "=") == 1) { value = substr(line, length(key) + 2) }
        }
        END { print value }' "$1"
}

running_pid() {
    local pidfile=$state/$1.pid pid st
    [ -f "$pidfile" ] || return 1
    pid=$(cat "$pidfile")
    [ -r "/proc/$pid/stat" ] || return 1
    st=$(sed 's/.*) //' "/proc/$pid/stat" | cut -d' ' -f1)
    [ "$st" != Z ] || return 1
    echo "$pid"
}

do_start() {
    local file wd exec pid
    if running_pid "$1" > /dev/null; then
        return 0
    fi
    if ! file=$(unit_file "$1"); then
        echo "Failed to start $1: Unit $1 not found." >&2
        return 5
    fi
    wd=$(service_value "$file" WorkingDirectory)
    exec=$(service_value "$file" ExecStart)
    exec=${exec#[-@:+!]}
    if [ -z "$exec" ]; then
        echo "Failed to start $1: Unit $1 has no ExecStart." >&2
        return 1
    fi
    read -r -a argv <<< "$exec"
    (
        if [ -n "$wd" ]; then cd "$wd" || exit 200; fi
        exec setsid "${argv[@]}" < /dev/null >> "$state/$1.log" 2>&1
    ) &
    pid=$!
    echo "$pid" > "$state/$1.pid"
    return 0
}

do_stop() {
    local pid i
    if ! pid=$(running_pid "$1"); then
        rm -f "$state/$1.pid"
        if ! unit_file "$1" > /dev/null; then
            echo "Failed to stop $1: Unit $1 not loaded." >&2
            return 5
        fi
        return 0
    fi
    kill -TERM -- "-$pid" 2> /dev/null || kill -TERM "$pid" 2> /dev/null
    for i in $(seq 1 100); do
        running_pid "$1" > /dev/null || break
        sleep 0.05
    done
    if running_pid "$1" > /dev/null; then
        kill -KILL -- "-$pid" 2> /dev/null || kill -KILL "$pid" 2> /dev/null
    fi
    rm -f "$state/$1.pid"
    return 0
}

case "$command" in
daemon-reload)
    exit 0
    ;;
start)
    do_start "$unit"
    exit $?
    ;;
stop)
    do_stop "$unit"
    exit $?
    ;;
restart)
    do_stop "$unit" 2> /dev/null
    do_start "$unit"
    exit $?
    ;;
enable)
    if ! unit_file "$unit" > /dev/null; then
        echo "Failed to enable unit: Unit file $unit does not exist." >&2
        exit 1
    fi
    touch "$state/$unit.enabled"
    exit 0
    ;;
disable)
    rm -f "$state/$unit.enabled"
    exit 0
    ;;
is-active)
    if running_pid "$unit" > /dev/null; then
        echo active
        exit 0
    fi
    echo inactive
    exit 3
    ;;
is-enabled)
    if [ -f "$state/$unit.enabled" ]; then
        echo enabled
        exit 0
    fi
    if unit_file "$unit" > /dev/null; then
        echo disabled
    else
        echo "Failed to get unit file state for $unit: No such file or directory" >&2
    fi
    exit 1
    ;;
status)
    if pid=$(running_pid "$unit"); then
        echo "* $unit - stand-in unit"
        echo "     Active: active (running)"
        echo "   Main PID: $pid"
        code=0
    elif unit_file "$unit" > /dev/null; then
        echo "* $unit - stand-in unit"
        echo "     Active: inactive (dead)"
        code=3
    else
        echo "Unit $unit could not be found." >&2
        exit 4
    fi
    if [ -f "$state/$unit.log" ] && [ "$lines" -gt 0 ]; then
        echo
        tail -n "$lines" -- "$state/$unit.log"
    fi
    exit $code
    ;;
stop-all)
    for pidfile in "$state"/*.pid; do
        [ -e "$pidfile" ] || continue
        name=$(basename "$pidfile" .pid)
        do_stop "$name"
    done
    exit 0
    ;;
*)
    echo "Unknown command verb $command." >&2
    exit 1
    ;;
esac
