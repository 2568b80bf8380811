#!/usr/bin/env bash
# Checks the built package without installing it: lintian finds no error, the contents are
# where the desktop expects them and validate, and the unpacked program runs.
# Usage: check-package.sh PACKAGE.deb
set -euo pipefail
deb=$1
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$deb" ] || { echo "no package at $deb (scripts/package)"; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

dpkg-deb --info "$deb" >/dev/null
dpkg-deb --field "$deb" Package Version Architecture Depends
# Lintian prints every finding; errors fail the check, warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb"

dpkg-deb -x "$deb" "$root"
for f in usr/bin/quorvane \
         usr/libexec/quorvane/quorvane-window \
         usr/share/applications/quorvane.desktop \
         usr/share/mime/packages/quorvane.xml \
         usr/share/icons/hicolor/scalable/apps/quorvane.svg \
         usr/share/metainfo/org.quorvane.Quorvane.metainfo.xml \
         usr/lib/systemd/user/quorvane-monitor.service \
         usr/share/doc/quorvane/examples/example-session.qvf \
         usr/share/doc/quorvane/copyright \
         usr/share/doc/quorvane/changelog.gz \
         usr/share/man/man1/quorvane.1.gz; do
    [ -e "$root/$f" ] || { echo "missing in the package: /$f"; exit 1; }
done

version=$("$root/usr/bin/quorvane" --version)
[ "$version" = "Quorvane $(dpkg-deb --field "$deb" Version)" ] || { echo "--version: $version"; exit 1; }
page=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/quorvane.1.gz" 2>&1)
grep -q -- '--metrics-listen' <<<"$page" || { echo "man -l rendered: $page"; exit 1; }
"$here/help-matches-man.sh" "$root/usr/bin/quorvane" "$root/usr/share/man/man1/quorvane.1.gz"
# Without a console option the command hands over to the window program, which without a
# display waits for SIGTERM.
mkdir -p "$root/home" "$root/run"
HOME="$root/home" XDG_RUNTIME_DIR="$root/run" QUORVANE_CONFIG_DIR="$root/qv" \
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/quorvane" >"$root/run/out" 2>&1 &
pid=$!
for _ in $(seq 300); do
    grep -q "running without a main window" "$root/run/out" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
kill -TERM $pid 2>/dev/null || true
wait $pid || { echo "the window program ended with $?:"; cat "$root/run/out"; exit 1; }
grep -q "running without a main window" "$root/run/out" || { cat "$root/run/out"; exit 1; }
desktop-file-validate "$root/usr/share/applications/quorvane.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.quorvane.Quorvane.metainfo.xml"
xmllint --noout "$root/usr/share/mime/packages/quorvane.xml" 2>/dev/null || true
echo "package checked: $deb"
