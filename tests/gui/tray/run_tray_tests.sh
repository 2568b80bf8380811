#!/usr/bin/env bash
# Runs the tray test binary on a desktop of its own: a virtual X server (xvfb-run -a), a session
# bus that starts no services on demand (so only the daemon started here can answer), the real
# notification daemon dunst with a private configuration, all in a network namespace of its own
# (the unreachable host the test monitors fails there without a packet leaving the machine). The
# test starts and ends its XEmbed tray (trayer) itself, since it restarts it. Everything started
# here ends with this script.
#
# Usage: run_tray_tests.sh TEST_BINARY [QtTest arguments...]
set -euo pipefail

case "${QV_TRAY_STAGE:-}" in
"")
    if [ $# -lt 1 ]; then
        echo "usage: $0 TEST_BINARY [QtTest arguments...]" >&2
        exit 2
    fi
    for tool in unshare xvfb-run xauth dbus-run-session dunst trayer; do
        if ! command -v "$tool" >/dev/null; then
            echo "$0: $tool is missing (scripts/setup installs it)" >&2
            exit 1
        fi
    done
    userns=()
    [ "$(id -u)" -eq 0 ] || userns=(--user --map-root-user)
    QV_TRAY_STAGE=netns exec unshare "${userns[@]}" --net -- "$0" "$@"
    ;;
netns)
    work=$(mktemp -d)
    cat >"$work/bus.xml" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    # History is how the test reads what the daemon received; no markup, so texts stay as sent.
    cat >"$work/dunstrc" <<'EOF'
[global]
    monitor = 0
    follow = none
    history_length = 100
    idle_threshold = 0
    markup = no
EOF
    # Stopped early, the session stage is asked to end first: the bus and the X server then end
    # as they do after a normal run.
    finish() {
        if [ -n "${xvfb_pid:-}" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
            if [ -s "$work/session.pid" ]; then
                kill -TERM "$(cat "$work/session.pid")" 2>/dev/null || true
            fi
            wait "$xvfb_pid" 2>/dev/null || true
        fi
        rm -rf "$work"
    }
    trap finish EXIT
    trap 'exit 143' TERM INT HUP
    QV_TRAY_STAGE=session QV_TRAY_WORK=$work \
        xvfb-run -a -e "$work/xvfb.log" \
        dbus-run-session --config-file="$work/bus.xml" -- "$0" "$@" &
    xvfb_pid=$!
    rc=0
    wait "$xvfb_pid" || rc=$?
    exit "$rc"
    ;;
session)
    work=$QV_TRAY_WORK
    # The X platform with Qt's generic theme, whatever the caller's desktop: its tray is XEmbed
    # unless a StatusNotifierWatcher is on the bus, and none is on this one.
    export QT_QPA_PLATFORM=xcb
    unset XDG_CURRENT_DESKTOP DESKTOP_SESSION QT_QPA_PLATFORMTHEME
    echo $$ >"$work/session.pid"
    dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
    dunst_pid=$!
    finish() {
        if [ -n "${test_pid:-}" ]; then
            kill -TERM "$test_pid" 2>/dev/null || true
            wait "$test_pid" 2>/dev/null || true
        fi
        kill -TERM "$dunst_pid" 2>/dev/null || true
        wait "$dunst_pid" 2>/dev/null || true
    }
    trap finish EXIT
    trap 'exit 143' TERM INT HUP
    "$@" &
    test_pid=$!
    rc=0
    wait "$test_pid" || rc=$?
    test_pid=
    if [ "$rc" -ne 0 ]; then
        echo "--- dunst" >&2
        cat "$work/dunst.log" >&2
        echo "--- Xvfb" >&2
        cat "$work/xvfb.log" >&2 || true
    fi
    exit "$rc"
    ;;
*)
    echo "$0: unknown stage $QV_TRAY_STAGE" >&2
    exit 2
    ;;
esac
