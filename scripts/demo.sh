#!/usr/bin/env bash
# Installs what is missing, builds kora, fills the demo folder and opens the
# window on it (or on $KORA_DIR when that is set).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
kora_ensure_packages "${KORA_BUILD_PACKAGES[@]}"
kora_build "$KORA_ROOT/build" -DKORA_BUILD_TESTS=OFF -DKORA_BUILD_BENCH=OFF
demo="$KORA_ROOT/build/demo"
"$KORA_ROOT/scripts/make-demo-folder.sh" "$KORA_ROOT/build" "$demo"
export KORA_DIR=${KORA_DIR:-$demo}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "kora: built; no display to open the window on (set DISPLAY, or run under xvfb-run)."
  exit 0
fi
echo "kora: opening the window on $KORA_DIR"
exec "$KORA_ROOT/build/bin/kora"
