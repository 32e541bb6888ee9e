#!/usr/bin/python3
# Writes iterative_fit_cases.inc: the iterative rejection fit of a few noisy
# synthetic spectra, worked out independently of our code: scipy's
# make_lsq_spline (QR) on the same knots for spline3, numpy's legvander and
# lstsq for legendre, the continuum's error from the QR factor of the design
# matrix of the points in the final fit, and the rejection loop written
# plainly (Debian 12: python3-numpy 1.24, python3-scipy 1.10). Run once; the
# output is committed so the test needs no Python.
#
# The spectra are built here and in the test by the same formula, and their
# noise by the same generator (splitmix64 through Box-Muller, Python's math
# module being the C library's), so the flux need not be stored.
import math

import numpy as np
from numpy.polynomial import legendre
from scipy.interpolate import BSpline, make_lsq_spline
from scipy.linalg import solve_triangular

MASK = (1 << 64) - 1


class Normal:
    def __init__(self, seed):
        self.state = seed & MASK

    def bits(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def uniform(self):  # in (0, 1]
        return ((self.bits() >> 11) + 1) * 2.0**-53

    def __call__(self):
        u1 = self.uniform()
        u2 = self.uniform()
        return math.sqrt(-2 * math.log(u1)) * math.cos(2 * math.pi * u2)


def spectrum(c):
    noise = Normal(c["seed"])
    n = c["n"]
    flux = []
    for x in range(n):
        v = 1 + c["wave"] * math.sin(x / c["period"]) + c["bend"] * (x / n) ** 2
        absorbed = 0.0
        for centre, depth, width in c["dips"]:
            d = (x - centre) / width
            absorbed += depth * math.exp(-d * d / 2)
        flux.append(c["level"] * v * (1 - absorbed) + c["noise"] * noise())
    for x, height in c["spikes"]:
        flux[x] += height
    for x in c["nans"]:
        flux[x] = math.nan
    return np.array(flux)


def design(c, x):
    n, order = c["n"], c["order"]
    if c["function"] == "Spline3":
        t = np.r_[[0.0] * 3, np.linspace(0, n - 1, order + 1), [n - 1.0] * 3]
        return BSpline.design_matrix(x, t, 3).toarray()
    return legendre.legvander(2 * x / (n - 1) - 1, order - 1)


def solve(c, x, y):
    if c["function"] == "Spline3":
        n, order = c["n"], c["order"]
        t = np.r_[[0.0] * 3, np.linspace(0, n - 1, order + 1), [n - 1.0] * 3]
        return make_lsq_spline(x, y, t, k=3).c
    return np.linalg.lstsq(design(c, x), y, rcond=None)[0]


def fit(c):
    n = c["n"]
    x = np.arange(n, dtype=float)
    y = spectrum(c)
    p = c["order"] + 3 if c["function"] == "Spline3" else c["order"]
    everywhere = design(c, x)
    out = ~np.isfinite(y)
    coef = solve(c, x[~out], y[~out])
    cont = everywhere @ coef
    passes, stop = 0, "Converged"
    for pass_ in range(1, c["niterate"] + 1):
        keep = ~out
        used = keep.sum()
        r = y - cont
        sigma = math.sqrt(np.sum(r[keep] ** 2) / used)
        if used == p or not sigma > 1e-13 * np.max(np.abs(y[keep])):
            break
        bad = np.zeros(n, bool)
        if c["low"] > 0:
            bad |= keep & (r < -c["low"] * sigma)
        if c["high"] > 0:
            bad |= keep & (r > c["high"] * sigma)
        gone = np.zeros(n, bool)
        for i in np.flatnonzero(bad):
            gone[max(0, i - c["grow"]):i + c["grow"] + 1] = True
        gone &= keep
        if not gone.any():
            break
        if used - gone.sum() < max(5, p):
            stop = "PointFloor"
            break
        out |= gone
        coef = solve(c, x[~out], y[~out])
        cont = everywhere @ coef
        passes = pass_
        if pass_ == c["niterate"]:
            stop = "PassLimit"
    keep = ~out
    used = keep.sum()
    r = (y - cont)[keep]
    sigma = math.sqrt(np.sum(r**2) / used)
    s2 = np.sum(r**2) / (used - p)
    R = np.linalg.qr(design(c, x[keep]), mode="r")
    q = np.sum(solve_triangular(R, everywhere.T, trans="T") ** 2, axis=0)
    return cont, np.sqrt(s2 * q), np.flatnonzero(out), passes, int(used), sigma, stop


CASES = [
    dict(name="spline3 dips", function="Spline3", order=8, low=2, high=0, niterate=10, grow=1,
         n=2000, level=100, wave=0.2, period=250, bend=0.3, noise=1.0, seed=1,
         dips=[(300, 0.5, 6), (700, 0.3, 12), (1150, 0.6, 4), (1600, 0.4, 20)], spikes=[], nans=[]),
    dict(name="spline3 spikes, gaps, grow 2", function="Spline3", order=20, low=1.5, high=3,
         niterate=10, grow=2, n=1500, level=3e-15, wave=-0.1, period=400, bend=0.5, noise=3e-17,
         seed=2, dips=[(200, 0.4, 5), (900, 0.5, 8), (1490, 0.3, 6)],
         spikes=[(400, 6e-16), (401, 4e-16), (1200, 9e-16)], nans=[50, 51, 777]),
    dict(name="legendre 32", function="Legendre", order=32, low=2, high=3, niterate=10, grow=1,
         n=5000, level=1, wave=0.3, period=600, bend=-0.2, noise=0.01, seed=3,
         dips=[(400, 0.5, 5), (1300, 0.2, 30), (2500, 0.7, 3), (3300, 0.4, 10), (4800, 0.3, 8)],
         spikes=[(2000, 0.2)], nans=[]),
    dict(name="legendre 5, pass limit", function="Legendre", order=5, low=1, high=0, niterate=2,
         grow=0, n=300, level=50, wave=0.05, period=80, bend=0, noise=0.5, seed=4,
         dips=[(150, 0.5, 10)], spikes=[], nans=[7]),
]


def numbers(a):
    return "{" + ", ".join(repr(float(v)) for v in a) + "}"


def main():
    out = ["// Generated by iterative_fit_reference.py (numpy 1.24, scipy 1.10, Debian 12):"
           " do not edit."]
    for c in CASES:
        cont, err, rejected, passes, used, sigma, stop = fit(c)
        n = c["n"]
        at = sorted(set(range(0, n, max(1, n // 60))) | {n - 1} | set(rejected[:: max(1, len(rejected) // 10)].tolist()))
        dips = ", ".join("{%r, %r, %r}" % tuple(map(float, d)) for d in c["dips"])
        spikes = ", ".join("{%d, %r}" % (x, float(h)) for x, h in c["spikes"])
        out.append(
            '{"%s", {Function::%s, %d, %r, %r, %d, %d},\n'
            ' {%d, %r, %r, %r, %r, %r, %dU, {%s}, {%s}, {%s}},\n'
            ' %d, %dU, %r, Stop::%s, {%s},\n {%s},\n %s,\n %s},'
            % (c["name"], c["function"], c["order"], float(c["low"]), float(c["high"]),
               c["niterate"], c["grow"], n, float(c["level"]), float(c["wave"]),
               float(c["period"]), float(c["bend"]), float(c["noise"]), c["seed"], dips, spikes,
               ", ".join(str(x) for x in c["nans"]), passes, used, sigma, stop,
               ", ".join(str(int(i)) for i in rejected), ", ".join(str(i) for i in at),
               numbers(cont[at]), numbers(err[at])))
        print("%s: passes %d, used %d of %d, sigma %.6g, %s" % (c["name"], passes, used, n, sigma, stop))
    open(__file__.replace("iterative_fit_reference.py", "iterative_fit_cases.inc"), "w").write(
        "\n".join(out) + "\n")


main()
