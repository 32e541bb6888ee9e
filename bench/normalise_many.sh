#!/usr/bin/env bash
# normalise_many.sh [-n RUNS] [-w WAIT] [KORA_NORMALISE]: kora-normalise on many
# spectra, against the same job in one Python process (bench/normalise_many.py).
#
#   bench/normalise_many.sh                        # build/bin/kora-normalise, best of 3
#   bench/normalise_many.sh -n 5 /usr/bin/kora-normalise
#
# In a temporary folder it makes (numpy and astropy, fixed seed) 1000 FITS
# images of 4000 points (linear CRVAL1/CDELT1/CRPIX1, 6300 to 7100 Angstrom:
# a sloping continuum, metal lines, Halpha in absorption with an emission
# peak that changes from spectrum to spectrum, noise at S/N about 100), an
# anchor file of 10 continuum wavelengths, one image of 300000 points and a
# CZ.txt for it. Then, each the best of its runs (wall time, whole process):
#   1. kora-normalise --jobs 1 --anchors against normalise_many.py on all
#      1000, both pinned to core 0 (taskset -c 0), in turn, best of RUNS: the time an
#      input and the ratio Python / kora; Python's startup (its imports)
#      timed apart, best of RUNS; the outputs of a few inputs compared
#      (normalised flux, relative);
#   2. --jobs 2 against --jobs 1 on all 1000, unpinned, best of 5 each, after
#      waiting up to WAIT seconds (default 120) for a 1-minute load average
#      below 0.5 (it says when the load was higher);
#   3. the 300000-point image, best of 5, with CZ.txt and with the anchors;
#      beside it the start-up: --version, and one 4000-point input.
# At the end a block of table rows for docs/performance.md.
# A benchmark, run by hand: no test or CI runs it.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
wait_for=120
while getopts "n:w:" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    w) wait_for=$OPTARG ;;
    *) sed -n '2,3p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
kora=$(realpath "${1:-$root/build/bin/kora-normalise}")
python=/usr/bin/python3
[ -x "$kora" ] || { echo "no kora-normalise at $kora: build first" >&2; exit 1; }
command -v taskset >/dev/null || { echo "taskset (util-linux) is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/big" "$work/dir"

echo "making the spectra in $work ..."
"$python" - "$work" <<'EOF'
import sys
import numpy as np
from astropy.io import fits

work = sys.argv[1]
rng = np.random.default_rng(20261216)
lines = [6347.1, 6371.4, 6456.4, 6516.1, 6678.2, 6717.7, 6874.0, 6883.0, 7065.2]


def spectrum(wave, emission):
    cont = 1000.0 * (wave / 6700.0) ** -2.5
    depth = np.ones_like(wave)
    for c in lines:
        depth -= 0.25 * np.exp(-0.5 * ((wave - c) / 0.6) ** 2)
    depth -= 0.45 / (1 + ((wave - 6562.8) / 4.0) ** 2)
    depth += emission * np.exp(-0.5 * ((wave - 6562.8) / 2.0) ** 2)
    flux = cont * depth
    return (flux + rng.normal(0.0, 1.0, wave.size) * flux / 100.0).astype(np.float32)


def write(path, crval, cdelt, flux):
    h = fits.PrimaryHDU(flux)
    h.header['CTYPE1'] = 'WAVE'
    h.header['CUNIT1'] = 'Angstrom'
    h.header['CRVAL1'] = crval
    h.header['CDELT1'] = cdelt
    h.header['CRPIX1'] = 1.0
    h.writeto(path)


n = 4000
for k in range(1000):
    crval = 6300.0 + rng.uniform(-0.5, 0.5)
    write(f"{work}/in/night{k:04d}.fits", crval, 0.2,
          spectrum(crval + 0.2 * np.arange(n), rng.uniform(0.2, 1.2)))

big = 300000
cdelt = 800.0 / big
wave = 6300.0 + cdelt * np.arange(big)
flux = spectrum(wave, 0.8)
write(f"{work}/big/big.fits", 6300.0, cdelt, flux)

anchors = [6330, 6400, 6440, 6480, 6610, 6650, 6760, 6820, 6960, 7040]
with open(f"{work}/anchors.txt", "w") as f:
    f.write("# continuum wavelengths (Angstrom)\n")
    f.writelines(f"{a}\n" for a in anchors)
# CZ.txt: the cubic in x = wavelength / 1000 through the continuum at the anchors.
x = np.array(anchors) / 1000.0
d, c, b, a = np.polyfit(x, 1000.0 * (x / 6.7) ** -2.5, 3)
with open(f"{work}/dir/CZ.txt", "w", newline="") as f:
    f.writelines(f"{v:.10g}\r\n" for v in (a, b, c, d))
EOF

# once CMD...: runs CMD once (the output folder emptied first, outside the
# time) and prints its wall time in seconds; best N CMD...: the shortest of N.
once() {
  local t0 t1
  rm -rf "$work/out" && mkdir "$work/out"
  t0=$EPOCHREALTIME
  "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; echo "failed: $*" >&2; exit 1; }
  t1=$EPOCHREALTIME
  echo "$t1 - $t0" | bc -l
}
least() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
best() {
  local n=$1 b="" i t; shift
  for ((i = 0; i < n; i++)); do
    t=$(once "$@")
    b=$(least "$b" "$t")
  done
  printf '%.3f\n' "$b"
}
calc() { printf "%.${2:-3}f" "$(echo "$1" | bc -l)"; }
load() { cut -d' ' -f1 /proc/loadavg; }

inputs=("$work"/in/*.fits)
count=${#inputs[@]}
model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
echo "machine: $model, $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "kora-normalise: $kora ($("$kora" --version | head -1))"
echo

echo "== $count inputs of 4000 points, one core, best of $runs"
pstart=$(best "$runs" taskset -c 0 "$python" -c \
  'import numpy, astropy.io.fits, scipy.interpolate')
# kora and Python in turn, so that a change in the machine's load touches both.
load1=$(load)
k1="" p1=""
for ((r = 0; r < runs; r++)); do
  t=$(once taskset -c 0 "$kora" --jobs 1 --anchors "$work/anchors.txt" \
    --output-dir "$work/out" "${inputs[@]}")
  k1=$(least "$k1" "$t")
  mkdir -p "$work/kora" && cp "$work/out"/night000[0-4].norm.fits "$work/kora/"
  t=$(once taskset -c 0 "$python" "$root/bench/normalise_many.py" --quiet \
    --anchors "$work/anchors.txt" --output-dir "$work/out" "${inputs[@]}")
  p1=$(least "$p1" "$t")
done
k1=$(calc "$k1") p1=$(calc "$p1")
load1="$load1 to $(load)"
kin=$(calc "$k1 * 1000 / $count" 2)
pin=$(calc "$p1 * 1000 / $count" 2)
pwork=$(calc "($p1 - $pstart) * 1000 / $count" 2)
ratio=$(calc "$p1 / $k1" 1)
echo "kora-normalise --jobs 1: $k1 s, $kin ms an input"
echo "normalise_many.py:       $p1 s, $pin ms an input ($pstart s of it the imports; $pwork ms an input without them)"
echo "Python / kora:           $ratio (1-minute load average $load1)"

"$python" - "$work/kora" "$work/out" <<'EOF'
import glob, os, sys
import numpy as np
from astropy.io import fits
worst = {}
for k in sorted(glob.glob(os.path.join(sys.argv[1], '*.norm.fits'))):
    with fits.open(k) as a, fits.open(os.path.join(sys.argv[2], os.path.basename(k))) as b:
        assert [h.name for h in a] == [h.name for h in b], 'HDUs differ'
        assert a[1].columns.names == b[1].columns.names, 'columns differ'
        for name, x, y in (('normalised flux', a[1].data['FLUX'], b[1].data['FLUX']),
                           ('primary image', a[0].data, b[0].data),
                           ('continuum error (Python: finite differences)',
                            a[1].data['CONTINUUM_ERROR'],
                            b[1].data['CONTINUUM_ERROR'])):
            r = np.max(np.abs(x - y) / np.abs(x))
            worst[name] = max(worst.get(name, 0.0), r)
print('outputs agree (5 inputs, largest relative difference): ' +
      ', '.join(f'{n} {r:.1e}' for n, r in worst.items()))
EOF
echo

echo "== --jobs 2 against --jobs 1, $count inputs, best of 5"
waited=0
while [ "$(echo "$(load) >= 0.5" | bc -l)" = 1 ] && [ "$waited" -lt "$wait_for" ]; do
  sleep 10
  waited=$((waited + 10))
done
before=$(load)
if [ "$(echo "$before >= 0.5" | bc -l)" = 1 ]; then
  echo "warning: the 1-minute load average is $before (waited ${waited} s): the machine is busy"
fi
j1=$(best 5 "$kora" --jobs 1 --anchors "$work/anchors.txt" --output-dir "$work/out" "${inputs[@]}")
j2=$(best 5 "$kora" --jobs 2 --anchors "$work/anchors.txt" --output-dir "$work/out" "${inputs[@]}")
jratio=$(calc "$j1 / $j2" 2)
echo "--jobs 1: $j1 s; --jobs 2: $j2 s; speed-up $jratio (load average $before before, $(load) after)"
echo

echo "== one image of 300000 points, best of 5"
big=$work/big/big.fits
load3=$(load)
bcz=$(best 5 "$kora" --dir "$work/dir" --output-dir "$work/out" "$big")
ban=$(best 5 "$kora" --anchors "$work/anchors.txt" --output-dir "$work/out" "$big")
bver=$(best 5 "$kora" --version)
bone=$(best 5 "$kora" --anchors "$work/anchors.txt" --output-dir "$work/out" "${inputs[0]}")
load3="$load3 to $(load)"
echo "with CZ.txt: $bcz s; with 10 anchors: $ban s (load average $load3)"
echo "for comparison, the start-up: --version $bver s; one 4000-point input with the anchors $bone s"
echo

cat <<EOF
== for docs/performance.md
| $count inputs x 4000 points, --anchors (10), one core, load $load1 | kora-normalise --jobs 1 | $(calc "$k1" 2) s | $kin ms |
| the same | normalise_many.py (numpy, scipy, astropy) | $(calc "$p1" 2) s | $pin ms ($pwork ms without the $(calc "$pstart" 2) s of imports) |
| the same | Python / kora | $ratio | |
| $count inputs, both cores (load $before) | --jobs 1 / --jobs 2 | $jratio | $(calc "$j1" 2) s / $(calc "$j2" 2) s |
| 300000 points, whole process, load $load3 | kora-normalise, CZ.txt | $(calc "$bcz * 1000" 0) ms | |
| the same | kora-normalise, 10 anchors | $(calc "$ban * 1000" 0) ms | |
| one process, the same load | kora-normalise --version | $(calc "$bver * 1000" 0) ms | |
| the same | kora-normalise, one 4000-point input, 10 anchors | $(calc "$bone * 1000" 0) ms | |
EOF
