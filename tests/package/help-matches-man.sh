#!/usr/bin/env bash
# The options `quorvane --help` prints and the options the man page names are the same set.
# Usage: help-matches-man.sh QUORVANE MANPAGE.scd|MANPAGE.1.gz
set -euo pipefail
exe=$1 page=$2
options() { grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }
help=$("$exe" --help | options)
case "$page" in
    *.gz) man=$(MANWIDTH=200 man -l "$page" 2>/dev/null | options) ;;
    *) man=$(options <"$page") ;;
esac
[ -n "$help" ] || { echo "--help printed no option"; exit 1; }
if [ "$help" != "$man" ]; then
    echo "--help and the man page differ (< only in --help, > only in the man page):"
    diff <(echo "$help") <(echo "$man") || true
    exit 1
fi
echo "$(echo "$help" | wc -l) options in both"
