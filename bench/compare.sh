#!/usr/bin/env bash
# compare.sh [RUNS [BUILD_DIR]]: times, as whole processes on the same
# 10000-point spectrum, kora (kora-scenario: start-up to a drawn plot, then
# close), gnuplot and python3 with numpy and matplotlib, each drawing an
# 800 x 480 PNG. Prints the median of RUNS runs (7 by default) of each and the
# ratios to kora. BUILD_DIR (default build) must hold the targets kora-scenario
# and kora_background.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
runs=${1:-7}
build=$(cd "${2:-$root/build}" && pwd)
kora_ensure_packages gnuplot-nox python3-numpy python3-matplotlib
scenario="$build/bin/kora-scenario"
background="$build/share/kora/initialBMP.bmp"
[ -x "$scenario" ] && [ -f "$background" ] ||
  { echo "build first: cmake --build $build --target kora-scenario kora_background" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk 'BEGIN { for (i = 0; i < 10000; i++) { w = 4000 + 3000 * i / 10000;
  f = 1 + 0.25 * (w - 4000) / 3000 - 0.4 * exp(-((w - 4861.3) / 6) ^ 2);
  printf "%.4f %.6f\r\n", w, f } }' > "$work/F.txt"
cp "$background" "$work/"
printf 'start\nclose\n' > "$work/script"
cat > "$work/plot.gp" <<GP
set terminal pngcairo size 800,480
set output '$work/gnuplot.png'
plot '$work/F.txt' using 1:2 with lines notitle
GP
cat > "$work/plot.py" <<PY
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
data = np.loadtxt("$work/F.txt")
fig = plt.figure(figsize=(8, 4.8), dpi=100)
plt.plot(data[:, 0], data[:, 1], "k-", linewidth=1)
fig.savefig("$work/python.png")
PY

# median_ms COMMAND...: the median wall time of $runs runs, in milliseconds.
median_ms() {
  local times=() i start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "%.1f", t[int((NR + 1) / 2)] / 1000 }'
}

# Each once first, checked, so that no failure passes for a fast run.
out=$("$scenario" --dir "$work" "$work/script" 2>/dev/null)
grep -q '^exit: 0$' <<<"$out" && ! grep -q '^failure:' <<<"$out" && [ -s "$work/initialBMPX.bmp" ] ||
  { echo "kora-scenario did not draw the plot: $out" >&2; exit 1; }
gnuplot "$work/plot.gp" && /usr/bin/python3 "$work/plot.py" &&
  [ -s "$work/gnuplot.png" ] && [ -s "$work/python.png" ] ||
  { echo "gnuplot or python3 drew no PNG" >&2; exit 1; }

kora=$(median_ms "$scenario" --dir "$work" "$work/script")
gnuplot=$(median_ms gnuplot "$work/plot.gp")
python=$(median_ms /usr/bin/python3 "$work/plot.py")
printf '%-34s %10s %8s\n' "10000 points, median of $runs runs" "ms" "x kora"
printf '%-34s %10s %8s\n' "kora (kora-scenario start, close)" "$kora" "1.0"
ratio() { awk -v a="$1" -v b="$kora" 'BEGIN { printf "%.1f", a / b }'; }
printf '%-34s %10s %8s\n' "gnuplot (pngcairo 800x480)" "$gnuplot" "$(ratio "$gnuplot")"
printf '%-34s %10s %8s\n' "python3 numpy + matplotlib (Agg)" "$python" "$(ratio "$python")"
