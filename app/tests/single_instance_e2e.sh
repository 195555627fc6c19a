#!/usr/bin/env bash
# Starts real vistaro processes on the test display and checks the single-instance rules
# by the window titles the X server reports.
set -uo pipefail
EXE="$1"
T="$(mktemp -d)"
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$T"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; xwininfo -root -tree 2>/dev/null | grep -i vistaro >&2; exit 1; }

export XDG_RUNTIME_DIR="$T/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cp "$EXE" "$T/vistaro"
printf '#VRML V2.0 utf8\nShape { geometry Box {} }\n' > "$T/a b.wrl"

titles() { xwininfo -root -tree 2>/dev/null | grep -o '"Vistaro[^"]*"' | sort -u; }
wait_title() { # wait until a window has exactly this title
  for _ in $(seq 1 100); do titles | grep -qxF "\"$1\"" && return 0; sleep 0.1; done
  return 1
}
wait_socket() {
  for _ in $(seq 1 150); do [ -S "$XDG_RUNTIME_DIR/Vistaro.socket" ] && return 0; sleep 0.1; done
  return 1
}

"$T/vistaro" & PIDS+=($!)
FIRST=$!
wait_socket || fail "first instance does not listen"

# A second start hands over its first argument only, as typed, and exits 0.
(cd "$T" && timeout 20 "$T/vistaro" "a b.wrl" "ignored.wrl"); rc=$?
[ "$rc" -eq 0 ] || fail "second start exit code $rc"
wait_title "Vistaro - a b.wrl" || fail "relative path not handed over as typed"

# A URL is handed over too; "file://" is gone from the caption.
timeout 20 "$T/vistaro" "file://$T/a b.wrl"; rc=$?
[ "$rc" -eq 0 ] || fail "URL hand-off exit code $rc"
wait_title "Vistaro - $T/a b.wrl" || fail "file URL not opened"

# Without an argument nothing is opened.
timeout 20 "$T/vistaro"; rc=$?
[ "$rc" -eq 0 ] || fail "empty hand-off exit code $rc"
sleep 0.5
wait_title "Vistaro - $T/a b.wrl" || fail "empty hand-off changed the scene"
kill -0 "$FIRST" || fail "first instance died"

# Once the first instance is gone, the next start is a first start again.
kill "$FIRST"; wait "$FIRST" 2>/dev/null
"$T/vistaro" "$T/a b.wrl" & PIDS+=($!)
wait_title "Vistaro - $T/a b.wrl" || fail "start after exit did not become first"
kill "${PIDS[-1]}"; wait "${PIDS[-1]}" 2>/dev/null

# Two simultaneous starts give exactly one window.
rm -f "$XDG_RUNTIME_DIR/Vistaro.socket"
"$T/vistaro" & A=$!; "$T/vistaro" & B=$!
PIDS+=("$A" "$B")
sleep 4
alive=0
for p in "$A" "$B"; do kill -0 "$p" 2>/dev/null && alive=$((alive + 1)); done
[ "$alive" -eq 1 ] || fail "$alive instances running after simultaneous starts"
echo "single instance rules hold"
