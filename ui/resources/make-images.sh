#!/usr/bin/env bash
# Rebuilds the glyph and icon images from make-images.cpp (needs qt6-base-dev).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
g++ -std=c++20 -O1 -Wall -Wextra -fPIC "$HERE/make-images.cpp" -o "$TMP/make-images" $(pkg-config --cflags --libs Qt6Gui)
mkdir -p "$HERE/glyphs" "$HERE/icons"
for s in 48 64 128 256; do mkdir -p "$ROOT/data/icons/hicolor/${s}x${s}/apps"; done
mkdir -p "$ROOT/data/icons/hicolor/scalable/apps"
QT_QPA_PLATFORM=offscreen "$TMP/make-images" "$HERE" "$ROOT/data/icons"
echo "images written under $HERE and $ROOT/data/icons"
