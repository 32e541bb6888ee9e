#!/usr/bin/env bash
# kora-launch against stub programs: a stub kora (writes CZ.txt when asked,
# can wait for a go file, can fail), a stub kora-import (names the folder for
# --print-folder, or has none; writes a one-point F.txt to its --output, or
# fails with a message), a stub kora-normalise and a stub kora-message, each
# writing its arguments to a log.
# Usage: launcher_test.sh BUILD_DIR
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() { # check "WHAT" [!] COMMAND...
  local what=$1 expect=0
  shift
  [ "$1" != "!" ] || { expect=1; shift; }
  "$@"
  if [ $(($? != 0)) -ne $expect ]; then
    echo "FAIL: $what" >&2
    failures=$((failures + 1))
  fi
}

# The installed layout: bin/ beside share/kora/.
mkdir -p "$work/bin" "$work/share/kora/demo"
cp "$build/bin/kora-launch" "$work/bin/"
cp "$build/share/kora/initialBMP.bmp" "$build/share/kora/TARNELL.hlp" "$work/share/kora/"
cp "$build/share/kora/demo/F.txt" "$work/share/kora/demo/"
log=$work/log
stub() { # stub NAME BODY
  printf '#!/bin/bash\necho "%s $*" >>"%s"\n%s\n' "$1" "$log" "$2" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}
stub kora '[ -z "${STUB_KORA_EXIT:-}" ] || echo "kora: cannot connect to display" >&2
[ -e /proc/self/fd/9 ] && echo "kora holds fd 9" >>"'"$log"'"
[ -z "${STUB_WAIT:-}" ] || while [ ! -e "$STUB_WAIT" ]; do sleep 0.05; done
[ -z "${STUB_FIT:-}" ] || printf "1\r\n2\r\n3\r\n4\r\n" >"$KORA_DIR/CZ.txt"
exit "${STUB_KORA_EXIT:-0}"'
stub kora-import 'if [ "$1" = --print-folder ]; then
  [ -z "${STUB_NO_FOLDER:-}" ] || { echo "kora-import: no folder: set KORA_DIR or HOME, or give --dir" >&2; exit 1; }
  printf "%s\n" "$KORA_DIR"; exit 0
fi
out=""; while [ $# -gt 1 ]; do [ "$1" = --output ] && out=$2; shift; done
if [ -n "${STUB_IMPORT_FAIL:-}" ]; then echo "kora-import: $1: not a spectrum" >&2; exit 1; fi
printf "%s 1\r\n" "${STUB_IMPORT_VALUE:-5000}" >"$out"
echo "1 point, 5000 to 5000 A, written to $out; read $1${STUB_IMPORT_BINNED:+; binned 20000 points into 10000}"'
stub kora-normalise 'if [ -n "${STUB_NORMALISE_FAIL:-}" ]; then echo "kora-normalise: CZ.txt: line 2: not a number" >&2; exit 1; fi
echo "normalised ${!#} into spectrum.norm.txt"'
stub kora-message ':'

folder=$work/KORA
launch() { # launch [ARGS...]: the launcher on $folder; output in $work/out, $work/err
  : >"$log"
  KORA_DIR=$folder "$work/bin/kora-launch" "$@" >"$work/out" 2>"$work/err"
}
logged() { grep -qxF -- "$1" "$log"; }
said() { grep -qF -- "$1" "$work/out" "$work/err"; }

# A first start: the folder is made and given the demo spectrum, saying so,
# and the background and the help text.
launch
check "first start ends well" [ $? -eq 0 ]
check "demo spectrum copied" cmp -s "$folder/F.txt" "$work/share/kora/demo/F.txt"
check "copying the demo is told" said "copied the demo spectrum"
check "background copied" cmp -s "$folder/initialBMP.bmp" "$work/share/kora/initialBMP.bmp"
check "window opened without the lock" logged "kora "
check "the window does not inherit the lock" ! logged "kora holds fd 9"

# Files already there are kept; without FILE nothing is imported or normalised.
printf '4000 1\r\n' >"$folder/F.txt"
echo mine >"$folder/TARNELL.hlp"
STUB_FIT=1 launch
check "own F.txt kept" [ "$(cat "$folder/F.txt")" = $'4000 1\r' ]
check "own help text kept" [ "$(cat "$folder/TARNELL.hlp")" = mine ]
check "no import or normalising without FILE" ! grep -q "kora-import --output\|kora-normalise" "$log"

# FILE: imported to a staging folder first, then the old F.txt goes to the
# first free backup name and the new one takes its place; backups pile up.
echo spectrum >"$work/spectrum.fits"
for run in 1 2 3; do
  STUB_IMPORT_VALUE=600$run launch "$work/spectrum.fits"
  check "import run $run ends well" [ $? -eq 0 ]
  check "import run $run: summary passed on" said "1 point, 5000 to 5000 A"
done
check "import called as the interface gives it, without --dir" \
  grep -qE "^kora-import --max-points 10000 --output $folder/\.kora-import\.[^/]+/F\.txt $work/spectrum\.fits\$" "$log"
check "the folder asked of kora-import" logged "kora-import --print-folder"
check "the summary names the folder's F.txt, not the staging folder" \
  grep -qxF "1 point, 5000 to 5000 A, written to $folder/F.txt; read $work/spectrum.fits" "$work/out"
check "new F.txt in place" [ "$(cat "$folder/F.txt")" = $'6003 1\r' ]
check "first backup" [ "$(cat "$folder/F.txt.bak")" = $'4000 1\r' ]
check "second backup" [ "$(cat "$folder/F.txt.1.bak")" = $'6001 1\r' ]
check "third backup" [ "$(cat "$folder/F.txt.2.bak")" = $'6002 1\r' ]
check "backup told" said "kept as $folder/F.txt.2.bak"
check "no staging folder left" [ -z "$(find "$folder" -name '.kora-import.*')" ]
check "a FILE the window holds whole: no binning told" ! said "binned to 10000"

# A failed import changes nothing, opens no window, and its message reaches
# standard error and, with a display, the box.
before=$(ls -A "$folder")
DISPLAY=:99 STUB_IMPORT_FAIL=1 launch "$work/spectrum.fits"
check "failed import fails" [ $? -eq 1 ]
check "failed import: F.txt unchanged" [ "$(cat "$folder/F.txt")" = $'6003 1\r' ]
check "failed import: no new file" [ "$(ls -A "$folder")" = "$before" ]
check "failed import: no window" ! logged "kora "
check "failed import: message on standard error" grep -qF "kora-import: $work/spectrum.fits: not a spectrum" "$work/err"
check "failed import: message in a box" logged "kora-message -- kora-import: $work/spectrum.fits: not a spectrum"
STUB_IMPORT_FAIL=1 launch "$work/spectrum.fits"
check "no display, no box" ! grep -q kora-message "$log"

# No folder: refused like the tools, before anything is made or opened.
DISPLAY=:99 STUB_NO_FOLDER=1 launch "$work/spectrum.fits"
check "no folder: refused" [ $? -eq 1 ]
check "no folder: said so" grep -qxF "kora-launch: no folder: set KORA_DIR or HOME" "$work/err"
check "no folder: in a box too" logged "kora-message -- kora-launch: no folder: set KORA_DIR or HOME"
check "no folder: no import, no window" ! grep -q "^kora \|--output" "$log"

# A pipe as FILE is refused before the lock is taken and anything is made;
# the folder stays free for the next launch.
mkfifo "$work/pipe.fits"
before=$(ls -A "$folder")
launch "$work/pipe.fits"
check "pipe: refused" [ $? -eq 1 ]
check "pipe: said so" grep -qxF "kora-launch: $work/pipe.fits: is not a regular file" "$work/err"
check "pipe: no import, no window" ! grep -q "^kora \|--output" "$log"
check "pipe: nothing made in the folder" [ "$(ls -A "$folder")" = "$before" ]
rm -f "$work/pipe.fits"

# A name starting with "-" stays a name.
launch -- -odd.txt
check "leading dash protected" grep -qE "^kora-import .* \./-odd\.txt\$" "$log"

# A FILE longer than the window holds is binned for it, and that is told.
STUB_IMPORT_BINNED=1 launch "$work/spectrum.fits"
check "long FILE opens" [ $? -eq 0 ]
check "long FILE: binning told" grep -qxF "kora-launch: $work/spectrum.fits has more points than the window's 10000: the window shows it binned to 10000; the normalising step after a fit reads all of them" "$work/out"

# After the window: a fit during the run has FILE normalised (replacing an
# earlier result) and the result told; no fit, no normalising.
STUB_FIT=1 launch "$work/spectrum.fits"
check "normalised after a fit" logged "kora-normalise --dir $folder --force $work/spectrum.fits"
check "where it went is told" grep -qF "normalised $work/spectrum.fits into spectrum.norm.txt" "$work/out"
STUB_FIT=1 STUB_NORMALISE_FAIL=1 launch "$work/spectrum.fits"
check "failed normalising fails" [ $? -eq 1 ]
check "failed normalising told" said "kora-normalise: CZ.txt: line 2: not a number"
launch "$work/spectrum.fits"
check "no fit, no normalising" ! grep -q kora-normalise "$log"

# One window a folder: a second launch while the first window is open is
# refused and opens nothing; once it is closed a launch works again.
: >"$log"
STUB_WAIT=$work/go KORA_DIR=$folder "$work/bin/kora-launch" >/dev/null 2>&1 &
first=$!
for _ in $(seq 100); do grep -qx "kora " "$log" 2>/dev/null && break; sleep 0.05; done
KORA_DIR=$folder "$work/bin/kora-launch" >"$work/out" 2>"$work/err"
check "second launch refused" [ $? -eq 1 ]
check "refusal says why" said "already open on $folder"
check "second launch opened no window" [ "$(grep -cx 'kora ' "$log")" -eq 1 ]
touch "$work/go"
wait "$first"
launch
check "launch works once the window is closed" [ $? -eq 0 ]

# The lock is taken on the folder itself: no file is made for it, so nothing
# planted under the name .kora.lock (a link leading outside the folder, a
# folder, a pipe that would block the open) is followed, refused or waited on.
rm -f "$folder/.kora.lock"
ln -s "$work/outside" "$folder/.kora.lock"
launch
check "lock: a link to nowhere is not followed" [ ! -e "$work/outside" ] && [ ! -L "$work/outside" ]
check "lock: a link to nowhere leaves the launch working" logged "kora "
rm -f "$folder/.kora.lock"
for planted in folder pipe; do
  case $planted in
    folder) mkdir "$folder/.kora.lock" ;;
    pipe) mkfifo "$folder/.kora.lock" ;;
  esac
  : >"$log"
  KORA_DIR=$folder timeout 20 "$work/bin/kora-launch" >"$work/out" 2>"$work/err"
  check "lock: a $planted named .kora.lock leaves the launch working" [ $? -eq 0 ]
  check "lock: with a $planted named .kora.lock the window opens" logged "kora "
  rm -rf "$folder/.kora.lock"
done
launch
check "lock: no lock file is made" [ ! -e "$folder/.kora.lock" ]

# A window that ends badly is a failure, told with its exit code.
DISPLAY=:99 STUB_KORA_EXIT=3 launch
check "window failure fails" [ $? -eq 1 ]
check "window failure told" said "the kora window ended with exit code 3"
check "window failure boxed with its last words" \
  grep -qzF $'ended with exit code 3\nkora: cannot connect to display' "$log"

# The command line.
launch --version
check "--version" grep -qxE "kora-launch \(kora\) [0-9]+\.[0-9]+.*" "$work/out"
launch --help
check "--help" grep -q "^Usage: kora-launch \[FILE\]" "$work/out"
check "--help opens nothing" [ ! -s "$log" ]
launch a b
check "two files: usage error" [ $? -eq 2 ]
launch --bogus
check "unknown option: usage error" [ $? -eq 2 ]

[ "$failures" -eq 0 ] && echo "launcher: all checks passed"
exit $((failures > 0))
