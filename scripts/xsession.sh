# shellcheck shell=bash
# A virtual X session for tests and for running the app without a display: Xvfb on a free
# display number, openbox as the window manager (focus, _NET_ACTIVE_WINDOW) and trayer as the
# system tray host. Source this file, then:
#
#   xsession_start DIR [detach]   start the session, keeping its logs and PIDs in DIR; exports
#                                 DISPLAY and unsets DBUS_SESSION_BUS_ADDRESS (so Qt uses the
#                                 X11 tray protocol); sets XDG_RUNTIME_DIR when there is none. With "detach" the processes get their own
#                                 session and outlive the calling script.
#   xsession_stop                 stop what xsession_start started, by PID, newest first.
#
# xsession_start fails (non-zero, message on stderr) when any part does not come up in time;
# what did come up is stopped again.

XSESSION_PIDS=()
XSESSION_DIR=

_xsession_wait() { # timeout-seconds description command...
    local timeout=$1 what=$2
    shift 2
    local deadline=$((SECONDS + timeout))
    until "$@" >/dev/null 2>&1; do
        if ((SECONDS >= deadline)); then
            echo "xsession: $what did not come up within ${timeout}s" >&2
            return 1
        fi
        sleep 0.1
    done
}

# Running and not a zombie (a detached process's zombie may linger until PID 1 reaps it).
_xsession_alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

_xsession_spawn() { # name detach command... ; sets XSESSION_LAST_PID
    local name=$1 detach=$2
    shift 2
    if [[ $detach == detach ]]; then
        setsid "$@" >"$XSESSION_DIR/$name.log" 2>&1 </dev/null &
    else
        "$@" >"$XSESSION_DIR/$name.log" 2>&1 </dev/null &
    fi
    XSESSION_LAST_PID=$!
    XSESSION_PIDS+=("$XSESSION_LAST_PID")
    echo "$name $XSESSION_LAST_PID" >>"$XSESSION_DIR/pids"
}

_xsession_display_ready() { [[ -s $XSESSION_DIR/display ]] && xdpyinfo -display ":$(head -n1 "$XSESSION_DIR/display")"; }
_xsession_wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
_xsession_tray_ready() { xdotool search --onlyvisible --class trayer; }

xsession_start() {
    local dir=$1 detach=${2:-}
    mkdir -p "$dir"
    XSESSION_DIR=$(cd "$dir" && pwd)
    XSESSION_PIDS=()
    : >"$XSESSION_DIR/pids"
    rm -f "$XSESSION_DIR/display"

    for tool in Xvfb openbox trayer xdpyinfo xprop xdotool; do
        if ! command -v "$tool" >/dev/null; then
            echo "xsession: $tool is not installed (run scripts/deps)" >&2
            return 1
        fi
    done

    # -displayfd: Xvfb picks a free display number and writes it to fd 3 once it accepts
    # connections.
    # shellcheck disable=SC2016 # $1 belongs to the inner shell
    _xsession_spawn xvfb "$detach" bash -c \
        'exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$1"' \
        xvfb "$XSESSION_DIR/display"
    local xvfb_pid=$XSESSION_LAST_PID
    if ! _xsession_wait 15 "Xvfb" _xsession_display_ready || ! _xsession_alive "$xvfb_pid"; then
        sed 's/^/xsession: xvfb: /' "$XSESSION_DIR/xvfb.log" >&2
        xsession_stop "$XSESSION_DIR"
        return 1
    fi
    DISPLAY=":$(head -n1 "$XSESSION_DIR/display")"
    export DISPLAY
    unset DBUS_SESSION_BUS_ADDRESS
    echo "$DISPLAY" >"$XSESSION_DIR/display-name"
    # Qt wants a private runtime folder and warns on every start without one.
    if [[ -z ${XDG_RUNTIME_DIR:-} || ! -d $XDG_RUNTIME_DIR ]]; then
        mkdir -p "$XSESSION_DIR/runtime"
        chmod 700 "$XSESSION_DIR/runtime"
        export XDG_RUNTIME_DIR=$XSESSION_DIR/runtime
    fi

    _xsession_spawn openbox "$detach" openbox --sm-disable
    if ! _xsession_wait 15 "openbox" _xsession_wm_ready; then
        sed 's/^/xsession: openbox: /' "$XSESSION_DIR/openbox.log" >&2
        xsession_stop "$XSESSION_DIR"
        return 1
    fi

    _xsession_spawn trayer "$detach" trayer --edge bottom --align right --widthtype request \
        --height 24 --SetDockType true --SetPartialStrut true --expand true
    if ! _xsession_wait 15 "trayer" _xsession_tray_ready; then
        sed 's/^/xsession: trayer: /' "$XSESSION_DIR/trayer.log" >&2
        xsession_stop "$XSESSION_DIR"
        return 1
    fi
    echo "xsession: DISPLAY=$DISPLAY (Xvfb, openbox, trayer; logs in $XSESSION_DIR)"
}

# Stops the processes listed in DIR/pids (default: the running session's folder), newest
# first. A PID is only signalled while its command line still names the program started
# under it, so a recycled PID is left alone.
xsession_stop() {
    local dir=${1:-$XSESSION_DIR}
    [[ -n $dir && -f $dir/pids ]] || return 0
    local lines=() name pid prog i deadline
    mapfile -t lines <"$dir/pids"
    for ((i = ${#lines[@]} - 1; i >= 0; i--)); do
        read -r name pid <<<"${lines[i]}"
        [[ -n $pid ]] || continue
        prog=$name
        [[ $name == xvfb ]] && prog=Xvfb
        if _xsession_alive "$pid" && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "$prog"; then
            kill "$pid" 2>/dev/null || true
            deadline=$((SECONDS + 5))
            while _xsession_alive "$pid" && ((SECONDS < deadline)); do sleep 0.1; done
            _xsession_alive "$pid" && kill -KILL "$pid" 2>/dev/null
        fi
    done
    : >"$dir/pids"
    XSESSION_PIDS=()
}
