#!/usr/bin/env bash
# Soak of the headless collector: the session console watches 50 SSH hosts for a long run while
# one host's link flaps and the database of the activity log is bounced; the whole process is
# sampled from /proc. At the end it is stopped with SIGTERM and the events it printed are
# counted against the rows stored.
#
#   bench/soak/collector.sh [-d SECONDS] [-b BOUNCE_S] [-D DOWN_S] [-f FLAP_S] [-w WARMUP_S]
#                           [-r FIRE_S] [-k TRIGGERS] [-q QUERY_S] [-B BINARY] [-T SETUP_TOOL]
#                           [-o OUTDIR]
#     -d  length of the run (3600)            -b  database bounce period (600)
#     -D  seconds the database stays down (20) -f  link state change period (10)
#     -w  warm-up excluded from the figures (300)
#     -r  each trigger fires every FIRE_S (10) -k  triggers (memory rules) per host (1)
#     -q  Advanced/QueryInterval of the run (1)
#     -B  quorvane (build/release/src/app/quorvane)
#     -T  qv_soak_setup (bench/soak; build/bench/bench/soak/qv_soak_setup)
#     -o  where samples and logs are kept (/tmp/qv-soak-out)
#
# Network of its own, apart from the other test networks:
#   root qv-soak-a0 10.77.60.1/24  --- eth0 10.77.60.10-58/24   qv-soak-a  (one sshd, 49 hosts)
#   root qv-soak-b0 10.77.61.1/24 --- eth0 10.77.61.10/24     qv-soak-b  (its link flaps)
# A private PostgreSQL (/tmp/qv-soak-pg, port 25499) behind a private ODBC data source. The
# collector resolves names from a private hosts file (its own mount namespace), so the reverse
# lookups of the addresses never reach the name server. Run as root; everything it started is
# gone when it exits, also on Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/../.."

DURATION=3600
BOUNCE=600
DB_DOWN=20
FLAP=10
WARMUP=300
FIRE=10
TRIGGERS=1
QUERY=1
BIN=build/release/src/app/quorvane
TOOL=build/bench/bench/soak/qv_soak_setup
OUT=/tmp/qv-soak-out
while getopts d:b:D:f:w:r:k:q:B:T:o: opt; do
    case $opt in
        d) DURATION=$OPTARG ;;
        b) BOUNCE=$OPTARG ;;
        D) DB_DOWN=$OPTARG ;;
        f) FLAP=$OPTARG ;;
        w) WARMUP=$OPTARG ;;
        r) FIRE=$OPTARG ;;
        k) TRIGGERS=$OPTARG ;;
        q) QUERY=$OPTARG ;;
        B) BIN=$OPTARG ;;
        T) TOOL=$OPTARG ;;
        o) OUT=$OPTARG ;;
        *) sed -n '2,24p' "$0" >&2; exit 2 ;;
    esac
done
[ "$(id -u)" -eq 0 ] || { echo "collector.sh: run as root" >&2; exit 1; }
[ -x "$BIN" ] || { echo "collector.sh: $BIN missing (scripts/build release)" >&2; exit 1; }
[ -x "$TOOL" ] || { echo "collector.sh: $TOOL missing (scripts/build bench)" >&2; exit 1; }
[ "$WARMUP" -lt "$DURATION" ] || { echo "collector.sh: warm-up must be shorter than the run" >&2; exit 2; }
BIN=$(realpath "$BIN")
TOOL=$(realpath "$TOOL")

STATE=/tmp/qv-soak
PGDIR=/tmp/qv-soak-pg
PGPORT=25499
NS_A=qv-soak-a
NS_B=qv-soak-b
LINK_A=qv-soak-a0
LINK_B=qv-soak-b0
HOST_B=10.77.61.10
TEST_USER=qvtest
# The console's stop waits up to 10 s for the monitors (StopAll), then the writers up to 8 s
# (docs/dblog.md, "Stopping on time").
STOP_BOUND=${QV_SOAK_STOP_BOUND:-18}
SSHD=/usr/sbin/sshd
PGBIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)

ADDRS=()
for i in $(seq 10 58); do ADDRS+=("10.77.60.$i"); done
ADDRS+=("$HOST_B")

log() { echo "$(date -u +%H:%M:%S) $*"; }
ns_exists() { ip netns list | awk '{print $1}' | grep -qx "$1"; }
as_pg() { runuser -u postgres -- "$@"; }

QV_PID=
LOOP_PIDS=()
cleanup() {
    local rc=$? p pids ns
    trap - EXIT INT TERM
    set +e
    touch "$STATE/stop" 2>/dev/null || true
    for p in "${LOOP_PIDS[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${LOOP_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
    if [ -n "$QV_PID" ] && kill -0 "$QV_PID" 2>/dev/null; then
        kill -TERM "$QV_PID" 2>/dev/null || true
        for _ in $(seq 1 200); do kill -0 "$QV_PID" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$QV_PID" 2>/dev/null || true
        wait "$QV_PID" 2>/dev/null || true
    fi
    for ns in "$NS_A" "$NS_B"; do
        ns_exists "$ns" || continue
        pids=$(ip netns pids "$ns" 2>/dev/null || true)
        [ -n "$pids" ] && kill -TERM $pids 2>/dev/null
        for _ in $(seq 1 30); do
            [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && break
            sleep 0.1
        done
        pids=$(ip netns pids "$ns" 2>/dev/null || true)
        [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
        ip netns del "$ns" 2>/dev/null || true
    done
    ip link del "$LINK_A" 2>/dev/null || true
    ip link del "$LINK_B" 2>/dev/null || true
    if [ -f "$PGDIR/data/postmaster.pid" ]; then
        as_pg "$PGBIN/pg_ctl" -D "$PGDIR/data" -m fast -w -t 30 stop >/dev/null 2>&1 ||
            as_pg "$PGBIN/pg_ctl" -D "$PGDIR/data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
    fi
    rm -rf "$PGDIR" "$STATE"
    exit "$rc"
}
trap cleanup EXIT
trap 'echo "collector.sh: line $LINENO failed" >&2' ERR
trap 'exit 130' INT
trap 'exit 143' TERM

for ns in "$NS_A" "$NS_B"; do ns_exists "$ns" && { echo "collector.sh: $ns exists (another run?)" >&2; trap - EXIT; exit 1; }; done
rm -rf "$STATE" "$PGDIR"
mkdir -p "$STATE/ssh" "$STATE/secret" "$STATE/home" "$OUT"
chmod 0755 "$STATE"
chmod 0700 "$STATE/secret" "$STATE/home"
rm -f "$OUT"/{samples.tsv,events.log,out.log,err.log,summary.txt}

# --- the test user and its password, as scripts/testhosts sets them (read from it, never shown)
PASSWORD_FILE=$STATE/secret/password
(umask 077; sed -n "s/^TEST_PASSWORD='\(.*\)'\$/\1/p" scripts/testhosts >"$PASSWORD_FILE")
[ -s "$PASSWORD_FILE" ] || { echo "collector.sh: no test password in scripts/testhosts" >&2; exit 1; }
if ! id "$TEST_USER" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/sh "$TEST_USER"
    { printf '%s:' "$TEST_USER"; cat "$PASSWORD_FILE"; } | chpasswd
fi

# --- network
log "network"
ip netns add "$NS_A"
ip netns add "$NS_B"
ip -n "$NS_A" link set lo up
ip -n "$NS_B" link set lo up
ip link add "$LINK_A" type veth peer name eth0 netns "$NS_A"
ip link add "$LINK_B" type veth peer name eth0 netns "$NS_B"
ip addr add 10.77.60.1/24 dev "$LINK_A"
ip addr add 10.77.61.1/24 dev "$LINK_B"
ip link set "$LINK_A" up
ip link set "$LINK_B" up
for a in "${ADDRS[@]}"; do
    [ "$a" = "$HOST_B" ] && continue
    ip -n "$NS_A" addr add "$a/24" dev eth0
done
ip -n "$NS_B" addr add "$HOST_B/24" dev eth0
ip -n "$NS_A" link set eth0 up
ip -n "$NS_B" link set eth0 up

# --- sshd in each namespace (as scripts/testhosts configures it)
mkdir -p /run/sshd
chmod 0755 /run/sshd
ssh-keygen -q -t ed25519 -N '' -C qv-soak -f "$STATE/ssh/ssh_host_ed25519_key"
for ns in "$NS_A" "$NS_B"; do
    cat >"$STATE/ssh/$ns.conf" <<EOF
ListenAddress 0.0.0.0:22
HostKey $STATE/ssh/ssh_host_ed25519_key
PidFile $STATE/ssh/$ns.pid
# The state dir lives under /tmp (world-writable), which strict mode refuses.
StrictModes no
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
PermitRootLogin no
AllowUsers $TEST_USER
MaxStartups 200
MaxSessions 64
UseDNS no
LogLevel INFO
EOF
    "$SSHD" -t -f "$STATE/ssh/$ns.conf"
    ip netns exec "$ns" "$SSHD" -f "$STATE/ssh/$ns.conf" -E "$STATE/ssh/$ns.log"
done
for a in 10.77.60.10 10.77.60.58 "$HOST_B"; do
    for i in $(seq 1 50); do
        timeout 1 bash -c "exec 3<>/dev/tcp/$a/22" 2>/dev/null && break
        [ "$i" -eq 50 ] && { echo "collector.sh: $a:22 not reachable" >&2; exit 1; }
        sleep 0.1
    done
done

# --- database
log "database"
pg_opts="-c listen_addresses=127.0.0.1 -c port=$PGPORT -c unix_socket_directories=$PGDIR"
pg_opts+=" -c shared_buffers=32MB -c max_connections=20"
pg_start() {
    as_pg "$PGBIN/pg_ctl" -D "$PGDIR/data" -l "$PGDIR/server.log" -o "$pg_opts" -w -t 60 start \
        >/dev/null
}
pg_stop() { as_pg "$PGBIN/pg_ctl" -D "$PGDIR/data" -m fast -w -t 60 stop >/dev/null; }
psql_q() { as_pg "$PGBIN/psql" -h "$PGDIR" -p "$PGPORT" -U postgres -d quorvane -tAq -c "$1"; }
mkdir -p "$PGDIR"
chown postgres: "$PGDIR"
as_pg "$PGBIN/initdb" -D "$PGDIR/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 --no-sync \
    >"$PGDIR/initdb.log" 2>&1
pg_start
as_pg "$PGBIN/psql" -h "$PGDIR" -p "$PGPORT" -U postgres -q -c "CREATE DATABASE quorvane" postgres

# The machine's driver registration without its per-process log files (CommLog=1 on Debian).
ODBC=$STATE/odbc
mkdir -p "$ODBC"
{
    echo "[PostgreSQL Unicode]"
    odbcinst -q -d -n "PostgreSQL Unicode" | sed 1d | grep -Ev '^(CommLog|Debug|Setup)='
} >"$ODBC/odbcinst.ini"
cat >"$ODBC/odbc.ini" <<EOF
[qv_soak]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$PGPORT
Database=quorvane
Username=postgres
CommLog=0
Debug=0
EOF

# --- the collector's settings, session and name table
QHOME=$STATE/home
export HOME=$QHOME QUORVANE_CONFIG_DIR=$QHOME/config XDG_CONFIG_HOME=$QHOME/.config
export XDG_STATE_HOME=$QHOME/state ODBCINI=$ODBC/odbc.ini ODBCSYSINI=$ODBC
SESSION=$QHOME/soak.qvf
"$TOOL" "$SESSION" "$PASSWORD_FILE" qv_soak "$FIRE" "$QUERY" "$TRIGGERS" "$TEST_USER" "${ADDRS[@]}"
HOSTS_FILE=$STATE/hosts
{
    cat /etc/hosts
    i=0
    for a in "${ADDRS[@]}"; do echo "$a qv-soak-h$i"; i=$((i + 1)); done
} >"$HOSTS_FILE"

# --- background: link flaps and database bounces; both end at the stop file, link up, db up
flapper() {
    local state=up next
    next=$(($(date +%s) + FLAP))
    while [ ! -e "$STATE/stop" ]; do
        if [ "$(date +%s)" -ge "$next" ]; then
            [ "$state" = up ] && state=down || state=up
            ip -n "$NS_B" link set eth0 "$state" || true
            next=$((next + FLAP))
        fi
        sleep 0.2
    done
    ip -n "$NS_B" link set eth0 up || true
}
bouncer() {
    local next
    next=$(($(date +%s) + BOUNCE))
    while [ ! -e "$STATE/stop" ]; do
        if [ "$(date +%s)" -ge "$next" ]; then
            echo "$(($(date +%s) - T0)) db-stop" >>"$OUT/events.log"
            pg_stop || echo "$(($(date +%s) - T0)) db-stop-failed" >>"$OUT/events.log"
            sleep "$DB_DOWN"
            pg_start || echo "$(($(date +%s) - T0)) db-start-failed" >>"$OUT/events.log"
            echo "$(($(date +%s) - T0)) db-start" >>"$OUT/events.log"
            next=$((next + BOUNCE))
        fi
        sleep 0.5
    done
}

# --- the run
log "collector: ${#ADDRS[@]} hosts x $TRIGGERS trigger(s) firing every ${FIRE}s, ${DURATION}s," \
    "bounce every ${BOUNCE}s (${DB_DOWN}s down), flap every ${FLAP}s"
unshare --mount --propagation private \
    sh -c 'mount --bind "$1" /etc/hosts && shift && exec "$@"' sh "$HOSTS_FILE" \
    "$BIN" --console --no-table "$SESSION" >"$OUT/out.log" 2>"$OUT/err.log" &
QV_PID=$!
T0=$(date +%s)
for _ in $(seq 1 50); do
    [ "$(readlink "/proc/$QV_PID/exe" 2>/dev/null)" = "$BIN" ] && break
    sleep 0.1
done
[ "$(readlink "/proc/$QV_PID/exe" 2>/dev/null)" = "$BIN" ] || { echo "collector.sh: quorvane did not start" >&2; cat "$OUT/err.log" >&2; exit 1; }
flapper &
LOOP_PIDS+=($!)
bouncer &
LOOP_PIDS+=($!)

printf 't_s\trss_kb\tthreads\tfds\n' >"$OUT/samples.tsv"
sample() {
    local rss thr fds
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$QV_PID/status" 2>/dev/null) || return 1
    thr=$(awk '/^Threads:/ {print $2}' "/proc/$QV_PID/status" 2>/dev/null) || return 1
    fds=$(ls "/proc/$QV_PID/fd" 2>/dev/null | wc -l)
    [ -n "$rss" ] || return 1
    printf '%d\t%s\t%s\t%s\n' "$(($(date +%s) - T0))" "$rss" "$thr" "$fds" >>"$OUT/samples.tsv"
}
CRASHED=0
next=$T0
while [ "$(($(date +%s) - T0))" -lt "$DURATION" ]; do
    if [ "$(date +%s)" -ge "$next" ]; then
        sample || { CRASHED=1; break; }
        next=$((next + 10))
        el=$(($(date +%s) - T0))
        if [ $((el % 300)) -lt 10 ]; then
            log "t=${el}s $(tail -1 "$OUT/samples.tsv" | cut -f2-) printed=$(grep -cE '^[0-9-]{10} [0-9:]{8} (INFO|WARN|ERROR) ' "$OUT/out.log" || true)"
        fi
    fi
    sleep 1
done

# The stop comes with the database up and the link up: what was printed has had its chance.
touch "$STATE/stop"
for p in "${LOOP_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
LOOP_PIDS=()
sleep 15
T_END=$(($(date +%s) - T0))
STOP_S=NA
EXIT_CODE=NA
CPU_S=NA
if [ "$CRASHED" -eq 0 ] && kill -0 "$QV_PID" 2>/dev/null; then
    sample || true
    # utime + stime of the whole process, in clock ticks (fields 14 and 15 after the name).
    CPU_S=$(sed 's/.*) //' "/proc/$QV_PID/stat" | awk -v hz="$(getconf CLK_TCK)" '{printf "%.1f", ($12 + $13) / hz}')
    t_term=$(date +%s%N)
    kill -TERM "$QV_PID"
    for _ in $(seq 1 $((STOP_BOUND * 10 + 100))); do
        kill -0 "$QV_PID" 2>/dev/null || break
        sleep 0.1
    done
    t_gone=$(date +%s%N)
    if kill -0 "$QV_PID" 2>/dev/null; then
        STOP_S=hung
        kill -KILL "$QV_PID" 2>/dev/null || true
    fi
    set +e
    wait "$QV_PID"
    EXIT_CODE=$?
    set -e
    [ "$STOP_S" = hung ] || STOP_S=$(awk "BEGIN {printf \"%.1f\", ($t_gone - $t_term) / 1e9}")
else
    CRASHED=1
    set +e
    wait "$QV_PID"
    EXIT_CODE=$?
    set -e
fi
QV_PID=

PRINTED=$(grep -cE '^[0-9-]{10} [0-9:]{8} (INFO|WARN|ERROR) ' "$OUT/out.log" || true)
FIRINGS=$(grep -c ' triggered on host ' "$OUT/out.log" || true)
STORED=$(psql_q "SELECT count(*) FROM qv_applog" 2>/dev/null || echo NA)
DISTINCT=$(psql_q "SELECT count(*) FROM (SELECT DISTINCT app_addtime, app_hostname, app_hostaddress, app_type, app_message FROM qv_applog) d" 2>/dev/null || echo NA)
SPOOLED=$({ find "$XDG_STATE_HOME" -name '*.spool' 2>/dev/null || true; } | wc -l)
psql_q "SELECT app_addtime, app_hostname, app_hostaddress, app_type, app_message FROM qv_applog ORDER BY app_id" \
    >"$OUT/rows.txt" 2>/dev/null || true
BOUNCES=$(grep -c ' db-start$' "$OUT/events.log" 2>/dev/null || true)

awk -F'\t' -v warm="$WARMUP" -v dur="$T_END" -v printed="$PRINTED" -v stored="$STORED" \
    -v distinct="$DISTINCT" -v firings="$FIRINGS" -v stop="$STOP_S" -v bound="$STOP_BOUND" \
    -v code="$EXIT_CODE" -v crashed="$CRASHED" -v bounces="$BOUNCES" -v spooled="$SPOOLED" \
    -v cpu="$CPU_S" '
NR == 1 { next }
$1 >= warm {
    n++; t[n] = $1; r[n] = $2; th[n] = $3; fd[n] = $4
    if (n == 1 || $3 < thmin) thmin = $3; if (n == 1 || $3 > thmax) thmax = $3
    if (n == 1 || $4 < fdmin) fdmin = $4; if (n == 1 || $4 > fdmax) fdmax = $4
}
END {
    if (n < 2) { print "too few samples in the steady phase"; exit 1 }
    span = t[n] - t[1]
    growth = (r[n] - r[1]) / 1024 / span * 3600
    # Least-squares slope over every steady sample: less at the mercy of one sample.
    for (i = 1; i <= n; i++) { sx += t[i]; sy += r[i]; sxx += t[i] * t[i]; sxy += t[i] * r[i] }
    slope = (n * sxy - sx * sy) / (n * sxx - sx * sx) / 1024 * 3600
    # Flat: the last third of the steady phase never goes above the first third.
    k = int(n / 3); if (k < 1) k = 1
    for (i = 1; i <= k; i++) { if (th[i] > th1) th1 = th[i]; if (fd[i] > fd1) fd1 = fd[i] }
    for (i = n - k + 1; i <= n; i++) { if (th[i] > th3) th3 = th[i]; if (fd[i] > fd3) fd3 = fd[i] }
    printf "duration                 %d s (steady phase from %d s, %d samples)\n", dur, t[1], n
    printf "database bounces         %d\n", bounces
    printf "RSS steady start         %.1f MB\n", r[1] / 1024
    printf "RSS end                  %.1f MB\n", r[n] / 1024
    printf "RSS growth               %+.2f MB/h (end points), %+.2f MB/h (least squares)\n", growth, slope
    printf "threads                  min %d max %d (max first third %d, last third %d)\n", thmin, thmax, th1, th3
    printf "descriptors              min %d max %d (max first third %d, last third %d)\n", fdmin, fdmax, fd1, fd3
    printf "collector CPU            %s s (%.1f %% of one core)\n", cpu, cpu / dur * 100
    printf "stop after SIGTERM       %s s (bound %d s), exit code %s\n", stop, bound, code
    printf "rows printed             %d (of which %d firings)\n", printed, firings
    printf "rows stored              %s (%s distinct)\n", stored, distinct
    printf "spool files left         %d\n", spooled
    printf "%s RSS growth < 1 MB/h\n", (growth < 1 ? "PASS" : "FAIL")
    printf "%s threads flat\n", (th3 <= th1 ? "PASS" : "FAIL")
    printf "%s descriptors flat\n", (fd3 <= fd1 ? "PASS" : "FAIL")
    printf "%s rows printed == rows stored\n", (printed == stored && stored == distinct ? "PASS" : "FAIL")
    printf "%s stopped within the bound\n", (crashed == 0 && stop != "hung" && stop + 0 <= bound && code == 0 ? "PASS" : "FAIL")
}' "$OUT/samples.tsv" | tee "$OUT/summary.txt"
