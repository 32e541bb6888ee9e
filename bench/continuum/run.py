#!/usr/bin/python3
"""The continuum benchmark: every method on every cell, one table.

    run.py [--kora KORA_NORMALISE] [--work DIR] [--only SETUP,...] [--pictures DIR]

A cell is setup x star type x S/N, with several seeds (generate.py). For each
method the spectra of a cell go to one kora-normalise call (--jobs 1), and the
fitted continuum (the output's CONTINUUM column) is set against the truth:
the RMS of C_fit / C_true - 1 over each spectrum without 2 % of its points at
each end, then the median over the cell's seeds. A method whose arguments hold
{order} is run at every order of ORDERS and reported at the order with the
lowest median RMS, chosen against the truth. Methods that place anchors also
give the pull of the anchor heights against the true continuum.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

import numpy as np
from astropy.io import fits

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# name: (extra kora-normalise arguments, the option it needs, places anchors).
# {anchors} and {anchor_points} are the setup's hand anchors (HAND_ANCHORS);
# {order} makes the row a sweep over ORDERS.
METHODS = {
    "iterative": (["--iterative"], "--iterative", False),
    "iterative best order": (["--iterative", "--order", "{order}"], "--iterative", False),
    "hand anchors": (["--anchors", "{anchors}", "--anchor-points", "{anchor_points}"],
                     "--anchors", True),
    "auto": (["--auto"], "--auto", True),
}
ORDERS = (1, 2, 3, 4, 6, 8, 12, 16, 24, 32)
TRIM = 0.02

# Anchors placed by hand for each setup, the same for every star type: away
# from the Balmer and Paschen lines and their wings, He I, Mg II 4481, Ca II,
# Na D, Mg b, the G band and the Be star's Fe II and O I emission. Their
# heights are measured by kora (the median of anchor_points points).
HAND_ANCHORS = {
    "halpha": ([6405, 6430, 6470, 6500, 6620, 6650, 6695], 7),
    "slit": ([4010, 4200, 4410, 4700, 5100, 5450, 5650, 6050, 6400, 6750, 6990], 7),
    "survey": ([3815, 4010, 4200, 4410, 4700, 5100, 5450, 5650, 6050, 6400, 6750, 7100,
                7500, 8000, 8300, 8800, 9100, 9190], 7),
    "echelle": ([3905, 4010, 4200, 4410, 4700, 5100, 5450, 5650, 6050, 6400, 6750, 6895],
                51),
}

# Cells drawn for the documentation: (setup, star, S/N, seed, method); a
# method of None is the first usable one that is not a sweep.
PICTURES = [("slit", "solar", 100, 0, None), ("halpha", "be", 100, 0, None),
            ("survey", "hot", 50, 0, None),
            ("halpha", "hot", 300, 0, "auto"), ("echelle", "hot", 100, 0, "auto"),
            ("halpha", "solar", 25, 0, "auto"), ("survey", "be", 300, 0, "auto")]


def rms_trimmed(fit, truth, trim=TRIM):
    """RMS of fit / truth - 1 without trim of the points at each end (points
    where the fit is not finite are left out)."""
    n = len(truth)
    k = int(np.floor(trim * n))
    r = fit[k:n - k] / truth[k:n - k] - 1.0
    r = r[np.isfinite(r)]
    return float(np.sqrt(np.mean(r * r))) if len(r) else float("nan")


def anchor_pulls(norm_path, wave, truth):
    """(HEIGHT - C_true(lambda)) / ERROR for each anchor of a .norm.fits
    ANCHORS table that has a positive error; C_true interpolated linearly."""
    with fits.open(norm_path) as h:
        if "ANCHORS" not in h:
            return np.array([])
        a = h["ANCHORS"].data
        w, height, error = (np.asarray(a[c], float) for c in ("WAVELENGTH", "HEIGHT", "ERROR"))
    good = np.isfinite(error) & (error > 0)
    return (height[good] - np.interp(w[good], wave, truth)) / error[good]


def read_truth(path):
    with fits.open(path) as h:
        d = h[1].data
        return np.asarray(d["WAVELENGTH"], float), np.asarray(d["CONTINUUM_TRUE"], float)


def read_fit(path):
    with fits.open(path) as h:
        return np.asarray(h["NORMALISED"].data["CONTINUUM"], float)


def ensure_spectra(work):
    """Generates the spectra into work/spectra unless the same generator
    made them already."""
    spectra = os.path.join(work, "spectra")
    stamp = os.path.join(spectra, "GENERATOR")
    if os.path.exists(stamp) and open(stamp).read().strip() == generate.version():
        return spectra, None
    shutil.rmtree(spectra, ignore_errors=True)
    start = time.perf_counter()
    generate.main([spectra])
    with open(stamp, "w") as f:
        f.write(generate.version() + "\n")
    return spectra, time.perf_counter() - start


def expand(args, setup, anchor_dir, order=None):
    anchors, points = HAND_ANCHORS[setup]
    values = {"anchors": os.path.join(anchor_dir, setup + ".txt"),
              "anchor_points": str(points), "order": str(order)}
    return [a.format(**values) for a in args]


FAILURES = []  # what kora-normalise said when it failed


def run_kora(kora, args, inputs, out_dir, cwd=None):
    """Wall time of one call. A failure is kept in FAILURES, not raised: the
    spectra it wrote are measured, the others count as failed."""
    os.makedirs(out_dir, exist_ok=True)
    start = time.perf_counter()
    p = subprocess.run([kora, *args, "--jobs", "1", "--force", "--output-dir", out_dir, *inputs],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, cwd=cwd)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        FAILURES.append(f"kora-normalise {' '.join(args)} (exit {p.returncode}): "
                        + p.stderr.strip().replace("\n", "; "))
    return wall


def norm_name(out_dir, spectrum):
    return os.path.join(out_dir, os.path.basename(spectrum)[:-len(".fits")] + ".norm.fits")


def measure(kora, args, inputs, truths, out_dir, anchors):
    """Median RMS over the inputs, time per spectrum, pulls (if anchors)."""
    wall = run_kora(kora, args, inputs, out_dir)
    rms, pulls = [], []
    for spectrum in inputs:
        out = norm_name(out_dir, spectrum)
        if not os.path.exists(out):
            rms.append(float("inf"))
            continue
        wave, truth = truths[spectrum]
        rms.append(rms_trimmed(read_fit(out), truth))
        if anchors:
            pulls.append(anchor_pulls(out, wave, truth))
        os.remove(out)
    pull = np.concatenate(pulls) if pulls else np.array([])
    # A spectrum that failed counts as the worst: the median holds while most fit.
    return float(np.median(rms)), wall / len(inputs), pull


def fmt_rms(x):
    return f"{100 * x:.3f}" if np.isfinite(x) else ("failed" if x == float("inf") else "nan")


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--kora", default=os.path.join(ROOT, "build", "bin", "kora-normalise"))
    p.add_argument("--work", default=os.path.join(ROOT, "build", "continuum-bench"))
    p.add_argument("--only", help="setups, comma-separated")
    p.add_argument("--pictures", metavar="DIR",
                   help="only draw kora's pictures of a few cells into DIR")
    args = p.parse_args(argv)
    kora = os.path.abspath(args.kora)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    spectra, generated = ensure_spectra(work)
    anchor_dir = os.path.join(work, "anchors")
    os.makedirs(anchor_dir, exist_ok=True)
    for setup, (waves, _) in HAND_ANCHORS.items():
        with open(os.path.join(anchor_dir, setup + ".txt"), "w") as f:
            f.write("# placed by hand, heights measured\n")
            f.writelines(f"{w}\n" for w in waves)
    text = subprocess.run([kora, "--help"], capture_output=True, text=True).stdout
    usable = [m for m, (_, needs, _) in METHODS.items() if needs in text]
    missing = [m for m in METHODS if m not in usable]

    if args.pictures:
        return pictures(kora, usable, spectra, anchor_dir, os.path.abspath(args.pictures))

    only = args.only.split(",") if args.only else None
    out_dir = os.path.join(work, "out")
    shutil.rmtree(out_dir, ignore_errors=True)
    rows = []
    start = time.perf_counter()
    for setup, star, sn in generate.cells(only):
        inputs = [os.path.join(spectra, generate.name(setup, star, sn, s))
                  for s in range(generate.SEEDS[setup])]
        truths = {f: read_truth(f) for f in inputs}
        row = dict(cell=(setup, star, sn), n=len(inputs))
        for m in usable:
            extra, _, anchors = METHODS[m]
            if any("{order}" in a for a in extra):
                best = None
                for order in ORDERS:
                    r = measure(kora, expand(extra, setup, anchor_dir, order), inputs, truths,
                                out_dir, anchors)
                    if best is None or r[0] < best[1][0]:
                        best = (order, r)
                row[m] = dict(rms=best[1][0], time=best[1][1], pull=best[1][2], order=best[0])
            else:
                r = measure(kora, expand(extra, setup, anchor_dir), inputs, truths, out_dir,
                            anchors)
                row[m] = dict(rms=r[0], time=r[1], pull=r[2])
        rows.append(row)
        print_row(row, usable, rows_so_far=len(rows), file=sys.stderr)
    total = time.perf_counter() - start
    print_table(rows, usable, missing, kora, generated, total)
    return 0


def header(usable):
    cols = ["setup", "star", "S/N", "seeds"]
    for m in usable:
        extra, _, anchors = METHODS[m]
        sweep = any("{order}" in a for a in extra)
        cols.append(f"{m}: RMS %" + (" (order)" if sweep else ""))
        cols.append("ms/spectrum")
        if anchors:
            cols.append("pull mean, SD")
    return cols


def cells_of(row, usable):
    setup, star, sn = row["cell"]
    out = [setup, star, str(sn), str(row["n"])]
    for m in usable:
        r = row[m]
        rms = fmt_rms(r["rms"])
        if "order" in r:
            rms += f" ({r['order']})"
        out += [rms, f"{1000 * r['time']:.0f}"]
        if METHODS[m][2]:
            pull = r["pull"]
            out.append(f"{pull.mean():+.2f}, {pull.std(ddof=1):.2f}" if len(pull) > 1 else "-")
    return out


def print_row(row, usable, rows_so_far, file):
    print(f"[{rows_so_far}] " + " | ".join(cells_of(row, usable)), file=file, flush=True)


def print_table(rows, usable, missing, kora, generated, total):
    cols = header(usable)
    body = [cells_of(r, usable) for r in rows]
    widths = [max(len(c), *(len(b[i]) for b in body)) for i, c in enumerate(cols)]
    line = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(cols))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for b in body:
        print(line(b))
    print()
    print(f"RMS of C_fit/C_true - 1 without {100 * TRIM:.0f} % of the points at each end, "
          "median over seeds; ms/spectrum = wall time of one kora-normalise call "
          "(--jobs 1) / spectra.")
    if any("{order}" in a for m in usable for a in METHODS[m][0]):
        print("Best order: out of " + ", ".join(map(str, ORDERS))
              + ", the lowest median RMS, chosen against the true continuum.")
    for f in FAILURES:
        print("Failed: " + f)
    if missing:
        print("Not in this kora-normalise (rows come once it has them): " + ", ".join(missing))
    print(f"kora-normalise: {kora}; benchmark {total:.0f} s"
          + (f", spectra generated in {generated:.0f} s" if generated else ""))


def pictures(kora, usable, spectra, anchor_dir, out):
    """kora's own picture (--plot) of a few cells, each by its method (by
    default the first usable one that is not a sweep)."""
    first = next(m for m in usable if not any("{order}" in a for a in METHODS[m][0]))
    os.makedirs(out, exist_ok=True)
    tmp = os.path.join(os.path.dirname(spectra), "pictures")
    for setup, star, sn, seed, chosen in PICTURES:
        if chosen is not None and chosen not in usable:
            continue
        method = chosen or first
        spectrum = os.path.join(spectra, generate.name(setup, star, sn, seed))
        png = os.path.join(out, f"{setup}_{star}_sn{sn}" + (f"_{chosen}" if chosen else "") + ".png")
        args = expand(METHODS[method][0], setup, anchor_dir) + ["--plot", png]
        # Run beside the spectrum, so that the picture's title is its name alone.
        run_kora(kora, args, [os.path.basename(spectrum)], tmp, cwd=spectra)
        if FAILURES:
            print(FAILURES.pop(), file=sys.stderr)
            continue
        os.remove(norm_name(tmp, spectrum))
        print(f"{png}: {method}, {os.path.getsize(png) // 1024} KB")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
