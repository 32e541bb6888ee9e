#!/bin/bash
# kora-normalise from the command line: the whole path on a real spectrum
# (imported, anchors pressed and captured in the real window through
# kora-scenario, fitted, normalised: flux ~1 at the anchors), then the
# interface: default names, --force, exit codes, nothing written on failure.
#
# Usage: normalise_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
source=$2
bin=$build/bin
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect CODE COMMAND...: runs the command, checks its exit code.
expect() {
  local want=$1
  shift
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" = "$want" ] || fail "exit $got, not $want: $* ($(cat "$work/err"))"
}
command -v fitsverify >/dev/null || fail "fitsverify is not installed (Debian package fitsverify)"

# --- The whole path on real spectra -----------------------------------------
kora=$work/KORA
mkdir -p "$kora"
cp "$build/share/kora/initialBMP.bmp" "$kora/"

# fit_in_window LINE...: presses where the window drew each of these lines of
# F.txt, captures them into slots 1 to 3 and fits "3 points".
fit_in_window() {
  {
    echo start
    for i in "$@"; do echo "dump XPix $i $i"; echo "dump YPix $i $i"; done
    echo close
  } | "$bin/kora-scenario" --dir "$kora" - >"$work/pixels" 2>/dev/null
  local script=$work/fit.txt slot=13 x y i
  echo start >"$script"
  for i in "$@"; do
    x=$(sed -n "s/^XPix\[$i\]=//p" "$work/pixels")
    y=$(sed -n "s/^YPix\[$i\]=//p" "$work/pixels")
    [ -n "$x" ] && [ -n "$y" ] || fail "no pixel for line $i"
    printf 'press %s %s\nclick Button%s\n' "$x" "$y" "$slot" >>"$script"
    slot=$((slot + 1))
  done
  printf 'click Button17\nclose\n' >>"$script"
  rm -f "$kora/CZ.txt"
  "$bin/kora-scenario" --dir "$kora" "$script" >"$work/session" 2>/dev/null
  ! grep '^failure:' "$work/session" || fail "the window failed"
  [ -s "$kora/CZ.txt" ] || fail "the fit wrote no CZ.txt"
}

# expect_one_at_anchors NORMALISED LINE...: the normalised flux at the
# wavelength of each of these lines of F.txt is 1 within 2 % (a press lands on
# whole pixels). NORMALISED holds "wavelength flux ..." lines.
expect_one_at_anchors() {
  local normalised=$1 i w n
  shift
  for i in "$@"; do
    w=$(sed -n "${i}s/ .*//p" "$kora/F.txt")
    n=$(awk -v w="$w" '$1 == w { print $2 }' "$normalised")
    awk -v n="$n" 'BEGIN { exit !(n != "" && n > 0.98 && n < 1.02) }' ||
      fail "$normalised: normalised flux at the anchor $w A is '$n', not about 1"
  done
}

# HR 1544 from IRAF's standard-star tables (data/demo/SOURCE.md), as a user's
# text file with LF line ends and a comment line. Lines 14, 138 and 240 (3508,
# 5492 and 7124 A) lie on the continuum.
{
  echo "# HR 1544, wavelength (Angstrom) and F_lambda"
  sed 's/\r$//' "$source/data/demo/F.txt"
} >"$work/hr1544.txt"
expect 0 "$bin/kora-import" --dir "$kora" "$work/hr1544.txt"
fit_in_window 14 138 240
expect 0 "$bin/kora-normalise" --dir "$kora" --plot "$work/hr1544.png" "$work/hr1544.txt"
grep -q "267 points written, 0 set aside, to $work/hr1544.norm.txt (text)" "$work/out" ||
  fail "summary: $(cat "$work/out")"
[ -s "$work/hr1544.png" ] || fail "no picture"
expect_one_at_anchors "$work/hr1544.norm.txt" 14 138 240
# The same as FITS: a table that fitsverify accepts and kora-import reads back.
expect 0 "$bin/kora-normalise" --dir "$kora" --format fits "$work/hr1544.txt"
fitsverify -q -e "$work/hr1544.norm.fits" >"$work/verify" 2>&1 ||
  fail "fitsverify: $(cat "$work/verify")"
expect 0 "$bin/kora-import" --output "$work/back.txt" "$work/hr1544.norm.fits"
[ "$(wc -l <"$work/back.txt")" = 267 ] || fail "kora-import read $(wc -l <"$work/back.txt") points back"

# A real FITS spectrum: the G2 star of RVSAO's templates (1-D image, linear
# solution; interchange/tests/data/SOURCE.md), fitted at 3714, 4501 and
# 5287 A, normalised to a FITS image with its solution, read back. The star
# rises steeply in the blue: the parabola falls below zero before 3620 A, and
# those pixels are set aside (NaN), counted and their range told.
cp "$source/interchange/tests/data/G2.fits" "$work/"
expect 0 "$bin/kora-import" --dir "$kora" --force "$work/G2.fits"
fit_in_window 300 1400 2500
expect 0 "$bin/kora-normalise" --dir "$kora" "$work/G2.fits"
grep -q "points written, [1-9][0-9]* set aside (0 not finite, [1-9][0-9]* where the continuum fails), to $work/G2.norm.fits (FITS)" "$work/out" ||
  fail "summary: $(cat "$work/out")"
grep -q "point(s) from 3500 to 36[0-9.]* Angstrom set aside: the continuum is not positive" "$work/err" ||
  fail "warning: $(cat "$work/err")"
fitsverify -q -e "$work/G2.norm.fits" >"$work/verify" 2>&1 || fail "fitsverify: $(cat "$work/verify")"
"$bin/kora-import" --output - "$work/G2.norm.fits" 2>/dev/null | tr -d '\r' >"$work/G2.back"
expect_one_at_anchors "$work/G2.back" 300 1400 2500
# The image's wavelengths are the input's, pixel for pixel (the NaN pixels
# set aside at the blue end are dropped by the reader).
"$bin/kora-import" --output - "$work/G2.fits" 2>/dev/null | cut -d' ' -f1 |
  tail -n "$(wc -l <"$work/G2.back")" >"$work/G2.in.w"
cut -d' ' -f1 "$work/G2.back" | cmp -s - "$work/G2.in.w" || fail "G2.norm.fits has other wavelengths"
[ "$(wc -l <"$work/G2.back")" -gt 2400 ] || fail "G2.norm.fits: $(wc -l <"$work/G2.back") points read back"

# --- The interface ----------------------------------------------------------
expect 0 "$bin/kora-normalise" --version
grep -qx "kora-normalise (kora) [0-9][0-9.]*" "$work/out" || fail "--version: $(cat "$work/out")"
expect 0 "$bin/kora-normalise" --help
grep -q -- "--coefficients FILE" "$work/out" || fail "--help lacks --coefficients"

# INPUT defaults to FOLDER/F.txt, the output to F.norm.txt beside it; an
# existing output stays untouched without --force.
expect 0 "$bin/kora-normalise" --dir "$kora"
[ -s "$kora/F.norm.txt" ] || fail "no F.norm.txt"
echo "keep me" >"$kora/F.norm.txt"
expect 1 "$bin/kora-normalise" --dir "$kora"
[ "$(cat "$kora/F.norm.txt")" = "keep me" ] || fail "an existing output was replaced without --force"
grep -q -- "--force" "$work/err" || fail "the refusal does not name --force: $(cat "$work/err")"
expect 0 "$bin/kora-normalise" --dir "$kora" --force
grep -q "^# kora-normalise" "$kora/F.norm.txt" || fail "--force did not replace the output"

# A compressed FITS input gives NAME.norm.fits beside it, never compressed.
cp "$work/hr1544.norm.fits" "$work/spec.fits"
gzip -n "$work/spec.fits"
expect 0 "$bin/kora-normalise" --dir "$kora" "$work/spec.fits.gz"
[ -f "$work/spec.norm.fits" ] || fail "spec.fits.gz did not give spec.norm.fits"
head -c 9 "$work/spec.norm.fits" | grep -q "^SIMPLE  =" || fail "spec.norm.fits is not plain FITS"

# Usage errors exit 2; failures exit 1 and write nothing.
expect 2 "$bin/kora-normalise" --format csv
expect 2 "$bin/kora-normalise" --no-such-option
expect 2 "$bin/kora-normalise" --output x.txt a.txt b.txt
expect 2 "$bin/kora-normalise" --range 5000
empty=$work/empty
mkdir -p "$empty"
cp "$work/hr1544.txt" "$empty/F.txt"
expect 1 "$bin/kora-normalise" --dir "$empty"
grep -q "CZ.txt: File not found" "$work/err" || fail "missing CZ.txt: $(cat "$work/err")"
printf ' 1.0\r\n 2.0\r\n' >"$empty/CZ.txt"
expect 1 "$bin/kora-normalise" --dir "$empty"
grep -q "line 3 (C) is missing" "$work/err" || fail "short CZ.txt: $(cat "$work/err")"
# A continuum that is negative everywhere sets every point aside: a failure.
printf -- '-1\r\n0\r\n0\r\n0\r\n' >"$empty/CZ.txt"
expect 1 "$bin/kora-normalise" --dir "$empty" --plot "$empty/p.png"
grep -q "every point was set aside" "$work/err" || fail "all set aside: $(cat "$work/err")"
grep -q "267 point(s) from 3300 to 7556 Angstrom set aside" "$work/err" ||
  fail "the warning lacks the count and range: $(cat "$work/err")"
[ ! -e "$empty/F.norm.txt" ] && [ ! -e "$empty/p.png" ] || fail "a failed run wrote a file"
[ "$(ls "$empty")" = "$(printf 'CZ.txt\nF.txt')" ] || fail "a failed run left $(ls "$empty")"
# A picture that cannot be written stops the run before the spectrum is.
printf '1\r\n0\r\n0\r\n0\r\n' >"$empty/CZ.txt"
expect 1 "$bin/kora-normalise" --dir "$empty" --plot "$empty/no/such/folder/p.png"
[ ! -e "$empty/F.norm.txt" ] || fail "the spectrum was written although its picture could not be"

[ "$failures" = 0 ] && echo "all passed"
exit $((failures > 0))
