#!/usr/bin/env bash
# What a remote file search costs against `ssh HOST find` on the same host and tree: a tree of
# FILES files (default 100,000, some of them named as the target) is made under /tmp, which the
# namespace hosts of scripts/testhosts share; then, ROUNDS times in turn, quorvane --search over
# all drives of qv-host1, the same with ten monitors' worth of hosts at once (qv-host1 and
# qv-host2 alternating), and ssh running find over the root file system. Wall and CPU time with
# /usr/bin/time; medians, and our time as a ratio to find's round by round.
#
#   flock /tmp/qv-integration.lock bench/tools/search.sh [-b BINARY] [-n FILES] [-r ROUNDS]
# Run as root (the test hosts). The tree is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=build/bench/src/app/quorvane
FILES=100000
ROUNDS=5
while getopts b:n:r: opt; do
    case $opt in
        b) BIN=$OPTARG ;;
        n) FILES=$OPTARG ;;
        r) ROUNDS=$OPTARG ;;
        *) exit 2 ;;
    esac
done
[ -x "$BIN" ] || { echo "no $BIN (scripts/build bench)" >&2; exit 2; }
scripts/testhosts up >/dev/null
# shellcheck disable=SC1091
. /tmp/qv-testhosts/env

WORK=$(mktemp -d /tmp/qv-bench-search.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
mkdir -p "$WORK/home/.ssh" "$WORK/tree"
printf '%s\n' "$QV_TH_PASSWORD" >"$WORK/password"
chmod 600 "$WORK/password"
TARGET=qvbench-target.dat
# FILES files in folders of 1,000; every 10,000th is the target.
python3 - "$WORK/tree" "$FILES" "$TARGET" <<'PY'
import os, sys
root, count, target = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for i in range(count):
    folder = os.path.join(root, "d%04d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    name = target if i % 10000 == 0 else "f%06d.txt" % i
    open(os.path.join(folder, name), "w").close()
PY
matches=$(find "$WORK/tree" -name "$TARGET" | wc -l)
chmod -R a+rX "$WORK/tree"

SSH=(ssh -q -i "$QV_TH_KEY" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
     -o BatchMode=yes)
# Prints wall seconds and user+sys seconds of the whole process; its output goes to $WORK/out.
timed() {
    /usr/bin/time -f '%e %U %S' -o "$WORK/t" "$@" >"$WORK/out" 2>&1 || true
    # find's exit status is 1 where it meets folders it may not read; time then adds a line first.
    tail -n 1 "$WORK/t" | awk '{printf "%s %.3f\n", $1, $2 + $3}'
}
ours() {
    timed env HOME="$WORK/home" "$BIN" --search "$@" --files "$TARGET" --user "$QV_TH_USER" \
        --password-file "$WORK/password"
}
peer() { timed "${SSH[@]}" "$QV_TH_USER@$QV_TH_HOST1" find / -xdev -name "$TARGET"; }
ten=()
for i in $(seq 1 10); do
    if [ $((i % 2)) -eq 1 ]; then ten+=("$QV_TH_HOST1"); else ten+=("$QV_TH_HOST2"); fi
done

ours "$QV_TH_HOST1" >/dev/null
found=$(grep -c "$TARGET" "$WORK/out" || true)
[ "$found" -gt 0 ] || { echo "the warm-up search found nothing:" >&2; cat "$WORK/out" >&2; exit 1; }
peer >/dev/null
: >"$WORK/rows"
for _ in $(seq 1 "$ROUNDS"); do
    read -r ow oc < <(ours "$QV_TH_HOST1")
    read -r pw pc < <(peer)
    read -r tw tc < <(ours "${ten[@]}")
    echo "$ow $oc $pw $pc $tw $tc" >>"$WORK/rows"
done
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
col() { awk -v c="$1" '{print $c}' "$WORK/rows" | median; }
ratio() { awk -v a="$1" -v b="$2" '{print $a / $b}' "$WORK/rows" | median; }
echo "== remote file search, $FILES files in the tree, $matches named $TARGET ($ROUNDS rounds)"
printf '  quorvane --search 1 host   %6.2f s wall (%.2f x ssh find), client CPU %.3f s, %s rows\n' \
    "$(col 1)" "$(ratio 1 3)" "$(col 2)" "$found"
printf '  ssh host find / -xdev      %6.2f s wall, client CPU %.3f s\n' "$(col 3)" "$(col 4)"
printf '  quorvane --search 10 hosts %6.2f s wall (%.2f x one host), client CPU %.3f s\n' \
    "$(col 5)" "$(ratio 5 1)" "$(col 6)"
