#!/usr/bin/env bash
# Test network of SMB workgroup browsing, in network namespaces on 10.77.8.0/24 (isolated: no
# link to the workstation's own namespace, so NetBIOS broadcasts never leave them).
#
#   smbnet.sh up      Samba in qv-smb-h1 (nmbd local master browser and smbd) and qv-smb-h2
#                     (nmbd), both in workgroup QVTESTGROUP; waits (at most 2 minutes) until
#                     the browse list of the master names both servers
#   smbnet.sh down
#
# qv-smb-ws bridge 10.77.8.1 --- qv-smb-h1 10.77.8.11, qv-smb-h2 10.77.8.12
# Enumerations run inside qv-smb-ws (ip netns exec), with $STATE/client/.smb/smb.conf.
set -euo pipefail

STATE=/run/qv-tools-smb
NS=(qv-smb-ws qv-smb-h1 qv-smb-h2)
WORKGROUP=QVTESTGROUP

kill_pids() {
    local f
    # Daemons' own pid files too, for anything that detached.
    for f in "$STATE"/*.pid "$STATE"/h*/run/*.pid; do
        [ -e "$f" ] || continue
        kill "$(cat "$f")" 2>/dev/null || true
    done
    sleep 0.2
    for f in "$STATE"/*.pid; do
        [ -e "$f" ] || continue
        kill -9 "$(cat "$f")" 2>/dev/null || true
        rm -f "$f"
    done
}

down() {
    [ -d "$STATE" ] && kill_pids
    local n
    for n in "${NS[@]}"; do
        ip netns del "$n" 2>/dev/null || true
    done
    rm -rf "$STATE"
}

smb_conf() { # DIR NETBIOS-NAME COMMENT MASTER(yes|no)
    local d=$1 announce=""
    # The other server announces itself to the master directly as well: a broadcast
    # announcement sent while the election still runs is lost, and the next one comes minutes
    # later.
    [ "$4" = no ] && announce="remote announce = 10.77.8.11/$WORKGROUP"
    cat <<CONF
[global]
workgroup = $WORKGROUP
netbios name = $2
server string = $3
server role = standalone server
interfaces = eth0
bind interfaces only = yes
name resolve order = bcast
server min protocol = NT1
client min protocol = NT1
local master = $4
preferred master = $4
domain master = $4
os level = $([ "$4" = yes ] && echo 65 || echo 0)
$announce
wins support = no
dns proxy = no
multicast dns register = no
disable netbios = no
restrict anonymous = 0
map to guest = Bad User
load printers = no
printcap name = /dev/null
disable spoolss = yes
# No RPC helper daemons (they would detach from the fixture); browse lists need none.
rpc start on demand helpers = no
usershare path =
lock directory = $d/lock
state directory = $d/state
cache directory = $d/cache
# nmbd's packet socket lives apart from the lock directory (/run/samba/nmbd by default): two
# servers starting together would otherwise race for one socket and one of them fail.
nmbd:socket dir = $d/nmbd
private dir = $d/private
ncalrpc dir = $d/ncalrpc
pid directory = $d/run
binddns dir = $d/bind-dns
log file = $d/log.%m
log level = 1
passdb backend = tdbsam:$d/private/passdb.tdb

[share]
path = $d/share
read only = yes
guest ok = yes
CONF
}

start_daemon() { # NS DIR NAME
    local ns=$1 dir=$2 name=$3
    # A session of its own: stopping, the daemons signal their whole process group.
    setsid ip netns exec "$ns" "$name" --foreground --no-process-group \
        --configfile="$dir/smb.conf" >"$dir/$name.out" 2>&1 &
    echo $! >"$STATE/$name-$ns.pid"
}

up() {
    local n i
    down
    mkdir -p "$STATE"
    for n in "${NS[@]}"; do
        ip netns add "$n"
        ip -n "$n" link set lo up
    done
    ip -n qv-smb-ws link add br0 type bridge
    ip -n qv-smb-ws addr add 10.77.8.1/24 brd + dev br0
    ip -n qv-smb-ws link set br0 up
    i=11
    for n in qv-smb-h1 qv-smb-h2; do
        ip link add name "p$i" netns qv-smb-ws type veth peer name eth0 netns "$n"
        ip -n qv-smb-ws link set "p$i" master br0 up
        ip -n "$n" addr add "10.77.8.$i/24" brd + dev eth0
        ip -n "$n" link set eth0 up
        i=$((i + 1))
    done

    for n in h1 h2; do
        mkdir -p "$STATE/$n"/{lock,state,cache,private,ncalrpc,run,bind-dns,share}
    done
    smb_conf "$STATE/h1" QV-SMB-H1 "Quorvane test server one" yes >"$STATE/h1/smb.conf"
    smb_conf "$STATE/h2" QV-SMB-H2 "Quorvane test server two" no >"$STATE/h2/smb.conf"

    # The workstation's client configuration (HOME=$STATE/client or set explicitly): broadcast
    # name lookups only, its caches inside the state folder.
    local c="$STATE/client"
    mkdir -p "$c/.smb" "$c"/{lock,state,cache,private,ncalrpc}
    cat >"$c/.smb/smb.conf" <<CONF
[global]
workgroup = $WORKGROUP
netbios name = QV-SMB-WS
interfaces = br0
bind interfaces only = yes
name resolve order = bcast
client min protocol = NT1
lock directory = $c/lock
state directory = $c/state
cache directory = $c/cache
private dir = $c/private
ncalrpc dir = $c/ncalrpc
CONF

    start_daemon qv-smb-h1 "$STATE/h1" smbd
    start_daemon qv-smb-h1 "$STATE/h1" nmbd
    start_daemon qv-smb-h2 "$STATE/h2" nmbd

    # The master's smbd serves the browse list its nmbd writes; the election and the first
    # write take about a minute.
    for n in $(seq 240); do
        if grep -qs '^"QV-SMB-H1"' "$STATE/h1/cache/browse.dat" &&
            grep -qs '^"QV-SMB-H2"' "$STATE/h1/cache/browse.dat"; then
            return 0
        fi
        sleep 0.5
    done
    echo "smbnet: the browse list of $WORKGROUP did not form" >&2
    tail -n 20 "$STATE"/h1/log.* "$STATE"/h2/log.* >&2 || true
    return 1
}

case "${1:-}" in
up) up ;;
down) down ;;
*)
    echo "usage: $0 up | down" >&2
    exit 2
    ;;
esac
