#!/usr/bin/env bash
# Takes docs/screenshot.png: runs build/vistaro on examples/welcome.wrl under a private
# X display, waits for the world to settle and grabs the program's window.
#   scripts/screenshot.sh [SCENE [OUTPUT]]
#   VISTARO_BUILD_DIR (default build/), SCREENSHOT_DELAY seconds (default 3)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VISTARO_BUILD_DIR:-$ROOT/build}"
SCENE="$(realpath "${1:-$ROOT/examples/welcome.wrl}")"
OUT="$(realpath -m "${2:-$ROOT/docs/screenshot.png}")"
DELAY="${SCREENSHOT_DELAY:-3}"

[ -x "$BUILD/vistaro" ] || { echo "no program at $BUILD/vistaro: build first" >&2; exit 1; }
[ -f "$SCENE" ] || { echo "no scene at $SCENE" >&2; exit 1; }
mkdir -p "$(dirname "$OUT")"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# A Qt grabber (qt6-base-dev is there anyway), so no image tools need installing.
cat >"$WORK/grab.cpp" <<'CPP'
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const WId window = argc > 2 ? WId(std::strtoull(argv[2], nullptr, 0)) : 0;
    const QPixmap shot = app.primaryScreen()->grabWindow(window);
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "grab failed\n");
        return 1;
    }
    std::printf("%dx%d\n", shot.width(), shot.height());
    return 0;
}
CPP
g++ -std=c++20 -O1 -fPIC "$WORK/grab.cpp" -o "$WORK/grab" $(pkg-config --cflags --libs Qt6Gui)

cat >"$WORK/inside.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
BIN="$1" SCENE="$2" OUT="$3" DELAY="$4" WORK="$5"
# A private runtime folder: a Vistaro already running for this user must not take
# the scene over through the single-instance hand-off.
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
"$BIN" "$SCENE" >"$WORK/vistaro.log" 2>&1 &
APP=$!
trap 'kill "$APP" 2>/dev/null || true; wait "$APP" 2>/dev/null || true' EXIT

# The program's own top-level window: a viewable child of the root owned by $APP.
find_window() {
    local id
    for id in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ {print $1}'); do
        if xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $APP\$" &&
           xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable"; then
            echo "$id"
            return 0
        fi
    done
    return 1
}
WIN=""
for _ in $(seq 1 150); do
    kill -0 "$APP" 2>/dev/null || { echo "vistaro exited early:" >&2; cat "$WORK/vistaro.log" >&2; exit 1; }
    WIN="$(find_window)" && break
    sleep 0.1
done
[ -n "$WIN" ] || { echo "no vistaro window appeared" >&2; exit 1; }
sleep "$DELAY"
kill -0 "$APP" 2>/dev/null || { echo "vistaro exited while loading:" >&2; cat "$WORK/vistaro.log" >&2; exit 1; }
"$WORK/grab" "$OUT" "$WIN"
INNER
chmod +x "$WORK/inside.sh"

"$ROOT/scripts/with-xvfb.sh" "$WORK/inside.sh" "$BUILD/vistaro" "$SCENE" "$OUT" "$DELAY" "$WORK"
echo "wrote $OUT"
