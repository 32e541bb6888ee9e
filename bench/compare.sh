#!/usr/bin/env bash
# compare.sh [RUNS [BUILD_DIR]]: kora's whole process against the floor, the
# least a Qt Widgets program does that kora's start-up does too (bench/floor.cpp:
# a window of the main form's size with a label and a button, shown, one line
# of text drawn into an 800 x 480 image, its end; its repaint() before the
# event loop finds the window not yet exposed, so it never paints the window,
# while kora-scenario's start paints kora's).
#
#   - instructions (valgrind's callgrind, which counts the same on a busy
#     machine): the floor, and kora-scenario running "start" then "close"
#     (Qt and the window set up, AUTO_OPEN, the first paint, the program's end)
#     on a 3-point and a 10000-point F.txt; the ratios to the floor;
#   - wall time, in pairs (floor, kora, floor, kora, ...) so that a change of
#     the machine's speed during the runs touches both alike: the medians and
#     the median of the pairs' ratios, RUNS pairs (11 by default);
#   - the same 10000 points drawn into an 800 x 480 PNG by gnuplot (png
#     terminal, libgd; pngcairo) and by python3 with numpy and matplotlib (Agg),
#     medians of RUNS runs and their ratio to the floor;
#   - the machine and its load average before and after.
# BUILD_DIR (default build) must hold kora-scenario, kora_floor and
# kora_background.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
runs=${1:-11}
build=$(cd "${2:-$root/build}" && pwd)
kora_ensure_packages gnuplot-nox python3-numpy python3-matplotlib valgrind
scenario="$build/bin/kora-scenario"
floor="$build/bin/kora_floor"
background="$build/share/kora/initialBMP.bmp"
[ -x "$scenario" ] && [ -x "$floor" ] && [ -f "$background" ] ||
  { echo "build first: cmake --build $build --target kora-scenario kora_floor kora_background" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Both programs find a runtime folder, so that neither prints Qt's warning.
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$XDG_RUNTIME_DIR"
for n in 3 10000; do
  mkdir "$work/$n"
  awk -v n=$n 'BEGIN { for (i = 0; i < n; i++) { w = 4000 + 3000 * i / n;
    f = 1 + 0.25 * (w - 4000) / 3000 - 0.4 * exp(-((w - 4861.3) / 6) ^ 2);
    printf "%.4f %.6f\r\n", w, f } }' > "$work/$n/F.txt"
  cp "$background" "$work/$n/"
done
printf 'start\nclose\n' > "$work/script"
for terminal in png pngcairo; do
  cat > "$work/$terminal.gp" <<GP
set terminal $terminal size 800,480
set output '$work/$terminal.png'
plot '$work/10000/F.txt' using 1:2 with lines notitle
GP
done
cat > "$work/plot.py" <<PY
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
data = np.loadtxt("$work/10000/F.txt")
fig = plt.figure(figsize=(8, 4.8), dpi=100)
plt.plot(data[:, 0], data[:, 1], "k-", linewidth=1)
fig.savefig("$work/python.png")
PY

kora3() { "$scenario" --dir "$work/3" "$work/script"; }
kora10000() { "$scenario" --dir "$work/10000" "$work/script"; }
floor() { "$floor"; }
gnuplotPng() { gnuplot "$work/png.gp"; }
gnuplotCairo() { gnuplot "$work/pngcairo.gp"; }
python() { /usr/bin/python3 "$work/plot.py"; }

# Each once first, checked, so that no failure passes for a fast run.
for n in 3 10000; do
  out=$(kora$n 2>&1)
  [ "$out" = "exit: 0" ] && [ -s "$work/$n/initialBMPX.bmp" ] ||
    { echo "kora-scenario did not draw the $n-point plot: $out" >&2; exit 1; }
done
out=$(floor 2>&1) && [ -z "$out" ] || { echo "the floor program failed: $out" >&2; exit 1; }
gnuplotPng && gnuplotCairo && python && [ -s "$work/png.png" ] && [ -s "$work/pngcairo.png" ] &&
  [ -s "$work/python.png" ] || { echo "gnuplot or python3 drew no PNG" >&2; exit 1; }

echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) processors;" \
  "$(uname -sr); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Instructions of the whole process, dynamic loading included.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*I *refs: *//p' | tr -d ,
}
# ratio A B [DECIMALS]: A / B, two decimals unless told.
ratio() { awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { printf "%.*f", d, a / b }'; }
floorIr=$(instructions "$floor")
kora3Ir=$(instructions "$scenario" --dir "$work/3" "$work/script")
kora10000Ir=$(instructions "$scenario" --dir "$work/10000" "$work/script")
printf '\n%-40s %14s %9s\n' "instructions (callgrind)" "count" "x floor"
printf '%-40s %14s %9s\n' "floor" "$floorIr" "1.000"
printf '%-40s %14s %9s\n' "kora, 3 points" "$kora3Ir" "$(ratio "$kora3Ir" "$floorIr" 3)"
printf '%-40s %14s %9s\n' "kora, 10000 points" "$kora10000Ir" "$(ratio "$kora10000Ir" "$floorIr" 3)"

# elapsed FUNCTION: its wall time in microseconds.
elapsed() {
  local start end
  start=$(date +%s%N)
  "$1" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }

# paired FUNCTION: RUNS pairs of the floor and FUNCTION; prints the floor's
# median, FUNCTION's median (ms) and the median of the pairs' ratios.
paired() {
  local i a b as=() bs=() rs=()
  for ((i = 0; i < runs; i++)); do
    a=$(elapsed floor)
    b=$(elapsed "$1")
    as+=("$a") bs+=("$b") rs+=("$(ratio "$b" "$a")")
  done
  echo "$(ms "$(printf '%s\n' "${as[@]}" | median)") $(ms "$(printf '%s\n' "${bs[@]}" | median)")" \
    "$(printf '%s\n' "${rs[@]}" | median)"
}
alone() {
  local i ts=()
  for ((i = 0; i < runs; i++)); do ts+=("$(elapsed "$1")"); done
  ms "$(printf '%s\n' "${ts[@]}" | median)"
}

read -r floor3 kora3ms ratio3 <<<"$(paired kora3)"
read -r floor10000 kora10000ms ratio10000 <<<"$(paired kora10000)"
printf '\n%-40s %10s %10s %9s\n' "wall time, $runs pairs, medians" "floor ms" "other ms" "x floor"
printf '%-40s %10s %10s %9s\n' "kora, 3 points" "$floor3" "$kora3ms" "$ratio3"
printf '%-40s %10s %10s %9s\n' "kora, 10000 points" "$floor10000" "$kora10000ms" "$ratio10000"
for drawer in gnuplotPng gnuplotCairo python; do
  t=$(alone $drawer)
  case $drawer in
    gnuplotPng) name="gnuplot, png (libgd), 10000 points" ;;
    gnuplotCairo) name="gnuplot, pngcairo, 10000 points" ;;
    python) name="python3 numpy + matplotlib (Agg)" ;;
  esac
  printf '%-40s %10s %10s %9s\n' "$name" "" "$t" "$(ratio "$t" "$floor10000")"
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
