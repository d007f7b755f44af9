#!/usr/bin/env bash
# Runs bench_window (its path and arguments given) on Qt's Wayland platform,
# in a weston whose output is a window on the X server this runs under
# (scripts/bench starts an Xvfb for it): XTest clicks reach the program
# through weston, and weston's output can be read back from the X screen.
set -euo pipefail
bench=$1
shift
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'kill "$weston" 2>/dev/null; wait "$weston" 2>/dev/null; rm -rf "$runtime"' EXIT
printf '[core]\nidle-time=0\n[shell]\npanel-position=none\nlocking=false\n' >"$runtime/weston.ini"
XDG_RUNTIME_DIR="$runtime" weston --config="$runtime/weston.ini" --backend=x11-backend.so --use-pixman \
    --socket=velmora-bench --width=1500 --height=1100 >"$runtime/weston.log" 2>&1 &
weston=$!
for _ in $(seq 100); do [ -S "$runtime/velmora-bench" ] && break; sleep 0.1; done
[ -S "$runtime/velmora-bench" ] || { cat "$runtime/weston.log" >&2; echo "weston did not start" >&2; exit 1; }
# Weston takes the pointer only once it enters its window: it starts outside.
xdotool mousemove 1590 1190
# The shell's fade-in, over before anything is measured.
sleep 1
XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=velmora-bench QT_QPA_PLATFORM=wayland "$bench" "$@"
