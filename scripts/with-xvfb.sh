#!/usr/bin/env bash
# Runs a command with a private Xvfb display (Mesa's software OpenGL) unless DISPLAY works already.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
for n in $(seq 90 150); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { DISP=$n; break; }
done
Xvfb ":$DISP" -screen 0 1600x1200x24 -nolisten tcp +extension GLX >/tmp/vistaro-xvfb-$DISP.log 2>&1 &
XPID=$!
trap 'kill $XPID 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$DISP" ] && break
  sleep 0.1
done
export DISPLAY=":$DISP"
export LIBGL_ALWAYS_SOFTWARE=1
"$@"
