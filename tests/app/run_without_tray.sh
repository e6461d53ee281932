#!/usr/bin/env bash
# Runs a command on a private X session with a window manager but no tray host (Xvfb and
# openbox, no trayer), then stops both by PID. The command may start a tray host of its own.
set -euo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/tallybird-no-tray.XXXXXX")
pids=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$dir"
}
trap cleanup EXIT
# shellcheck disable=SC2016 # $1 belongs to the inner shell
bash -c 'exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$1"' xvfb "$dir/display" \
    >"$dir/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [[ -s $dir/display ]] && break
    sleep 0.1
done
if [[ ! -s $dir/display ]]; then
    echo "run_without_tray: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$dir/display")"
unset DBUS_SESSION_BUS_ADDRESS
openbox --sm-disable >"$dir/openbox.log" 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    echo "run_without_tray: openbox did not start" >&2
    cat "$dir/openbox.log" >&2
    exit 1
fi
"$@"
