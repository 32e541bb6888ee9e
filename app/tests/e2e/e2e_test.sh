#!/usr/bin/env bash
# The real kora in a real X window (Xvfb): press on the plot, capture the press
# into slot 1, fit "1 point", check CZ.txt against the headless driver doing
# the same, save a screenshot, close by the window manager's close request and
# expect exit code 0. Every wait is bounded.
# Usage: e2e_test.sh BUILD_DIR SOURCE_DIR [PROGRAM]
# PROGRAM is the window program to run (an installed /usr/bin/kora, or
# kora-launch); the build's own kora by default. The headless run it is
# compared with is always the build's kora-scenario.
set -euo pipefail
build=$1
source=$2
program=${3:-$build/bin/kora}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
runner_pid=""
xvfb_pid=""
cleanup() {
  [ -n "$runner_pid" ] && pkill -P "$runner_pid" 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# On failure: the message, the windows on the screen and a screenshot of it.
fail() {
  echo "e2e: $*" >&2
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    echo "e2e: windows on screen:" >&2
    xdotool search --onlyvisible --name '.' 2>/dev/null | while read -r w; do
      echo "  $w $(xdotool getwindowname "$w" 2>/dev/null)" >&2
    done
    mkdir -p "$build/e2e"
    root=$(xdpyinfo | awk '/root window id:/ { print $4; exit }')
    /usr/bin/python3 "$here/xwin.py" shot "$root" "$build/e2e/failure.png" 2>/dev/null &&
      echo "e2e: screen in $build/e2e/failure.png" >&2
  fi
  exit 1
}

# wait_for SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds.
wait_for() {
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

for folder in real headless; do
  mkdir -p "$work/$folder"
  cp "$source/data/demo/F.txt" "$build/share/kora/initialBMP.bmp" "$build/share/kora/TARNELL.hlp" \
    "$work/$folder/"
done

# Xvfb picks a free display itself and writes its number to the file;
# -noreset keeps it from resetting when a probing client disconnects, which
# would refuse a connection made during the reset.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 20 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"
wait_for 20 xdpyinfo || fail "Xvfb did not start on $DISPLAY: $(cat "$work/xvfb.log")"

# The exit code lands in a file: a child that has ended stays a zombie, which
# `kill -0` cannot tell from a running one.
(
  KORA_DIR="$work/real" "$program" >"$work/kora.log" 2>&1 && code=0 || code=$?
  echo "$code" >"$work/exit-code"
) &
runner_pid=$!
kora_running() { [ ! -e "$work/exit-code" ]; }
window=""
for ((i = 0; i < 200; i++)); do
  window=$(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  kora_running || fail "kora ended before its window showed: $(cat "$work/kora.log")"
  sleep 0.1
done
[ -n "$window" ] || fail "no window named Form1 within 20 s"
sleep 0.5

# Client pixels: Image1 lies at (8, 48); the press is at (300, 200) in the
# image. Button13 (">" of slot 1) at (816, 288) 17 x 25; Button19 "1 point" at
# (840, 224) 65 x 25.
click_at() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.3
}
click_at 308 248
click_at 824 300
click_at 872 236
wait_for 10 test -s "$work/real/CZ.txt" || fail "no CZ.txt after the fit: $(cat "$work/kora.log")"

mkdir -p "$build/e2e"
/usr/bin/python3 "$here/xwin.py" shot "$window" "$build/e2e/kora-window.png" ||
  fail "could not take the screenshot"

printf 'start\npress 300 200\nclick Button13\nclick Button19\nclose\n' |
  "$build/bin/kora-scenario" --dir "$work/headless" - >"$work/scenario.log" 2>&1 ||
  fail "kora-scenario failed: $(cat "$work/scenario.log")"
cmp "$work/real/CZ.txt" "$work/headless/CZ.txt" ||
  fail "CZ.txt of the real window differs from the headless run"
[ "$(wc -c <"$work/real/CZ.txt")" -eq 100 ] || fail "CZ.txt is not four 23-character lines with CR LF"

/usr/bin/python3 "$here/xwin.py" close "$window"
wait_for 30 test -e "$work/exit-code" || fail "kora did not end within 30 s of the close request: $(cat "$work/kora.log")"
code=$(cat "$work/exit-code")
[ "$code" -eq 0 ] || fail "kora ended with exit code $code: $(tail -n 40 "$work/kora.log")"
echo "e2e: passed; screenshot in $build/e2e/kora-window.png"
