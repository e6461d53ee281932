#!/usr/bin/env bash
# Runs a command on a private Xvfb with no window manager, then stops that Xvfb by PID.
set -euo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/tallybird-bare-x.XXXXXX")
# shellcheck disable=SC2016 # $1 belongs to the inner shell
bash -c 'exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$1"' xvfb "$dir/display" \
    >"$dir/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 100); do
    [[ -s $dir/display ]] && break
    sleep 0.1
done
if [[ ! -s $dir/display ]]; then
    echo "run_without_wm: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$dir/display")"
unset DBUS_SESSION_BUS_ADDRESS
"$@"
