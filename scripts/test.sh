#!/usr/bin/env bash
# Installs what is missing, builds kora and passes every test.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
kora_ensure_packages "${KORA_BUILD_PACKAGES[@]}" "${KORA_TEST_PACKAGES[@]}"
kora_build "$KORA_ROOT/build" -DKORA_BUILD_TESTS=ON -DKORA_BUILD_BENCH=ON -DKORA_WERROR=ON
cd "$KORA_ROOT/build"
ctest --output-on-failure -j"$(nproc)" --timeout 300
