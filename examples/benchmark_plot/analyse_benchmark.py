# SPDX-License-Identifier: Apache-2.0
"""Reads the benchmark's file with the ruduravu3 Python package, checks the moments of its
uniform and normal records, counts the normal record's tails against the standard normal
distribution and draws both histograms.

    python analyse_benchmark.py test_scripts/test_dbuff_rand_dpr32.bin benchmark.png
"""

import math
import sys

import numpy as np

import ruduravu3
from ruduravu3.plot import plot_file


def moments(record):
    values = np.asarray(record, dtype=np.float64)
    return values.mean(), values.var()


def main(path, out):
    uniform, normal = ruduravu3.read_ndarrays(path)  # memory-mapped: 200 MB stay on disk
    n = uniform.size
    checks = []
    # (name, observed, expected, standard error of the observed value)
    mean, var = moments(uniform)
    checks += [("uniform mean", mean, 0.5, math.sqrt(1 / 12 / n)),
               ("uniform variance", var, 1 / 12, math.sqrt(1 / 180 / n))]
    mean, var = moments(normal)
    checks += [("normal mean", mean, 0.0, math.sqrt(1 / n)), ("normal variance", var, 1.0, math.sqrt(2 / n))]
    ok = True
    for name, observed, expected, error in checks:
        z = (observed - expected) / error
        ok &= abs(z) < 5
        print(f"{name:17s} {observed:.6f}, expected {expected:.6f} ({z:+.1f} standard errors)")

    values = np.asarray(normal)
    print("normal tails: threshold, count below -t, count above +t, expected on each side")
    for t in (3.0, 4.0, 4.5, 5.0):
        expected = n * 0.5 * math.erfc(t / math.sqrt(2))
        print(f"  {t:3.1f}  {int((values < -t).sum()):6d}  {int((values > t).sum()):6d}  {expected:9.1f}")

    plot_file(path, out)
    print(f"wrote {out}")
    return 0 if ok else 1


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
