#!/usr/bin/env bash
# memcheck.sh [BUILD_DIR]: runs one whole session of the real program under
# valgrind's memcheck: start-up, a press, four captures, "4 points" and the
# plot export, handed to a stub companion. Fails on any memory error, on a
# definite leak, or when the session does not end as it should. BUILD_DIR
# (default build/) must hold bin/kora-scenario and share/kora.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$(cd "${1:-$KORA_ROOT/build}" && pwd)
kora_ensure_packages valgrind

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/KORA"
cp "$KORA_ROOT/data/demo/F.txt" "$build/share/kora/initialBMP.bmp" "$work/KORA/"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > exported.txt\n' > "$work/KORA/VOR.EXE"
chmod +x "$work/KORA/VOR.EXE"
cat > "$work/script" <<'EOF'
start
press 300 200
click Button13
press 400 150
click Button14
press 500 250
click Button15
press 600 180
click Button16
click Button18
invoke Button5Click
EOF

# The companion is started through a fork whose child only execs: its copy of
# the address space is not ours to check, so valgrind stays silent there.
echo "== memcheck: start, press, four captures, 4 points, export"
status=0
QT_QPA_PLATFORM=offscreen valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
  --show-leak-kinds=definite --errors-for-leak-kinds=definite --child-silent-after-fork=yes \
  --num-callers=40 \
  "$build/bin/kora-scenario" --dir "$work/KORA" "$work/script" >"$work/out" 2>"$work/valgrind.log" ||
  status=$?
grep -E 'ERROR SUMMARY|definitely lost|total heap usage' "$work/valgrind.log" || true
if [ "$status" -ne 0 ]; then
  cat "$work/valgrind.log" >&2
  echo "memcheck: errors or definite leaks (exit $status)" >&2
  exit 1
fi
expected=$'exec: C:\\KORA\\VOR.EXE xsx 1\nexit: 0'
if [ "$(cat "$work/out")" != "$expected" ]; then
  echo "memcheck: the session printed, instead of the export and the end:" >&2
  cat "$work/out" >&2
  exit 1
fi
echo "memcheck: no errors, no definite leaks"
