#!/usr/bin/env bash
# first_paint.sh [RUNS [BUILD_DIR]]: the real kora window's start-up under
# Xvfb, from exec to the window mapped and its plot drawn (10000 points), with
# the floor program (bench/floor.cpp) mapping its window as the yardstick.
# BUILD_DIR (default build) must hold kora, kora_floor and kora_background.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
runs=${1:-11}
build=$(cd "${2:-$root/build}" && pwd)
kora_ensure_packages xvfb x11-utils python3-xlib
[ -x "$build/bin/kora" ] && [ -x "$build/bin/kora_floor" ] && [ -f "$build/share/kora/initialBMP.bmp" ] ||
  { echo "build first: cmake --build $build --target kora kora_floor kora_background" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/KORA" "$work/runtime"
chmod 700 "$work/runtime"
awk 'BEGIN { for (i = 0; i < 10000; i++) { w = 4000 + 3000 * i / 10000;
  f = 1 + 0.25 * (w - 4000) / 3000 - 0.4 * exp(-((w - 4861.3) / 6) ^ 2);
  printf "%.4f %.6f\r\n", w, f } }' > "$work/KORA/F.txt"
cp "$build/share/kora/initialBMP.bmp" "$work/KORA/"

# Xvfb picks a free display and writes its number; -noreset keeps it up
# between clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 200; i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")" KORA_DIR="$work/KORA" XDG_RUNTIME_DIR="$work/runtime"
unset QT_QPA_PLATFORM

echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) processors;" \
  "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 "$root/bench/first_paint.py" "$runs" "$build/bin/kora_floor" "$build/bin/kora"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
