#!/usr/bin/env bash
# Hand-off races with real processes on the current X display (run under
# scripts/with-xvfb.sh). Prints, per case, how many hand-offs reached the window.
#   app/bench/handoff_races.sh build/vistaro [trials]
set -uo pipefail
EXE="$(realpath "$1")"
TRIALS="${2:-5}"
T="$(mktemp -d)"
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$T"; }
trap cleanup EXIT
export XDG_RUNTIME_DIR="$T/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cp "$EXE" "$T/vistaro"
for n in a b; do printf '#VRML V2.0 utf8\nShape { geometry Box {} }\n' > "$T/$n.wrl"; done
for i in $(seq 1 200); do printf '#VRML V2.0 utf8\nShape { geometry Box {} }\n' > "$T/c$i.wrl"; done

titles() { xwininfo -root -tree 2>/dev/null | grep -o '"Vistaro[^"]*"' | sort -u; }
wait_title() { # $1 title, $2 tenths of a second
  for _ in $(seq 1 "${2:-50}"); do titles | grep -qxF "\"$1\"" && return 0; sleep 0.1; done
  return 1
}
stop_all() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; PIDS=(); }
now_ms() { date +%s%3N; }

# A second start d ms after the first: does its argument arrive? At 0 ms either start
# may become the window; the one that ends is the second start.
for d in 0 20 60 100 150; do
  ok=0; bad_rc=0
  for _ in $(seq 1 "$TRIALS"); do
    "$T/vistaro" "$T/a.wrl" & A=$!
    sleep "$(printf '0.%03d' "$d")"
    "$T/vistaro" "$T/b.wrl" 2>/dev/null & B=$!
    PIDS+=("$A" "$B")
    wait -n "$A" "$B"; rc=$?
    if kill -0 "$A" 2>/dev/null; then want="$T/b.wrl"; else want="$T/a.wrl"; fi
    [ "$rc" -eq 0 ] || bad_rc=$((bad_rc + 1))
    wait_title "Vistaro - $want" 40 && ok=$((ok + 1))
    stop_all
  done
  echo "second start after ${d} ms: $ok/$TRIALS arrived, $bad_rc non-zero exits"
done

# Two first starts at once: one window, and the loser's argument must arrive.
ok=0; one=0
for _ in $(seq 1 "$TRIALS"); do
  "$T/vistaro" "$T/a.wrl" & A=$!; "$T/vistaro" "$T/b.wrl" & B=$!
  PIDS+=("$A" "$B")
  sleep 3
  alive=0; winner=""
  for p in "$A" "$B"; do kill -0 "$p" 2>/dev/null && { alive=$((alive + 1)); winner=$p; }; done
  [ "$alive" -eq 1 ] && one=$((one + 1))
  if [ "$winner" = "$A" ]; then want="$T/b.wrl"; else want="$T/a.wrl"; fi
  wait_title "Vistaro - $want" 30 && ok=$((ok + 1))
  stop_all
done
echo "simultaneous first starts: $one/$TRIALS one window, $ok/$TRIALS loser's argument arrived"

# The old instance closes while a new one starts: do later hand-offs still arrive?
ok=0
for _ in $(seq 1 "$TRIALS"); do
  "$T/vistaro" & OLD=$!
  wait_title "Vistaro" 50 || sleep 2
  sleep 1
  kill "$OLD"; "$T/vistaro" & NEW=$!
  PIDS+=("$NEW")
  wait "$OLD" 2>/dev/null
  sleep 2
  timeout 15 "$T/vistaro" "$T/b.wrl" 2>/dev/null
  wait_title "Vistaro - $T/b.wrl" 30 && ok=$((ok + 1))
  stop_all
done
echo "hand-off after old instance closed during a new start: $ok/$TRIALS arrived"

# 200 second starts at once.
"$T/vistaro" & PIDS+=($!)
wait_title "Vistaro" 50; sleep 1
mkdir "$T/res"
start=$(now_ms)
SENDERS=()
for i in $(seq 1 200); do
  ( s=$(now_ms); timeout 30 "$T/vistaro" "$T/c$i.wrl" 2>/dev/null; rc=$?; echo "$rc $(( $(now_ms) - s ))" > "$T/res/$i" ) &
  SENDERS+=($!)
done
wait "${SENDERS[@]}"
total=$(( $(now_ms) - start ))
acked=$(cat "$T"/res/* | awk '$1==0' | wc -l)
slow=$(cat "$T"/res/* | awk '$2>=10000' | wc -l)
p95=$(cat "$T"/res/* | awk '{print $2}' | sort -n | awk '{a[NR]=$1} END {print a[int(NR*0.95)]}')
echo "200 concurrent second starts: $acked/200 exit 0, $slow took 10 s or more, p95 $p95 ms, all done after $total ms"
stop_all

# Unusable runtime folders.
long="$T/$(printf 'd%.0s' $(seq 1 60))/$(printf 'e%.0s' $(seq 1 60))"
mkdir -p -m 700 "$long"
XDG_RUNTIME_DIR="$long" "$T/vistaro" & P=$!; PIDS+=($P)
sleep 2
XDG_RUNTIME_DIR="$long" timeout 15 "$T/vistaro" "$T/b.wrl" 2>"$T/err"; rc=$?
if wait_title "Vistaro - $T/b.wrl" 30; then r=arrived; else r=lost; fi
echo "long runtime folder: hand-off $r, second start exit $rc, stderr: $(head -c 200 "$T/err")"
stop_all
foreign="$T/foreign"; mkdir -m 700 "$foreign"; chown 12345:12345 "$foreign"
XDG_RUNTIME_DIR="$foreign" timeout 15 "$T/vistaro" "$T/a.wrl" 2>"$T/err" & P=$!; PIDS+=($P)
sleep 3
if kill -0 "$P" 2>/dev/null; then state=running; rc=-; else wait "$P"; rc=$?; state=ended; fi
echo "foreign-owned runtime folder: $state, exit $rc, stderr: $(grep -v '^$' "$T/err" | head -c 300)"
stop_all
