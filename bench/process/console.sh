#!/usr/bin/env bash
# What the console monitor costs the whole process (and the hosts it reads), next to top measured
# side by side in the same run. CPU from /proc/<pid>/task/*/schedstat summed over threads, one-shot
# runs with perf stat (or /usr/bin/time), RSS and threads from /proc/<pid>/status.
#
#   bench/process/console.sh [-b BINARY] [-t SECONDS] [-r ROUNDS] [MODE...]
#     local       quorvane --console localhost beside top -d 1 -b
#     once        quorvane --console --once localhost beside top -b -n 1
#     remote N    quorvane --console with N monitors of the namespace hosts of scripts/testhosts
#                 (alternating between them, several monitors per host), top beside it; the
#                 hosts' side is every process in their namespaces (sshd, shell, reader)
#     triggers N  the session console with N triggers spread over 100 such monitors, against
#                 the same session with one trigger per monitor
#   Default: local once remote 1 remote 10 remote 100.
# Run as root, under the integration lock when remote modes are used:
#   flock /tmp/qv-integration.lock bench/process/console.sh
# The figures are medians over the rounds; ratios are taken round by round against top.
set -euo pipefail
cd "$(dirname "$0")/../.."

BIN=build/release/src/app/quorvane
SECONDS_PER_ROUND=10
ROUNDS=3
while getopts b:t:r: opt; do
    case $opt in
        b) BIN=$OPTARG ;;
        t) SECONDS_PER_ROUND=$OPTARG ;;
        r) ROUNDS=$OPTARG ;;
        *) sed -n '2,17p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || set -- local once remote 1 remote 10 remote 100
[ -x "$BIN" ] || { echo "console.sh: $BIN missing (scripts/build release)" >&2; exit 1; }
BIN=$(realpath "$BIN")
# Sample period of a monitor at interval 1: the interval plus the 100 ms the monitor adds.
SAMPLE_S=1.1

WORK=$(mktemp -d /tmp/qv-console-bench.XXXXXX)
PIDS=()
cleanup() {
    local p
    for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
# A private HOME: settings and known_hosts of the bench's own.
export HOME=$WORK/home
mkdir -p "$HOME"

# CPU nanoseconds of every thread of the given processes (threads that ended are not counted, so
# windows are taken in steady state).
cpu_ns() {
    local sum=0 pid f v
    for pid in "$@"; do
        for f in /proc/"$pid"/task/*/schedstat; do
            { read -r v _ <"$f"; } 2>/dev/null || continue
            sum=$((sum + v))
        done
    done
    echo "$sum"
}
threads_of() { awk '/^Threads:/ {print $2}' /proc/"$1"/status; }
rss_kb() { awk '/^VmRSS:/ {print $2}' /proc/"$1"/status; }
now_ns() { date +%s%N; }
median() { sort -g | awk '{a[NR] = $1} END {if (NR) print a[int((NR + 1) / 2)]; else print 0}'; }
calc() { awk "BEGIN {printf \"%.3f\", $*}"; }
ns_pids() { local ns; for ns in "$@"; do ip netns pids "$ns" 2>/dev/null || true; done; }

# Starts quorvane with the given arguments and top -d 1 -b beside it; waits for the monitors to
# report values (WARM seconds), then measures ROUNDS windows. Prints one line per round:
#   qv_ms_per_s top_ms_per_s host_ms_per_s qv_threads qv_rss_kb
measure_steady() {
    local warm=$1 nsnames=$2
    shift 2
    "$BIN" --console "$@" >"$WORK/out" 2>"$WORK/err" &
    local qv=$!
    PIDS+=("$qv")
    top -d 1 -b >/dev/null &
    local top=$!
    PIDS+=("$top")
    sleep "$warm"
    kill -0 "$qv" 2>/dev/null || { echo "quorvane ended:"; cat "$WORK/err"; return 1; }
    local hostpids t0 q0 p0 h0 t1 q1 p1 h1
    for _ in $(seq 1 "$ROUNDS"); do
        # shellcheck disable=SC2086
        hostpids=$(ns_pids $nsnames)
        t0=$(now_ns); q0=$(cpu_ns "$qv"); p0=$(cpu_ns "$top")
        # shellcheck disable=SC2086
        h0=$(cpu_ns $hostpids)
        sleep "$SECONDS_PER_ROUND"
        t1=$(now_ns); q1=$(cpu_ns "$qv"); p1=$(cpu_ns "$top")
        # shellcheck disable=SC2086
        h1=$(cpu_ns $hostpids)
        local secs
        secs=$(calc "($t1 - $t0) / 1e9")
        echo "$(calc "($q1 - $q0) / 1e6 / $secs") $(calc "($p1 - $p0) / 1e6 / $secs")" \
            "$(calc "($h1 - $h0) / 1e6 / $secs") $(threads_of "$qv") $(rss_kb "$qv")"
    done
    if grep -qi "failed\|denied\|refused" "$WORK/err"; then
        echo "note: the console reported failures:" >&2
        head -5 "$WORK/err" >&2
    fi
    kill -TERM "$qv" "$top"
    wait "$qv" 2>/dev/null || true
    wait "$top" 2>/dev/null || true
    PIDS=()
}

col() { awk -v c="$1" '{print $c}' "$2" | median; }
ratio_col() { awk -v a="$1" -v b="$2" '$b > 0 {print $a / $b}' "$3" | median; }

mode_local() {
    echo "== quorvane --console localhost beside top -d 1 -b ($ROUNDS x ${SECONDS_PER_ROUND}s)"
    measure_steady 4 "" localhost >"$WORK/local"
    printf '  quorvane  %7.2f ms CPU/s   top %7.2f ms CPU/s   ratio %.2f (goal <= 1)\n' \
        "$(col 1 "$WORK/local")" "$(col 2 "$WORK/local")" "$(ratio_col 1 2 "$WORK/local")"
    printf '  quorvane  threads %s, RSS %s kB\n' "$(col 4 "$WORK/local")" "$(col 5 "$WORK/local")"
}

# CPU ms of one run of a command: perf's task-clock where perf works, else user+sys of time.
run_cpu_ms() {
    if perf stat -x, -e task-clock -o "$WORK/perf" -- "$@" >/dev/null 2>&1; then
        awk -F, '/task-clock/ {print $1}' "$WORK/perf"
    else
        /usr/bin/time -f '%U %S' -o "$WORK/time" "$@" >/dev/null 2>&1 || true
        awk '{print ($1 + $2) * 1000}' "$WORK/time"
    fi
}

mode_once() {
    local runs=$((ROUNDS * 3)) i a b
    echo "== quorvane --console --once localhost beside top -b -n 1 ($runs runs each, alternating)"
    : >"$WORK/once"
    for i in $(seq 1 "$runs"); do
        a=$(run_cpu_ms "$BIN" --console --once localhost)
        b=$(run_cpu_ms top -b -n 1)
        echo "$a $b" >>"$WORK/once"
    done
    /usr/bin/time -f '%M' -o "$WORK/rss" "$BIN" --console --once localhost >/dev/null 2>&1 || true
    printf '  quorvane  %7.2f ms CPU   top %7.2f ms CPU   ratio %.2f (goal <= 2)\n' \
        "$(col 1 "$WORK/once")" "$(col 2 "$WORK/once")" "$(ratio_col 1 2 "$WORK/once")"
    printf '  quorvane  max RSS %s kB, %s shared libraries (ldd)\n' "$(cat "$WORK/rss")" \
        "$(ldd "$BIN" | grep -c '=>')"
}

testhosts_args() {
    local n=$1 env=/tmp/qv-testhosts/env i
    [ -f "$env" ] || scripts/testhosts up >/dev/null
    # shellcheck disable=SC1090
    . "$env"
    printf '%s\n' "$QV_TH_PASSWORD" >"$WORK/password"
    chmod 600 "$WORK/password"
    HOSTARGS=(--user "$QV_TH_USER" --password-file "$WORK/password")
    for i in $(seq 1 "$n"); do
        if [ $((i % 2)) -eq 1 ]; then HOSTARGS+=("$QV_TH_HOST1"); else HOSTARGS+=("$QV_TH_HOST2"); fi
    done
}

mode_remote() {
    local n=$1
    testhosts_args "$n"
    echo "== quorvane --console with $n monitors of the namespace hosts beside top -d 1 -b" \
        "($ROUNDS x ${SECONDS_PER_ROUND}s)"
    measure_steady $((5 + n / 20)) "qv-host1 qv-host2" "${HOSTARGS[@]}" >"$WORK/remote"
    local qv top host
    qv=$(col 1 "$WORK/remote"); top=$(col 2 "$WORK/remote"); host=$(col 3 "$WORK/remote")
    printf '  quorvane  %7.2f ms CPU/s (%.1f x top at %.2f), %.3f ms per host and sample' \
        "$qv" "$(ratio_col 1 2 "$WORK/remote")" "$top" "$(calc "$qv * $SAMPLE_S / $n")"
    printf ' (goal < 0.25)\n'
    # In steady state a monitor collects once per sample (the collection that closes a sample
    # opens the next); QV_COLLECTIONS_PER_SAMPLE=2 gives the figure of a build that collects twice.
    printf '  hosts     %7.2f ms CPU/s in their namespaces, %.3f ms per collection (goal < 1),' \
        "$host" "$(calc "$host * $SAMPLE_S / $n / ${QV_COLLECTIONS_PER_SAMPLE:-1}")"
    printf ' %.3f ms per host and sample\n' "$(calc "$host * $SAMPLE_S / $n")"
    printf '  quorvane  threads %s, RSS %s kB (%.0f kB per host; goal < 1024)\n' \
        "$(col 4 "$WORK/remote")" "$(col 5 "$WORK/remote")" "$(calc "$(col 5 "$WORK/remote") / $n")"
}

# A session of 100 namespace-host monitors with N triggers in all (a rule that never holds, no
# notifications), logged in with the fixture's client key.
write_session() {
    local triggers=$1 hosts=100 env=/tmp/qv-testhosts/env h per addr r
    [ -f "$env" ] || scripts/testhosts up >/dev/null
    # shellcheck disable=SC1090
    . "$env"
    mkdir -p "$HOME/.ssh"
    install -m 600 "$QV_TH_KEY" "$HOME/.ssh/id_ed25519"
    printf 'Host 10.77.1.*\n    User %s\n' "$QV_TH_USER" >"$HOME/.ssh/config"
    per=$((triggers / hosts))
    {
        echo '<?xml version="1.0"?>'
        echo '<SESSION version="001">'
        # One rule per trigger of a host: a host keeps one trigger per resource and rule.
        for r in $(seq 1 "$per"); do
            printf '<RULE><ID>0b5e8a52-3f43-4c1e-9d7a-%012d</ID><TYPE>0</TYPE><COUNTER>0</COUNTER>\n' "$r"
            echo '<DIRECTION>0</DIRECTION><VALUE>1000</VALUE><VALUETYPE>1</VALUETYPE>'
            echo '<DURATION>5</DURATION><DURATIONTYPE>1</DURATIONTYPE></RULE>'
        done
        for h in $(seq 1 "$hosts"); do
            if [ $((h % 2)) -eq 1 ]; then addr=$QV_TH_HOST1; else addr=$QV_TH_HOST2; fi
            echo "<HOST><HOSTNAME>$addr</HOSTNAME><USERNAME/><PASSWORD>AA==</PASSWORD>"
            echo '<LOGINACTIVE>0</LOGINACTIVE><CHECKAVERAGE>0</CHECKAVERAGE><COMBOCPU>0</COMBOCPU>'
            echo '<COMBODISK>0</COMBODISK><COMBONET>0</COMBONET><REPORTCPU>0</REPORTCPU>'
            echo '<REPORTDISK>0</REPORTDISK><REPORTNET>0</REPORTNET><COMBOPROCESSES>0</COMBOPROCESSES>'
            echo '<TRIGGERSACTIVE>1</TRIGGERSACTIVE>'
            for r in $(seq 1 "$per"); do
                echo '<TRIGGER><TYPE>0</TYPE><INDEX>0</INDEX>'
                printf '<RULEID>0b5e8a52-3f43-4c1e-9d7a-%012d</RULEID></TRIGGER>\n' "$r"
            done
            echo '<NOTIFICATION><AUDIO>0</AUDIO><VISUAL>0</VISUAL><EMAIL>0</EMAIL>'
            echo '<EMAILADDR/></NOTIFICATION></HOST>'
        done
        echo '</SESSION>'
    } >"$WORK/session-$triggers.qvf"
}

# The triggers' cost: the session with N triggers against the same session with one per host.
mode_triggers() {
    local n=$1
    write_session 100
    write_session "$n"
    echo "== session console, 100 monitors with $n triggers vs with 100, beside top" \
        "($ROUNDS x ${SECONDS_PER_ROUND}s each)"
    measure_steady 10 "" --no-table "$WORK/session-100.qvf" >"$WORK/t100"
    measure_steady 10 "" --no-table "$WORK/session-$n.qvf" >"$WORK/tn"
    local a b ta tb
    a=$(col 1 "$WORK/t100"); b=$(col 1 "$WORK/tn"); ta=$(col 2 "$WORK/t100"); tb=$(col 2 "$WORK/tn")
    printf '  100 triggers %7.2f ms CPU/s (top %.2f); %d triggers %7.2f ms CPU/s (top %.2f)\n' \
        "$a" "$ta" "$n" "$b" "$tb"
    printf '  %d triggers cost %.2f %% of a core beyond the 100; threads %s, RSS %s kB\n' \
        "$n" "$(calc "($b - $a) / 10")" "$(col 4 "$WORK/tn")" "$(col 5 "$WORK/tn")"
}

while [ $# -gt 0 ]; do
    case $1 in
        local) mode_local; shift ;;
        once) mode_once; shift ;;
        remote) mode_remote "${2:?remote N}"; shift 2 ;;
        triggers) mode_triggers "${2:?triggers N}"; shift 2 ;;
        *) echo "console.sh: unknown mode '$1'" >&2; exit 2 ;;
    esac
done
