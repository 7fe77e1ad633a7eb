#!/usr/bin/env bash
# Builds DrawPictures.cpp, the pictures' source, and writes the PNG files into resources/.
# Run it after changing a picture; the PNG files are checked in.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -fPIC -O1 DrawPictures.cpp -o "$work/draw-pictures" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$work/draw-pictures" ..
