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
for n in "a b" a b; do printf '#VRML V2.0 utf8\nShape { geometry Box {} }\n' > "$T/$n.wrl"; done
for i in $(seq 1 200); do cp "$T/a.wrl" "$T/c$i.wrl"; done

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

stop_all() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; PIDS=(); }

# A second start shortly after the first, or at the same moment (then either may become
# the window): one window, and the argument of the start that ended arrives too.
for d in 0 0 0.05 0.1; do
  "$T/vistaro" "$T/a.wrl" & A=$!
  sleep "$d"
  "$T/vistaro" "$T/b.wrl" & B=$!
  PIDS+=("$A" "$B")
  wait -n "$A" "$B"; rc=$?
  [ "$rc" -eq 0 ] || fail "start $d s after the first: exit code $rc"
  alive=0; want="$T/a.wrl"
  kill -0 "$A" 2>/dev/null && { alive=$((alive + 1)); want="$T/b.wrl"; }
  kill -0 "$B" 2>/dev/null && alive=$((alive + 1))
  [ "$alive" -eq 1 ] || fail "$alive instances after starts $d s apart"
  wait_title "Vistaro - $want" || fail "start $d s after the first: its argument did not arrive"
  stop_all
done

# A crowd of second starts: every one is taken within the bound (exit 0); the window
# ends on one of them.
"$T/vistaro" & PIDS+=($!)
wait_socket || fail "first instance does not listen"
CROWD=()
for i in $(seq 1 200); do "$T/vistaro" "$T/c$i.wrl" 2>/dev/null & CROWD+=($!); done
refused=0
for p in "${CROWD[@]}"; do wait "$p" || refused=$((refused + 1)); done
[ "$refused" -eq 0 ] || fail "$refused of 200 concurrent second starts were not taken"
for _ in $(seq 1 100); do titles | grep -q "\"Vistaro - $T/c[0-9]*.wrl\"" && break; sleep 0.1; done
titles | grep -q "\"Vistaro - $T/c[0-9]*.wrl\"" || fail "the crowd opened nothing"
stop_all

# The old instance closes while a new one starts. The new one either handed over to the
# old one before it went (and ended), or became the window: then it keeps its socket and
# hand-offs reach it.
became_window=0
for _ in 1 2 3 4 5; do
  "$T/vistaro" & OLD=$!
  wait_socket || fail "first instance does not listen"
  sleep 0.5
  kill "$OLD"; "$T/vistaro" & NEW=$!
  PIDS+=("$NEW")
  wait "$OLD" 2>/dev/null
  sleep 0.5
  if kill -0 "$NEW" 2>/dev/null; then
    became_window=$((became_window + 1))
    [ -S "$XDG_RUNTIME_DIR/Vistaro.socket" ] || fail "the new instance's socket was removed"
    timeout 20 "$T/vistaro" "$T/b.wrl"; rc=$?
    [ "$rc" -eq 0 ] || fail "hand-off after a restart: exit code $rc"
    wait_title "Vistaro - $T/b.wrl" || fail "hand-off after a restart did not arrive"
  else
    wait "$NEW"; rc=$?
    [ "$rc" -eq 0 ] || fail "start during a close: exit code $rc"
  fi
  stop_all
done
echo "a new start during a close became the window $became_window of 5 times"

# An instance that holds the lock but never listens: the second start gives up after its
# bound and says so.
exec 9>"$XDG_RUNTIME_DIR/Vistaro.lock"
flock -n 9 || fail "cannot take the lock for the test"
"$T/vistaro" "$T/b.wrl" 2>"$T/err"; rc=$?
exec 9>&-
[ "$rc" -eq 1 ] || fail "hand-off nobody took: exit code $rc"
grep -q 'did not take' "$T/err" || fail "hand-off nobody took: no message ($(cat "$T/err"))"

# A runtime folder whose socket path is longer than a socket address can hold.
long="$T/$(printf 'd%.0s' $(seq 1 70))/$(printf 'e%.0s' $(seq 1 70))"
mkdir -p -m 700 "$long"
XDG_RUNTIME_DIR="$long" "$T/vistaro" 2>"$T/err" & PIDS+=($!)
for _ in $(seq 1 150); do [ -S "$long/Vistaro.socket" ] && break; sleep 0.1; done
[ -S "$long/Vistaro.socket" ] || fail "no socket in the long folder ($(cat "$T/err"))"
XDG_RUNTIME_DIR="$long" timeout 20 "$T/vistaro" "$T/b.wrl"; rc=$?
[ "$rc" -eq 0 ] || fail "hand-off in the long folder: exit code $rc"
wait_title "Vistaro - $T/b.wrl" || fail "hand-off in the long folder did not arrive"
stop_all

# A runtime folder of someone else: no window, a clear message, a failure status.
if [ "$(id -u)" -eq 0 ]; then
  foreign="$T/foreign"; mkdir -m 700 "$foreign"; chown 12345:12345 "$foreign"
else
  foreign=/
fi
XDG_RUNTIME_DIR="$foreign" timeout 20 "$T/vistaro" "$T/a.wrl" 2>"$T/err"; rc=$?
[ "$rc" -eq 2 ] || fail "foreign runtime folder: exit code $rc"
grep -q "runtime folder $foreign" "$T/err" || fail "foreign runtime folder: no message ($(cat "$T/err"))"
echo "single instance rules hold"
