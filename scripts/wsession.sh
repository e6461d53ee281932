# shellcheck shell=bash
# A headless Wayland session for the tests labelled "wayland": sway on the headless wlroots
# backend (software rendering), and a virtual keyboard held open on its seat (the headless
# seat has none, and clients only listen for keys once one exists). Source this file, then:
#
#   wsession_start DIR [--xwayland]
#                        start it, keeping logs, PIDs and sway's runtime folder in DIR. Exports
#                        TALLYBIRD_TEST_WAYLAND_DISPLAY (the absolute path of sway's socket)
#                        and TALLYBIRD_TEST_SWAYSOCK (its IPC socket). WAYLAND_DISPLAY itself
#                        stays unset, so that nothing else in the run picks the Wayland
#                        backends; the wayland tests set it for themselves.
#                        --xwayland: sway also runs XWayland for X11 programs (started when the
#                        first one connects). Exports TALLYBIRD_TEST_XWAYLAND_DISPLAY (its X
#                        display, e.g. :3) once an X client has connected to it, and
#                        TALLYBIRD_TEST_XWAYLAND_UID (as root: the user whose X clients it
#                        admits, sway's). Without Xwayland, or when it does not come up, both
#                        stay unset, the reason on stderr, and the session runs without it.
#   wsession_stop [DIR]  stop what wsession_start started, by PID, newest first.
#
# sway refuses to run as root: as root it runs as the unprivileged user nobody (65534), with
# a runtime folder of its own that root's clients reach through the absolute socket path.
# wsession_start fails (non-zero, the reason on stderr) when sway cannot be started.

WSESSION_DIR=

_wsession_alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

wsession_start() {
    local dir=$1 xwayland=disable
    [[ ${2:-} == --xwayland ]] && xwayland=enable
    unset TALLYBIRD_TEST_XWAYLAND_DISPLAY TALLYBIRD_TEST_XWAYLAND_UID
    if [[ $xwayland == enable ]] && ! command -v Xwayland >/dev/null; then
        echo "wsession: Xwayland is not installed (run scripts/deps); sway runs without it" >&2
        xwayland=disable
    fi
    mkdir -p "$dir"
    WSESSION_DIR=$(cd "$dir" && pwd)
    : >"$WSESSION_DIR/pids"
    for tool in sway swaymsg wl-copy wl-paste wtype; do
        if ! command -v "$tool" >/dev/null; then
            echo "wsession: $tool is not installed (run scripts/deps)" >&2
            return 1
        fi
    done

    local runtime=$WSESSION_DIR/sway-runtime as_user=()
    mkdir -p "$runtime"
    chmod 700 "$runtime"
    if [[ $(id -u) -eq 0 ]]; then
        # sway (uid 65534) must reach its folder through every parent.
        local d=$WSESSION_DIR
        while [[ $d != / ]]; do
            chmod o+x "$d" 2>/dev/null || true
            d=$(dirname "$d")
        done
        chown 65534:65534 "$runtime"
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    # "xwayland enable" starts XWayland on the first X client's connection.
    cat >"$WSESSION_DIR/sway.conf" <<CONF
xwayland $xwayland
output HEADLESS-1 resolution 1280x720
default_border none
focus_follows_mouse no
CONF
    chmod 644 "$WSESSION_DIR/sway.conf"

    env -i PATH="$PATH" HOME=/nonexistent XDG_RUNTIME_DIR="$runtime" \
        WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        "${as_user[@]}" sway -c "$WSESSION_DIR/sway.conf" \
        >"$WSESSION_DIR/sway.log" 2>&1 </dev/null &
    local sway_pid=$!
    echo "sway $sway_pid" >>"$WSESSION_DIR/pids"

    local deadline=$((SECONDS + 15)) socket=
    while ((SECONDS < deadline)); do
        socket=$(find "$runtime" -maxdepth 1 -name 'wayland-*' -type s 2>/dev/null | head -n1)
        [[ -n $socket ]] && break
        _wsession_alive "$sway_pid" || break
        sleep 0.05
    done
    if [[ -z $socket ]]; then
        echo "wsession: sway did not come up:" >&2
        sed 's/^/wsession: sway: /' "$WSESSION_DIR/sway.log" | tail -n 20 >&2
        wsession_stop "$WSESSION_DIR"
        return 1
    fi
    export TALLYBIRD_TEST_WAYLAND_DISPLAY=$socket
    TALLYBIRD_TEST_SWAYSOCK=$(find "$runtime" -maxdepth 1 -name 'sway-ipc.*.sock' | head -n1)
    export TALLYBIRD_TEST_SWAYSOCK

    # A keyboard on the seat for the whole run (wtype sleeps holding its virtual keyboard).
    WAYLAND_DISPLAY=$socket wtype -s 86400000 >"$WSESSION_DIR/keyboard.log" 2>&1 </dev/null &
    echo "wtype $!" >>"$WSESSION_DIR/pids"
    echo "wsession: sway on $socket (logs in $WSESSION_DIR)"
    [[ $xwayland == enable ]] && _wsession_xwayland "$runtime" "${as_user[@]}"
    return 0
}

# Finds the X display of sway's XWayland (sway puts it in its environment as DISPLAY, which
# the programs it starts inherit) and connects to it once, as sway's user: XWayland admits
# only the user it runs as. Sway stops XWayland with itself.
_wsession_xwayland() {
    local runtime=$1 display='' deadline
    shift
    SWAYSOCK=$TALLYBIRD_TEST_SWAYSOCK swaymsg exec \
        "printf %s \"\$DISPLAY\" >$runtime/display.tmp && mv $runtime/display.tmp $runtime/display" \
        >/dev/null 2>&1
    deadline=$((SECONDS + 5))
    while ((SECONDS < deadline)) && [[ ! -f $runtime/display ]]; do sleep 0.05; done
    display=$(cat "$runtime/display" 2>/dev/null || true)
    if [[ -z $display ]]; then
        echo "wsession: sway started no XWayland (see $WSESSION_DIR/sway.log); running without it" >&2
        return 0
    fi
    if ! timeout 20 "$@" env -i PATH="$PATH" DISPLAY="$display" xdpyinfo \
        >/dev/null 2>"$WSESSION_DIR/xwayland.log"; then
        echo "wsession: XWayland on $display did not come up:" >&2
        sed 's/^/wsession: xdpyinfo: /' "$WSESSION_DIR/xwayland.log" | tail -n 5 >&2
        return 0
    fi
    export TALLYBIRD_TEST_XWAYLAND_DISPLAY=$display
    if (($# > 0)); then
        export TALLYBIRD_TEST_XWAYLAND_UID=65534
    fi
    echo "wsession: XWayland on $display"
}

wsession_stop() {
    local dir=${1:-$WSESSION_DIR}
    [[ -n $dir && -f $dir/pids ]] || return 0
    local lines=() name pid i deadline
    mapfile -t lines <"$dir/pids"
    for ((i = ${#lines[@]} - 1; i >= 0; i--)); do
        read -r name pid <<<"${lines[i]}"
        [[ -n $pid ]] || continue
        if _wsession_alive "$pid" && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "$name"; then
            kill "$pid" 2>/dev/null || true
            deadline=$((SECONDS + 5))
            while _wsession_alive "$pid" && ((SECONDS < deadline)); do sleep 0.1; done
            _wsession_alive "$pid" && kill -KILL "$pid" 2>/dev/null
        fi
    done
    : >"$dir/pids"
}
