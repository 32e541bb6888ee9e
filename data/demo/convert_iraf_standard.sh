#!/usr/bin/env bash
# Converts an IRAF spectrophotometric standard-star table (lines "wavelength
# AB-magnitude bandpass", wavelengths in Angstrom, '#' comments) into a kora
# spectrum file: "wavelength flux" lines ended by CR LF, flux F_lambda in units
# of 1e-11 erg s^-1 cm^-2 A^-1:
#   F_nu = 10^(-0.4 (m + 48.60)) erg s^-1 cm^-2 Hz^-1,  F_lambda = F_nu c / lambda^2,
#   c = 2.99792458e18 A/s.
# Usage: convert_iraf_standard.sh TABLE > F.txt
set -euo pipefail
awk '
  /^[[:space:]]*#/ || NF < 2 { next }
  {
    fnu = 10 ^ (-0.4 * ($2 + 48.60))
    flam = fnu * 2.99792458e18 / ($1 * $1)
    printf "%s %.5f\r\n", $1, flam / 1e-11
  }' "$1"
