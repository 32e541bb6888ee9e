#!/usr/bin/env bash
# run.sh [KORA_NORMALISE] [run.py options]: the continuum benchmark, by hand
# (docs/continuum.md). From a clean checkout it installs what is missing
# (the build's packages, numpy, scipy and astropy) and builds kora-normalise
# into build/ first. Spectra go to build/continuum-bench/ and are made again
# only when the generator changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib.sh"
kora_ensure_packages "${KORA_BUILD_PACKAGES[@]}" python3-numpy python3-scipy python3-astropy >&2
kora=$root/build/bin/kora-normalise
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  kora=$1
  shift
elif [ ! -x "$kora" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" -j"$(nproc)" --target kora-normalise >&2
fi
[ -x "$kora" ] || { echo "no kora-normalise at $kora" >&2; exit 1; }
exec /usr/bin/python3 "$root/bench/continuum/run.py" --kora "$kora" "$@"
