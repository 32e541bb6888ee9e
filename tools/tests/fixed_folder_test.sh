#!/usr/bin/env bash
# kora-import, kora-normalise and kora-launch agree on the fixed folder: for
# each way of giving it, kora-import names it (--print-folder) and writes F.txt
# there, kora-normalise looks for CZ.txt there (its message names the path),
# and kora-launch, with the real kora-import and a stub window, puts F.txt
# there and opens the window on it.
# Usage: fixed_folder_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The installed layout for the launcher: the real kora-import beside it, a
# window that logs the folder it was given and ends.
mkdir -p "$work/bin" "$work/share/kora/demo"
cp "$build/bin/kora-launch" "$work/bin/"
ln -s "$build/bin/kora-import" "$work/bin/kora-import"
cp "$build/share/kora/initialBMP.bmp" "$build/share/kora/TARNELL.hlp" "$work/share/kora/"
cp "$build/share/kora/demo/F.txt" "$work/share/kora/demo/"
printf '#!/bin/bash\nprintf "%%s\\n" "$KORA_DIR" >"%s"\n' "$work/window" >"$work/bin/kora"
chmod +x "$work/bin/kora"
printf '4000 1\n4001 2\n' >"$work/spectrum.txt"

cwd=$work/cwd
home=$work/home
# A program run in $cwd with only the variables given ("unset" leaves one
# out); output in $work/out and $work/err, the exit code in $code.
run() { # run KORA_DIR HOME PROGRAM ARGS...
  local env=(PATH="$PATH")
  [ "$1" = unset ] || env+=(KORA_DIR="$1")
  [ "$2" = unset ] || env+=(HOME="$2")
  shift 2
  (cd "$cwd" && env -i "${env[@]}" "$@" >"$work/out" 2>"$work/err")
  code=$?
}
expect() { # expect WHAT CODE [OUTPUT-LINE] [ERROR-LINE]
  [ "$code" -eq "$2" ] || fail "$1: exit code $code, not $2 ($(cat "$work/err"))"
  [ -z "${3:-}" ] || grep -qxF -- "$3" "$work/out" || fail "$1: no line '$3' in: $(cat "$work/out")"
  [ -z "${4:-}" ] || grep -qxF -- "$4" "$work/err" || fail "$1: no line '$4' in: $(cat "$work/err")"
}

noFolder="no folder: set KORA_DIR or HOME, or give --dir"
# rule | KORA_DIR | HOME | --dir ("-": none) | the folder, "refused" or "usage"
cases="
koraDirAbsolute|$work/abs|$home|-|$work/abs
koraDirRelative|rel/K|$home|-|$cwd/rel/K
koraDirEmptyMeansHome||$home|-|$home/KORA
koraDirStartingWithADash|-K|$home|-|$cwd/-K
noKoraDirNoHome|unset|unset|-|refused
dirBeforeKoraDir|$work/abs|$home|D|$cwd/D
emptyDir|$work/abs|$home||usage"
while IFS='|' read -r rule koraDir homeDir dir folder; do
  [ -n "$rule" ] || continue
  rm -rf "$cwd" "$home" "$work/abs" "$work/window"
  mkdir -p "$cwd" "$home"
  dirArgs=()
  [ "$dir" = - ] || dirArgs=(--dir "$dir")

  run "$koraDir" "$homeDir" "$build/bin/kora-import" "${dirArgs[@]}" --print-folder
  run "$koraDir" "$homeDir" "$build/bin/kora-import" "${dirArgs[@]}" "$work/spectrum.txt"
  importCode=$code
  run "$koraDir" "$homeDir" "$build/bin/kora-normalise" "${dirArgs[@]}"
  normaliseCode=$code
  case $folder in
    usage)
      [ "$importCode" -eq 2 ] || fail "$rule: kora-import exit code $importCode, not 2"
      [ "$normaliseCode" -eq 2 ] || fail "$rule: kora-normalise exit code $normaliseCode, not 2"
      run "$koraDir" "$homeDir" "$build/bin/kora-scenario" "${dirArgs[@]}" /dev/null
      expect "$rule: kora-scenario" 2
      continue
      ;;
    refused)
      run "$koraDir" "$homeDir" "$build/bin/kora-import" --print-folder
      expect "$rule: kora-import --print-folder" 1 "" "kora-import: $noFolder"
      run "$koraDir" "$homeDir" "$build/bin/kora-import" "$work/spectrum.txt"
      expect "$rule: kora-import" 1 "" "kora-import: $noFolder"
      run "$koraDir" "$homeDir" "$build/bin/kora-normalise"
      expect "$rule: kora-normalise" 1 "" "kora-normalise: $noFolder"
      run "$koraDir" "$homeDir" "$work/bin/kora-launch" "$work/spectrum.txt"
      expect "$rule: kora-launch" 1 "" "kora-launch: no folder: set KORA_DIR or HOME"
      [ ! -e "$work/window" ] || fail "$rule: kora-launch opened the window"
      continue
      ;;
  esac
  run "$koraDir" "$homeDir" "$build/bin/kora-import" "${dirArgs[@]}" --print-folder
  expect "$rule: kora-import --print-folder" 0 "$folder"
  [ "$importCode" -eq 0 ] || fail "$rule: kora-import exit code $importCode"
  [ -f "$folder/F.txt" ] || fail "$rule: kora-import wrote no $folder/F.txt"
  run "$koraDir" "$homeDir" "$build/bin/kora-import" "${dirArgs[@]}" --force "$work/spectrum.txt"
  grep -qF "written to $folder/F.txt;" "$work/out" || fail "$rule: kora-import's summary: $(cat "$work/out")"
  run "$koraDir" "$homeDir" "$build/bin/kora-normalise" "${dirArgs[@]}"
  expect "$rule: kora-normalise" 1 "" "kora-normalise: coefficient file $folder/CZ.txt: File not found"
  [ "$dir" = - ] || continue
  rm -rf "$folder"
  run "$koraDir" "$homeDir" "$work/bin/kora-launch" "$work/spectrum.txt"
  expect "$rule: kora-launch" 0
  [ "$(cat "$work/window" 2>/dev/null)" = "$folder" ] || fail "$rule: kora-launch opened the window elsewhere"
  grep -q "^4001 2" "$folder/F.txt" 2>/dev/null || fail "$rule: kora-launch put no F.txt into $folder"
  grep -qF "written to $folder/F.txt;" "$work/out" || fail "$rule: kora-launch's summary: $(cat "$work/out")"
done <<<"$cases"

[ "$failures" -eq 0 ] && echo "fixed folder: the programs agree"
exit $((failures > 0))
