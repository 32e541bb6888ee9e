#!/usr/bin/python3
"""Synthetic spectra with a known continuum, for the continuum benchmark.

    generate.py OUT_DIR [--only SETUP[,SETUP...]]

Each spectrum is C(lambda) * S(lambda) + noise, where
  C = a Planck curve at the star type's temperature times an instrument
      response (a broad smooth throughput times a slow low-amplitude ripple
      whose phase changes with the seed), scaled to 1 at the setup's middle;
  S = the star's lines: absorption as a product of (1 - depth profile), an
      emission component added to it (Be star), every line broadened to the
      setup's resolution (a Gaussian of FWHM lambda/R);
  noise is Gaussian with sigma = C / SN at every point (S/N per pixel
      measured on the continuum, the same in lines as outside them).

A star type's line list is fixed (its own seed), so the same star is seen
through every setup; a seed changes only the ripple's phase and the noise.
Every file is a FITS binary table with WAVELENGTH (Angstrom, double), FLUX,
ERROR and CONTINUUM_TRUE (single precision). Everything is deterministic:
the same generator gives the same bytes.
"""

import argparse
import functools
import hashlib
import os
import sys
import time

import numpy as np
from astropy.io import fits
from scipy.special import voigt_profile

C_KMS = 299792.458

# name: (lo, hi, R, grid, sampling). A linear grid's step is the middle
# wavelength / (R * px per resolution element); a log grid's step in
# ln(lambda) is 1 / (R * px). The echelle setup is a merged, resampled
# product at a fixed 0.01 Angstrom step (300 001 points, ~10.8 px per
# resolution element at 5400 Angstrom): 300 000 points at 2.5 px per element
# would need lambda_hi / lambda_lo = 11.
SETUPS = {
    "halpha": dict(lo=6400.0, hi=6700.0, R=10000.0, grid="linear", px=2.5,
                   throughput=(6500.0, 1500.0), ripple=(0.015, 200.0)),
    "slit": dict(lo=4000.0, hi=7000.0, R=1000.0, grid="linear", px=2.5,
                 throughput=(5600.0, 2600.0), ripple=(0.02, 1800.0)),
    "survey": dict(lo=3800.0, hi=9200.0, R=2000.0, grid="log", px=2.5,
                   throughput=(6200.0, 3200.0), ripple=(0.02, 3000.0)),
    "echelle": dict(lo=3900.0, hi=6900.0, R=50000.0, grid="step", step=0.01,
                    throughput=(5300.0, 2800.0), ripple=(0.02, 1800.0)),
}
STARS = ("hot", "solar", "be")
SNS = (25, 50, 100, 300)
SEEDS = {"halpha": 3, "slit": 3, "survey": 3, "echelle": 2}
TEMPERATURE = {"hot": 12000.0, "solar": 5800.0, "be": 18000.0}
LIST_RANGE = (3650.0, 9350.0)  # every setup lies inside

BALMER = [6562.80, 4861.33, 4340.46, 4101.74, 3970.07, 3889.05, 3835.38, 3797.90,
          3770.63, 3750.15]
PASCHEN = [9014.91, 8862.78, 8750.47, 8665.02, 8598.39, 8545.38, 8502.48, 8467.25]
HE_I = [4026.19, 4387.93, 4471.48, 4921.93, 5015.68, 5875.62, 6678.15]
FE_II_EMISSION = [4233.17, 4549.47, 4583.83, 4629.34, 5018.44, 5169.03, 5197.58,
                  5234.62, 5276.00, 5316.62, 5362.87, 6147.74, 6247.56, 6317.99,
                  6456.38, 6516.08]


def version():
    """The generator's identity: a digest of this file."""
    with open(os.path.abspath(__file__), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def grid(setup):
    s = SETUPS[setup]
    if s["grid"] == "log":
        step = 1.0 / (s["R"] * s["px"])
        n = int(np.floor(np.log(s["hi"] / s["lo"]) / step)) + 1
        return s["lo"] * np.exp(step * np.arange(n))
    step = s.get("step") or 0.5 * (s["lo"] + s["hi"]) / (s["R"] * s["px"])
    n = int(np.floor((s["hi"] - s["lo"]) / step + 1e-9)) + 1
    return s["lo"] + step * np.arange(n)


def planck(wave, temperature):
    """B_lambda(T) up to a constant (wavelength in Angstrom)."""
    x = 1.438777e8 / (wave * temperature)  # hc / (lambda k T), lambda in Angstrom
    return wave ** -5.0 / np.expm1(x)


def continuum(setup, star, wave, rng):
    s = SETUPS[setup]
    centre, width = s["throughput"]
    amplitude, period = s["ripple"]
    phase = rng.uniform(0.0, 2.0 * np.pi)
    c = planck(wave, TEMPERATURE[star])
    c *= np.exp(-0.5 * ((wave - centre) / width) ** 2)
    c *= 1.0 + amplitude * np.sin(2.0 * np.pi * (wave - s["lo"]) / period + phase)
    middle = 0.5 * (s["lo"] + s["hi"])
    return c / np.interp(middle, wave, c)


# A line list: centre (A), intrinsic central depth (absorption) or peak
# (emission), intrinsic Gaussian sigma (km/s), Lorentzian half width (A).
def lines(centres, depth, sigma_kms, gamma):
    n = len(centres)
    return dict(centre=np.asarray(centres, float),
                depth=np.broadcast_to(np.asarray(depth, float), (n,)).copy(),
                sigma=np.broadcast_to(np.asarray(sigma_kms, float), (n,)).copy(),
                gamma=np.broadcast_to(np.asarray(gamma, float), (n,)).copy())


def forest(rng, count, alpha, depth_range, slope, sigma_kms, span=LIST_RANGE):
    """count lines over span with density ~ lambda^-alpha and central
    depths from p(d) ~ d^-slope on depth_range."""
    lo, hi = span
    # Inverse transform for the density lambda^-alpha.
    u = rng.uniform(size=count)
    if alpha == 0.0:
        centres = lo + u * (hi - lo)
    else:
        a = 1.0 - alpha
        centres = (lo ** a + u * (hi ** a - lo ** a)) ** (1.0 / a)
    d0, d1 = depth_range
    b = 1.0 - slope
    v = rng.uniform(size=count)
    depths = (d0 ** b + v * (d1 ** b - d0 ** b)) ** (1.0 / b)
    sigmas = sigma_kms * rng.uniform(0.8, 1.25, size=count)
    return lines(np.sort(centres), depths, sigmas, 0.0)


def join(*lists):
    return {k: np.concatenate([l[k] for l in lists]) for k in lists[0]}


@functools.lru_cache(maxsize=None)
def star_lines(star):
    """The absorption and emission lists of a star type (fixed per type)."""
    rng = np.random.default_rng({"hot": 11, "solar": 12, "be": 13}[star])
    if star == "hot":
        balmer = lines(BALMER, [0.62, 0.64, 0.64, 0.63, 0.6, 0.58, 0.55, 0.52, 0.48, 0.44],
                       25.0, [6.0, 7.0, 7.0, 7.0, 6.0, 5.0, 4.0, 3.5, 3.0, 2.5])
        paschen = lines(PASCHEN, 0.35, 25.0, [3.0, 2.6, 2.3, 2.0, 1.8, 1.6, 1.4, 1.2])
        metals = lines([4481.2, 3933.66, 4233.17, 5169.03, 6347.1, 6371.4, 4128.07, 4130.88],
                       [0.35, 0.15, 0.1, 0.12, 0.12, 0.09, 0.08, 0.08], 45.0, 0.0)
        helium = lines(HE_I, 0.1, 45.0, 0.3)
        weak = forest(rng, 80, 3.0, (0.02, 0.15), 1.5, 45.0)
        return join(balmer, paschen, metals, helium, weak), None
    if star == "solar":
        balmer = lines(BALMER, [0.82, 0.78, 0.75, 0.72, 0.7, 0.6, 0.55, 0.5, 0.45, 0.4],
                       5.0, [1.0, 0.8, 0.7, 0.6, 0.5, 0.4, 0.35, 0.3, 0.25, 0.2])
        strong = lines(
            [3933.66, 3968.47, 5889.95, 5895.92, 5167.32, 5172.68, 5183.60, 4226.73,
             5269.54, 5328.04, 4383.55, 4045.81, 8498.02, 8542.09, 8662.14, 6122.22,
             6162.17, 6102.72, 5270.36, 4307.90],
            [0.95, 0.93, 0.92, 0.9, 0.8, 0.85, 0.87, 0.9, 0.8, 0.75, 0.8, 0.8, 0.7,
             0.85, 0.82, 0.7, 0.72, 0.6, 0.7, 0.7],
            3.5,
            [9.0, 8.0, 0.15, 0.12, 0.3, 0.4, 0.45, 0.35, 0.1, 0.1, 0.12, 0.12, 0.6,
             1.2, 1.0, 0.15, 0.15, 0.1, 0.1, 0.1])
        weak = forest(rng, 25000, 5.0, (0.005, 0.9), 1.2, 3.0)
        # The G band: CH lines packed into 30 Angstrom.
        gband = forest(rng, 100, 0.0, (0.05, 0.6), 1.2, 3.0, span=(4290.0, 4320.0))
        return join(balmer, strong, weak, gband), None
    # Be star: a fast-rotating B star with a circumstellar disc.
    balmer = lines(BALMER, [0.5, 0.52, 0.52, 0.5, 0.48, 0.45, 0.42, 0.4, 0.36, 0.32],
                   110.0, [4.5, 5.0, 5.0, 5.0, 4.5, 4.0, 3.5, 3.0, 2.5, 2.0])
    paschen = lines(PASCHEN, 0.25, 110.0, [2.0, 1.8, 1.6, 1.4, 1.2, 1.1, 1.0, 0.9])
    helium = lines(HE_I, [0.1, 0.08, 0.12, 0.1, 0.06, 0.12, 0.1], 120.0, 0.5)
    metals = lines([4481.2, 4128.07, 4130.88, 4552.62, 4567.82], [0.08, 0.05, 0.05, 0.05, 0.04],
                   120.0, 0.0)
    weak = forest(rng, 40, 3.0, (0.02, 0.08), 1.5, 120.0)
    absorption = join(balmer, paschen, helium, metals, weak)
    # Emission: double peaks at +-v (the disc), one Gaussian each.
    v = 130.0
    peaks = [2.0, 0.5, 0.22, 0.1, 0.05, 0.03, 0.02, 0.0, 0.0, 0.0]
    centres, heights, sigmas = [], [], []
    for w, p in list(zip(BALMER, peaks)) + [(w, 0.12) for w in PASCHEN] + \
            [(w, 0.07) for w in FE_II_EMISSION] + [(7771.94, 0.1), (8446.36, 0.25)]:
        if p <= 0:
            continue
        for sign in (-1.0, 1.0):
            centres.append(w * (1.0 + sign * v / C_KMS))
            heights.append(p)
            sigmas.append(65.0)
    return absorption, lines(centres, heights, sigmas, 0.0)


def profile_sum(wave, setup, ls, logarithm):
    """Sum over the lines of log(1 - D) (logarithm) or of the emission E,
    each line's profile broadened to the setup's resolution and added only
    over the points near its centre."""
    R = SETUPS[setup]["R"]
    out = np.zeros_like(wave)
    if ls is None:
        return out
    inside = (ls["centre"] > wave[0] - 200.0) & (ls["centre"] < wave[-1] + 200.0)
    centre, depth, sig_v, gamma = (ls[k][inside] for k in ("centre", "depth", "sigma", "gamma"))
    sigma_i = centre * sig_v / C_KMS
    sigma_inst = centre / R / (2.0 * np.sqrt(2.0 * np.log(2.0)))
    sigma_t = np.hypot(sigma_i, sigma_inst)
    gaussian = gamma <= 0.0
    # Gaussian lines: equivalent width is kept, so the depth falls by
    # sigma_i / sigma_t; added over +-6 sigma_t, all lines at once.
    if gaussian.any():
        c, d, st = centre[gaussian], depth[gaussian] * (sigma_i / sigma_t)[gaussian], \
            sigma_t[gaussian]
        first = np.searchsorted(wave, c - 6.0 * st)
        last = np.searchsorted(wave, c + 6.0 * st)
        counts = last - first
        keep = counts > 0
        c, d, st, first, counts = c[keep], d[keep], st[keep], first[keep], counts[keep]
        line = np.repeat(np.arange(len(c)), counts)
        starts = np.repeat(first, counts)
        offsets = np.arange(counts.sum()) - np.repeat(np.cumsum(counts) - counts, counts)
        index = starts + offsets
        x = (wave[index] - c[line]) / st[line]
        value = d[line] * np.exp(-0.5 * x * x)
        if logarithm:
            value = np.log1p(-value)
        out += np.bincount(index, weights=value, minlength=len(wave))
    # Voigt lines (few): the Gaussian part broadened, the area kept.
    for k in np.flatnonzero(~gaussian):
        half = max(300.0 * gamma[k], 8.0 * sigma_t[k])
        a, b = np.searchsorted(wave, [centre[k] - half, centre[k] + half])
        if b <= a:
            continue
        x = wave[a:b] - centre[k]
        peak_i = voigt_profile(0.0, sigma_i[k], gamma[k])
        value = depth[k] * voigt_profile(x, sigma_t[k], gamma[k]) / peak_i
        out[a:b] += np.log1p(-value) if logarithm else value
    return out


def spectrum(setup, star, sn, seed):
    """Wavelength, flux, error and true continuum of one spectrum."""
    wave = grid(setup)
    key = (list(SETUPS).index(setup), STARS.index(star), sn, seed)
    rng = np.random.default_rng(key)
    c = continuum(setup, star, wave, rng)
    absorption, emission = star_lines(star)
    shape = np.exp(profile_sum(wave, setup, absorption, True))
    shape += profile_sum(wave, setup, emission, False)
    error = c / sn
    flux = c * shape + error * rng.standard_normal(len(wave))
    return wave, flux, error, c


def write(path, setup, star, sn, seed, data):
    wave, flux, error, c = data
    columns = [fits.Column(name="WAVELENGTH", format="D", unit="Angstrom", array=wave),
               fits.Column(name="FLUX", format="E", array=flux.astype(np.float32)),
               fits.Column(name="ERROR", format="E", array=error.astype(np.float32)),
               fits.Column(name="CONTINUUM_TRUE", format="E", array=c.astype(np.float32))]
    table = fits.BinTableHDU.from_columns(columns, name="SPECTRUM")
    h = table.header
    h["SETUP"], h["STAR"], h["SN"], h["SEED"] = setup, star, sn, seed
    h["RESOLVE"] = (SETUPS[setup]["R"], "resolving power lambda / FWHM")
    h["TEFF"] = (TEMPERATURE[star], "temperature of the continuum's Planck curve")
    h["GENVER"] = (version(), "generator version")
    fits.HDUList([fits.PrimaryHDU(), table]).writeto(path, overwrite=True)


def name(setup, star, sn, seed):
    return f"{setup}_{star}_sn{sn}_s{seed}.fits"


def cells(only=None):
    for setup in SETUPS:
        if only and setup not in only:
            continue
        for star in STARS:
            for sn in SNS:
                yield setup, star, sn


def main(argv):
    p = argparse.ArgumentParser(description="Synthetic spectra with a known continuum.")
    p.add_argument("out")
    p.add_argument("--only", help="setups, comma-separated")
    args = p.parse_args(argv)
    only = args.only.split(",") if args.only else None
    os.makedirs(args.out, exist_ok=True)
    start = time.perf_counter()
    count = 0
    for setup, star, sn in cells(only):
        for seed in range(SEEDS[setup]):
            write(os.path.join(args.out, name(setup, star, sn, seed)), setup, star, sn, seed,
                  spectrum(setup, star, sn, seed))
            count += 1
    print(f"generated {count} spectra in {time.perf_counter() - start:.1f} s into {args.out}")


if __name__ == "__main__":
    main(sys.argv[1:])
