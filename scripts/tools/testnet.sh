#!/usr/bin/env bash
# Test networks of the network tools, in network namespaces on 10.77.2.0/24 .. 10.77.8.0/24.
#
#   testnet.sh up-route DRIVER   trace chain and ping host (DRIVER = qv_tools_driver, which
#                                answers echo requests on the ping host)
#   testnet.sh down-route
#   testnet.sh up-fc             avahi daemons announcing hosts for find computers
#   testnet.sh down-fc
#
# Trace chain (the workstation's own namespace and qv-tr-src are two sources):
#   root qv-tr0 10.77.2.1 --- 10.77.2.2 qv-tr-r1 10.77.3.1 --- 10.77.3.2 qv-tr-r2 10.77.4.1
#   qv-tr-src 10.77.8.2 --- 10.77.8.1 qv-tr-r1                  (r2 sends nothing of its own)
#   --- 10.77.4.2 qv-tr-r3 10.77.5.1 --- 10.77.5.2 qv-tr-dst
# Ping host: root qv-ping0 10.77.6.1 --- qv-ping-h 10.77.6.2 (replies 50 ms late)
#                                                  10.77.6.3 (replies with altered data)
# Find computers: qv-fc-ws bridge 10.77.7.1 --- qv-fc-h1 10.77.7.11, qv-fc-h2 10.77.7.12
set -euo pipefail

ROUTE_STATE=/run/qv-tools-route
FC_STATE=/run/qv-tools-fc
ROUTE_NS=(qv-tr-src qv-tr-r1 qv-tr-r2 qv-tr-r3 qv-tr-dst qv-ping-h)
FC_NS=(qv-fc-ws qv-fc-h1 qv-fc-h2)

kill_pids() {
    local dir=$1 f
    for f in "$dir"/*.pid; do
        [ -e "$f" ] || continue
        kill "$(cat "$f")" 2>/dev/null || true
    done
    sleep 0.2
    for f in "$dir"/*.pid; do
        [ -e "$f" ] || continue
        kill -9 "$(cat "$f")" 2>/dev/null || true
        rm -f "$f"
    done
}

del_ns() {
    local n
    for n in "$@"; do
        ip netns del "$n" 2>/dev/null || true
    done
}

# veth NAME_A NS_A NAME_B NS_B ("-" is the workstation's own namespace)
veth() {
    local a=$1 nsa=$2 b=$3 nsb=$4
    ip link add name "$a" type veth peer name "$b" netns "${nsb}"
    if [ "$nsa" != "-" ]; then
        ip link set "$a" netns "$nsa"
    fi
}

in_ns() {
    local ns=$1
    shift
    if [ "$ns" = "-" ]; then "$@"; else ip netns exec "$ns" "$@"; fi
}

addr() { # NS DEV ADDRESS/PREFIX
    in_ns "$1" ip addr add "$3" dev "$2"
    in_ns "$1" ip link set "$2" up
}

down_route() {
    kill_pids "$ROUTE_STATE"
    del_ns "${ROUTE_NS[@]}"
    ip link del qv-tr0 2>/dev/null || true
    ip link del qv-ping0 2>/dev/null || true
    rm -rf /etc/netns/qv-tr-src
    if [ -e "$ROUTE_STATE/made-etc-netns" ]; then
        rmdir /etc/netns 2>/dev/null || true
    fi
    rm -rf "$ROUTE_STATE"
}

up_route() {
    local driver=$1 n
    down_route
    mkdir -p "$ROUTE_STATE"
    for n in "${ROUTE_NS[@]}"; do
        ip netns add "$n"
        ip -n "$n" link set lo up
    done
    veth qv-tr0 - up0 qv-tr-r1
    addr - qv-tr0 10.77.2.1/24
    addr qv-tr-r1 up0 10.77.2.2/24
    ip link add name eth0 netns qv-tr-src type veth peer name src0 netns qv-tr-r1
    addr qv-tr-src eth0 10.77.8.2/24
    addr qv-tr-r1 src0 10.77.8.1/24
    ip link add name dn0 netns qv-tr-r1 type veth peer name up0 netns qv-tr-r2
    addr qv-tr-r1 dn0 10.77.3.1/24
    addr qv-tr-r2 up0 10.77.3.2/24
    ip link add name dn0 netns qv-tr-r2 type veth peer name up0 netns qv-tr-r3
    addr qv-tr-r2 dn0 10.77.4.1/24
    addr qv-tr-r3 up0 10.77.4.2/24
    ip link add name dn0 netns qv-tr-r3 type veth peer name eth0 netns qv-tr-dst
    addr qv-tr-r3 dn0 10.77.5.1/24
    addr qv-tr-dst eth0 10.77.5.2/24

    for n in 3 4 5; do
        ip route add 10.77.$n.0/24 via 10.77.2.2 dev qv-tr0
    done
    ip -n qv-tr-src route add default via 10.77.8.1
    ip -n qv-tr-r1 route add 10.77.4.0/24 via 10.77.3.2
    ip -n qv-tr-r1 route add 10.77.5.0/24 via 10.77.3.2
    ip -n qv-tr-r2 route add 10.77.5.0/24 via 10.77.4.2
    ip -n qv-tr-r2 route add 10.77.2.0/24 via 10.77.3.1
    ip -n qv-tr-r2 route add 10.77.8.0/24 via 10.77.3.1
    ip -n qv-tr-r3 route add default via 10.77.4.1
    ip -n qv-tr-dst route add default via 10.77.5.1
    # Every hop answers every probe: the kernel's default limit of about one ICMP error a second
    # per destination would silence a hop when traces follow each other closely (repeated tests).
    for n in qv-tr-r1 qv-tr-r2 qv-tr-r3; do
        ip netns exec "$n" sysctl -qw net.ipv4.ip_forward=1
    done
    for n in qv-tr-r1 qv-tr-r2 qv-tr-r3 qv-tr-dst; do
        ip netns exec "$n" sysctl -qw net.ipv4.icmp_ratelimit=0
    done
    # The silent router forwards but sends nothing of its own: packets it originates (time
    # exceeded, SYN-ACK, RST) find no route. Locally generated packets are looked up with iif lo.
    ip -n qv-tr-r2 rule add iif lo lookup 100 pref 100
    ip -n qv-tr-r2 route add unreachable default table 100

    # qv-tr-src may use ICMP datagram sockets, and resolves names only from its own hosts file.
    ip netns exec qv-tr-src sysctl -qw net.ipv4.ping_group_range="0 2147483647"
    [ -d /etc/netns ] || touch "$ROUTE_STATE/made-etc-netns"
    mkdir -p /etc/netns/qv-tr-src
    printf '%s\n' '127.0.0.1 localhost' '10.77.8.1 qv-tr-r1.test' '10.77.2.2 qv-tr-r1.test' \
        '10.77.4.2 qv-tr-r3.test' '10.77.5.2 qv-tr-dst.test' >/etc/netns/qv-tr-src/hosts
    echo 'nameserver 127.0.0.1' >/etc/netns/qv-tr-src/resolv.conf

    veth qv-ping0 - eth0 qv-ping-h
    addr - qv-ping0 10.77.6.1/24
    addr qv-ping-h eth0 10.77.6.2/24
    ip -n qv-ping-h addr add 10.77.6.3/24 dev eth0
    ip netns exec qv-ping-h sysctl -qw net.ipv4.icmp_echo_ignore_all=1
    ip netns exec qv-ping-h "$driver" --echo-responder 10.77.6.2 50 >/dev/null 2>&1 &
    echo $! >"$ROUTE_STATE/responder-delay.pid"
    ip netns exec qv-ping-h "$driver" --echo-responder 10.77.6.3 0 corrupt >/dev/null 2>&1 &
    echo $! >"$ROUTE_STATE/responder-corrupt.pid"

    # Wait until the chain forwards and the responders answer.
    for n in $(seq 50); do
        if "$driver" --ping 10.77.5.2 --count 1 --timeout 300 >/dev/null 2>&1 &&
            "$driver" --ping 10.77.6.2 --count 1 --timeout 300 >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    echo "testnet: the trace chain or the ping host does not answer" >&2
    return 1
}

down_fc() {
    kill_pids "$FC_STATE"
    del_ns "${FC_NS[@]}"
    rm -rf "$FC_STATE"
    if [ -e /run/qv-tools-fc.made-avahi-dir ]; then
        rmdir /run/avahi-daemon 2>/dev/null || true
        rm -f /run/qv-tools-fc.made-avahi-dir
    fi
}

avahi_conf() { # HOSTNAME INTERFACE DBUS WORKSTATION
    cat <<CONF
[server]
host-name=$1
use-ipv4=yes
use-ipv6=no
allow-interfaces=$2
enable-dbus=$3
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=$4
publish-domain=no
CONF
}

service_file() { # TYPE PORT [TXT]
    echo '<?xml version="1.0" standalone="no"?>'
    echo '<service-group><name replace-wildcards="yes">%h</name><service>'
    echo "<type>$1</type><port>$2</port>"
    [ -n "${3:-}" ] && echo "<txt-record>$3</txt-record>"
    echo '</service></service-group>'
}

start_avahi() { # NS DIR
    local ns=$1 dir=$2
    ip netns exec "$ns" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$FC_STATE/bus" \
        unshare -m sh -c "mount -t tmpfs tmpfs /run/avahi-daemon &&
            mount --bind '$dir/services' /etc/avahi/services &&
            exec avahi-daemon -f '$dir/avahi-daemon.conf' --no-drop-root --no-chroot --no-rlimits" \
        >"$dir/log" 2>&1 &
    echo $! >"$FC_STATE/avahi-$ns.pid"
}

up_fc() {
    local n
    down_fc
    mkdir -p "$FC_STATE"
    if [ ! -d /run/avahi-daemon ]; then
        mkdir -p /run/avahi-daemon
        touch /run/qv-tools-fc.made-avahi-dir
    fi
    mkdir -p /etc/avahi/services
    for n in "${FC_NS[@]}"; do
        ip netns add "$n"
        ip -n "$n" link set lo up
    done
    ip -n qv-fc-ws link add br0 type bridge
    addr qv-fc-ws br0 10.77.7.1/24
    local i=11
    for n in qv-fc-h1 qv-fc-h2; do
        ip link add name "p$i" netns qv-fc-ws type veth peer name eth0 netns "$n"
        ip -n qv-fc-ws link set "p$i" master br0 up
        addr "$n" eth0 "10.77.7.$i/24"
        i=$((i + 1))
    done

    # A private system bus for the workstation's avahi daemon and its clients.
    cat >"$FC_STATE/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$FC_STATE/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$FC_STATE/bus.conf" --nofork --nopidfile >"$FC_STATE/bus.log" 2>&1 &
    echo $! >"$FC_STATE/dbus.pid"
    for n in $(seq 50); do
        [ -S "$FC_STATE/bus" ] && break
        sleep 0.1
    done

    mkdir -p "$FC_STATE/ws/services" "$FC_STATE/h1/services" "$FC_STATE/h2/services"
    avahi_conf qv-fc-ws br0 yes no >"$FC_STATE/ws/avahi-daemon.conf"
    avahi_conf qv-fc-h1 eth0 no yes >"$FC_STATE/h1/avahi-daemon.conf"
    avahi_conf qv-fc-h2 eth0 no no >"$FC_STATE/h2/avahi-daemon.conf"
    service_file _ssh._tcp 22 >"$FC_STATE/h1/services/ssh.service"
    service_file _device-info._tcp 0 model=QvTestBox >"$FC_STATE/h1/services/device-info.service"
    service_file _smb._tcp 445 >"$FC_STATE/h2/services/smb.service"
    service_file _sftp-ssh._tcp 22 >"$FC_STATE/h2/services/sftp-ssh.service"
    start_avahi qv-fc-ws "$FC_STATE/ws"
    start_avahi qv-fc-h1 "$FC_STATE/h1"
    start_avahi qv-fc-h2 "$FC_STATE/h2"

    # The workstation's daemon is ready when it owns its bus name.
    for n in $(seq 100); do
        if grep -q "Server startup complete" "$FC_STATE/ws/log" 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    echo "testnet: avahi-daemon did not start" >&2
    cat "$FC_STATE/ws/log" >&2 || true
    return 1
}

case "${1:-}" in
up-route) up_route "${2:?driver path}" ;;
down-route) down_route ;;
up-fc) up_fc ;;
down-fc) down_fc ;;
*)
    echo "usage: $0 up-route DRIVER | down-route | up-fc | down-fc" >&2
    exit 2
    ;;
esac
