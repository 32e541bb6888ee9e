#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets with clang and runs each for
# SECONDS (60 by default) on a copy of its seed corpus. A crash, leak, overrun
# or timeout fails the run.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
seconds=${1:-60}
kora_ensure_packages "${KORA_BUILD_PACKAGES[@]}" clang libclang-rt-14-dev
kora_build "$KORA_ROOT/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DKORA_BUILD_FUZZ=ON \
  -DKORA_BUILD_TESTS=OFF -DKORA_BUILD_BENCH=OFF -DKORA_WERROR=ON
export QT_QPA_PLATFORM=offscreen
for target in "$KORA_ROOT"/build-fuzz/bin/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target" _fuzz)
  work="$KORA_ROOT/build-fuzz/corpus/$name"
  mkdir -p "$work"
  [ -d "$KORA_ROOT/fuzz/corpus/$name" ] && cp -r "$KORA_ROOT/fuzz/corpus/$name/." "$work/"
  echo "== $name: ${seconds}s"
  (cd "$KORA_ROOT/build-fuzz" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$work")
done
