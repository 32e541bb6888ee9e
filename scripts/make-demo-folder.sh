#!/usr/bin/env bash
# make-demo-folder.sh BUILD_DIR FOLDER: a fixed folder holding the demo
# spectrum, the background bitmap and the help text. An F.txt already there is
# kept, so a crop made in the demo is not undone by the next run.
set -euo pipefail
build=$1
folder=$2
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$folder"
[ -f "$folder/F.txt" ] || cp "$root/data/demo/F.txt" "$folder/F.txt"
cp "$build/share/kora/initialBMP.bmp" "$folder/initialBMP.bmp"
cp "$build/share/kora/TARNELL.hlp" "$folder/TARNELL.hlp"
