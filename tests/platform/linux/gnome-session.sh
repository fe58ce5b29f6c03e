#!/bin/sh
# Runs a test program inside a headless GNOME Wayland session of its own: mutter 43's headless
# backend with a virtual monitor and XWayland, on a D-Bus session and runtime folder of its own,
# with the desktop portal and its GNOME backend (whose remote-desktop consent dialog the program
# answers as a person would). gnome-shell itself is not started: it needs logind, which these
# machines lack, and what Tavlo meets of GNOME here (the compositor, its clipboard bridge and remote
# desktop, the portal) is mutter's and the portal's.
#
# The program finds WAYLAND_DISPLAY, DISPLAY (XWayland) and XDG_RUNTIME_DIR set, TAVLO_GNOME_PORTAL_PID
# (the GNOME portal backend, which shows the consent dialog) and TAVLO_GNOME_BIN (a folder on the
# session's PATH, where the commands of GNOME's custom shortcuts are found). With TAVLO_GNOME_SHOTS
# set, PipeWire and its session manager run too, for mutter's screen cast. Where mutter or the
# portal is not installed or does not start, the program still runs, with TAVLO_GNOME_MISSING
# saying why, so that it can skip (or fail where CI requires the servers).
set -u
if [ "${1:-}" = "--inside" ]; then
    shift
    own=$1
    export PATH="$own/bin:$PATH" TAVLO_GNOME_BIN="$own/bin"
    dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP \
        XDG_SESSION_TYPE XDG_CONFIG_HOME XDG_CACHE_HOME PATH >/dev/null 2>&1
    if [ -n "${TAVLO_GNOME_SHOTS:-}" ]; then
        pipewire >"$own/pipewire.log" 2>&1 &
        wireplumber >"$own/wireplumber.log" 2>&1 &
    fi
    /usr/libexec/xdg-desktop-portal-gnome >"$own/portal-gnome.log" 2>&1 &
    export TAVLO_GNOME_PORTAL_PID=$!
    gdbus wait --session --timeout 20 org.freedesktop.impl.portal.desktop.gnome >/dev/null 2>&1
    /usr/libexec/xdg-desktop-portal >"$own/portal.log" 2>&1 &
    if ! gdbus wait --session --timeout 20 org.freedesktop.portal.Desktop >/dev/null 2>&1; then
        export TAVLO_GNOME_MISSING="the desktop portal did not start: $(tail -3 "$own/portal.log" | tr '\n' ' ')"
    fi
    [ -n "${DISPLAY:-}" ] || export TAVLO_GNOME_MISSING="${TAVLO_GNOME_MISSING:-mutter started no XWayland}"
    # mutter hands its command no descriptors but the standard ones: the program's words are
    # kept apart from mutter's log, and shown once the session is over.
    . "$own/command" >"$own/output" 2>&1
    echo $? >"$own/status"
    exit 0
fi

# Where the session tests are not wanted (WaylandSession.h), no session is started: they skip at once.
wanted=${TAVLO_GNOME_TESTS:-}
[ -n "$wanted" ] || { [ "${CI:-}" = true ] && wanted=1; }
if [ "${wanted:-0}" = 0 ]; then
    TAVLO_GNOME_MISSING="the GNOME Wayland session tests are not wanted here" "$@"
    exit $?
fi

missing=""
for needed in /usr/bin/mutter /usr/libexec/xdg-desktop-portal-gnome /usr/libexec/xdg-desktop-portal /usr/bin/Xwayland; do
    [ -x "$needed" ] || missing="${missing:+$missing, }$needed is not installed"
done
if [ -n "${TAVLO_GNOME_SHOTS:-}" ]; then
    for needed in /usr/bin/pipewire /usr/bin/wireplumber /usr/bin/gst-launch-1.0; do
        [ -x "$needed" ] || missing="${missing:+$missing, }$needed is not installed (for the pictures)"
    done
fi
if [ -n "$missing" ]; then
    TAVLO_GNOME_MISSING="$missing" "$@"
    exit $?
fi

own=$(mktemp -d "${TMPDIR:-/tmp}/tavlo-gnome.XXXXXX")
# The document portal mounts its file system in the runtime folder, and may outlive the session
# for a moment: unmounted lazily, so that the folder goes.
[ -n "${TAVLO_GNOME_KEEP:-}" ] || trap 'fusermount -u -z "$own/runtime/doc" >/dev/null 2>&1; rm -rf "$own"' EXIT
mkdir -m 700 "$own/runtime" "$own/bin"
# One session at a time with the desktop tests on the outer display, as kwin-session.sh does.
lock=""
if [ -n "${DISPLAY:-}" ] && command -v flock >/dev/null 2>&1; then
    lock="${TMPDIR:-/tmp}/tavlo-desktop-tests$(printf '%s' "$DISPLAY" | tr ':/' '__').lock"
fi
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_RUNTIME_DIR="$own/runtime" XDG_CONFIG_HOME="$own/config" XDG_CACHE_HOME="$own/cache"
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
# mutter runs the session's command itself: the program's arguments go in a file.
quoted=""
for argument in "$@"; do
    quoted="$quoted '$(printf '%s' "$argument" | sed "s/'/'\\\\''/g")'"
done
printf '%s\n' "$quoted" >"$own/command"
if [ -n "$lock" ]; then
    exec 9>"$lock"
    flock 9
fi
# mutter ends when the command it started ends.
dbus-run-session -- mutter --headless --wayland --virtual-monitor 1280x800 -- sh "$0" --inside "$own" \
    >"$own/mutter.log" 2>&1 9>&-
[ -f "$own/output" ] && cat "$own/output"
if [ ! -f "$own/status" ]; then
    echo "mutter did not run the session:" >&2
    tail -20 "$own/mutter.log" >&2
    TAVLO_GNOME_MISSING="mutter did not start: $(tail -2 "$own/mutter.log" | tr '\n' ' ')" "$@"
    exit $?
fi
exit "$(cat "$own/status")"
