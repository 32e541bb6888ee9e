#!/usr/bin/python3
"""normalise_many.py --anchors FILE --output-dir DIR [--points N] INPUT...

What `kora-normalise --anchors FILE --output-dir DIR INPUT...` does for 1-D
FITS images with a linear wavelength solution, done the way a plain numpy,
scipy and astropy script does it, in one process: the yardstick that
bench/normalise_many.sh times kora-normalise against.

For each INPUT (a primary HDU holding a 1-D image, wavelength = CRVAL1 +
CDELT1 * (pixel - CRPIX1), pixels counted from 1):
  - each anchor's height is numpy.median of the N points nearest its
    wavelength (N = 7; the nearest point, on a tie the shorter wavelength,
    and (N-1)/2 either side of it, fewer at an end); its error k_N sigma /
    sqrt(N), sigma the DER_SNR noise of the 101 points around it;
  - continuum = scipy's Akima1DInterpolator through (wavelength, height),
    extrapolated beyond the outermost anchors; its error propagated to first
    order from the heights' errors (the spline's derivative by each height by
    central differences);
  - normalised = flux / continuum, its error flux * continuum error /
    continuum^2;
  - DIR/STEM.norm.fits as kora-normalise writes it: the primary HDU the
    normalised flux with the input's wavelength solution, the table
    NORMALISED (WAVELENGTH, FLUX, CONTINUUM, ERROR, CONTINUUM_ERROR) and the
    table ANCHORS (WAVELENGTH, HEIGHT, ERROR, MEASURED).

FILE holds one anchor wavelength (Angstrom) a line, # starting a comment; any
further column on a line is ignored (every height is measured). Five or more
anchors. The imports are timed and printed on standard error, so that the
startup can be told apart from the work.
"""
import argparse
import os
import sys
import time

_t0 = time.perf_counter()
import numpy as np  # noqa: E402
from astropy.io import fits  # noqa: E402
from scipy.interpolate import Akima1DInterpolator  # noqa: E402
_IMPORTS = time.perf_counter() - _t0

# sqrt(N) times the standard deviation of the median of N standard normal
# values, for N = 7 (kora's interchange/continuum/median_factor.inc).
MEDIAN_FACTOR = {7: 1.2137248579}
NOISE_POINTS = 101


def read_anchors(path):
    waves = []
    with open(path) as f:
        for line in f:
            line = line.split('#', 1)[0].split()
            if line:
                waves.append(float(line[0]))
    waves = np.array(sorted(waves))
    if len(waves) < 5:
        sys.exit(f"{path}: {len(waves)} anchors; Akima's spline needs five or more")
    return waves


def der_snr(flux):
    d = np.abs(2 * flux[2:-2] - flux[:-4] - flux[4:])
    return 1.482602 / np.sqrt(6.0) * np.median(d)


def nearest(wave, w):
    at = int(np.searchsorted(wave, w))
    if at == len(wave):
        return at - 1
    if at > 0 and w - wave[at - 1] <= wave[at] - w:
        at -= 1
    return at


def measure(wave, flux, anchors, points):
    half = (points - 1) // 2
    heights = np.empty(len(anchors))
    errors = np.empty(len(anchors))
    for k, a in enumerate(anchors):
        if not (wave[0] <= a <= wave[-1]):
            raise ValueError(f"the anchor at {a} Angstrom is outside {wave[0]} to {wave[-1]}")
        at = nearest(wave, a)
        near = flux[max(at - half, 0):at + half + 1]
        heights[k] = np.median(near)
        around = flux[max(at - NOISE_POINTS // 2, 0):at + NOISE_POINTS // 2 + 1]
        errors[k] = MEDIAN_FACTOR[points] * der_snr(around) / np.sqrt(len(near))
    return heights, errors


def continuum_error(anchors, heights, errors, wave):
    var = np.zeros(len(wave))
    for k in range(len(anchors)):
        step = 1e-7 * max(abs(heights[k]), 1e-300)
        up, down = heights.copy(), heights.copy()
        up[k] += step
        down[k] -= step
        d = (Akima1DInterpolator(anchors, up)(wave, extrapolate=True) -
             Akima1DInterpolator(anchors, down)(wave, extrapolate=True)) / (2 * step)
        var += (d * errors[k]) ** 2
    return np.sqrt(var)


def normalise(path, anchors, outdir, points):
    with fits.open(path) as hdus:
        hdu = hdus[0]
        flux = np.asarray(hdu.data, dtype=np.float64)
        h = hdu.header
        crval, cdelt, crpix = h['CRVAL1'], h['CDELT1'], h.get('CRPIX1', 1.0)
        ctype, cunit = h.get('CTYPE1', 'WAVE'), h.get('CUNIT1', 'Angstrom')
    wave = crval + cdelt * (np.arange(1, len(flux) + 1) - crpix)

    heights, errors = measure(wave, flux, anchors, points)
    cont = Akima1DInterpolator(anchors, heights)(wave, extrapolate=True)
    cont_err = continuum_error(anchors, heights, errors, wave)
    with np.errstate(divide='ignore', invalid='ignore'):
        norm = np.where(cont > 0, flux / cont, np.nan)
        err = np.where(cont > 0, np.abs(flux) * cont_err / cont ** 2, np.nan)

    stem = os.path.basename(path)
    if stem.lower().endswith('.gz'):
        stem = stem[:-3]
    stem = os.path.splitext(stem)[0]
    history = (f"kora-normalise: flux divided by Akima's spline through the {len(anchors)} "
               f"anchors ({len(anchors)} measured) (table ANCHORS); input {os.path.basename(path)}")

    primary = fits.PrimaryHDU(norm)
    for key, value in (('CTYPE1', ctype), ('CRVAL1', crval), ('CDELT1', cdelt),
                       ('CRPIX1', crpix), ('CUNIT1', cunit), ('KORA_CTY', 'ANCHORS')):
        primary.header[key] = value
    primary.header.add_history(history)
    table = fits.BinTableHDU.from_columns([
        fits.Column(name='WAVELENGTH', format='D', unit='Angstrom', array=wave),
        fits.Column(name='FLUX', format='D', array=norm),
        fits.Column(name='CONTINUUM', format='D', array=cont),
        fits.Column(name='ERROR', format='D', array=err),
        fits.Column(name='CONTINUUM_ERROR', format='D', array=cont_err),
    ], name='NORMALISED')
    table.header['KORA_CTY'] = 'ANCHORS'
    table.header.add_history(history)
    anchor_table = fits.BinTableHDU.from_columns([
        fits.Column(name='WAVELENGTH', format='D', unit='Angstrom', array=anchors),
        fits.Column(name='HEIGHT', format='D', array=heights),
        fits.Column(name='ERROR', format='D', array=errors),
        fits.Column(name='MEASURED', format='L', array=np.ones(len(anchors), dtype=bool)),
    ], name='ANCHORS')
    out = os.path.join(outdir, stem + '.norm.fits')
    fits.HDUList([primary, table, anchor_table]).writeto(out, overwrite=True)
    return len(flux), out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[1])
    parser.add_argument('--anchors', required=True)
    parser.add_argument('--output-dir', required=True)
    parser.add_argument('--points', type=int, default=7, choices=sorted(MEDIAN_FACTOR))
    parser.add_argument('--quiet', action='store_true', help='no line for each input')
    parser.add_argument('inputs', nargs='+')
    args = parser.parse_args()
    anchors = read_anchors(args.anchors)
    os.makedirs(args.output_dir, exist_ok=True)
    start = time.perf_counter()
    failed = 0
    for path in args.inputs:
        try:
            n, out = normalise(path, anchors, args.output_dir, args.points)
        except (OSError, KeyError, ValueError) as e:
            print(f"normalise_many.py: {path}: {e}", file=sys.stderr)
            failed += 1
            continue
        if not args.quiet:
            print(f"{path}: {n} points to {out}")
    work = time.perf_counter() - start
    print(f"normalise_many.py: imports {_IMPORTS:.3f} s, {len(args.inputs)} inputs "
          f"{work:.3f} s", file=sys.stderr)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
