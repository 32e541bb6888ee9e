#!/usr/bin/env bash
# run.sh [KORA_NORMALISE] [run.py options]: the continuum benchmark, by hand
# (docs/continuum.md). Spectra go to build/continuum-bench/ and are made again
# only when the generator changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kora=$root/build/bin/kora-normalise
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then kora=$1; shift; fi
[ -x "$kora" ] || { echo "build first: cmake --build build --target kora-normalise" >&2; exit 1; }
exec /usr/bin/python3 "$root/bench/continuum/run.py" --kora "$kora" "$@"
