# SPDX-License-Identifier: Apache-2.0
"""ruduravu3-plot: one histogram per record of an array file, and each record's statistics.

Counts are drawn on a log scale so that the tails show. A record can be drawn against a
reference density (the expected count of each bin for that many draws): 'uniform' on
[0, 1], drawn on a linear scale around the expected count with its +-3 sigma band so that
any departure from flat shows, or the standard 'normal'. The benchmark's file, two records of one shape whose
first lies in [0, 1], gets the uniform reference for its first record and the normal one
for its second unless --reference says otherwise.
"""

import argparse
import math
import sys
from dataclasses import dataclass

import numpy as np

from .ndarray_file import ELEMENT_TYPES, read_ndarrays

# Records are scanned in slices of this many elements, so that memory stays bounded
# and a memory-mapped file is read from disk once per pass.
CHUNK_ELEMENTS = 1 << 22
# Files whose elements take at least this many bytes get a progress line.
PROGRESS_BYTES = 32 << 20
FIGURE_WIDTH_INCHES = 8.0
RECORD_HEIGHT_INCHES = 3.2
DPI = 100
REFERENCES = ("none", "uniform", "normal")


@dataclass
class RecordStats:
    """Statistics of a record's finite values; `non_finite` counts the NaNs and infinities."""

    count: int
    non_finite: int
    min: float = math.nan
    max: float = math.nan
    mean: float = math.nan
    std: float = math.nan


class Progress:
    """A status line on `stream` as the work (bytes to scan) is done: rewritten in place
    on a terminal, a line every quarter elsewhere (a log keeps them all)."""

    def __init__(self, label, total_bytes, stream, enabled):
        self.label, self.total, self.stream, self.enabled = label, max(total_bytes, 1), stream, enabled
        terminal = enabled and stream.isatty()
        self.step, self.start, self.end = (1, "\r", "") if terminal else (25, "", "\n")
        self.done = 0
        self.shown = -1

    def advance(self, nbytes):
        self.done += nbytes
        percent = min(100, self.done * 100 // self.total) // self.step * self.step
        if self.enabled and percent != self.shown:
            self.shown = percent
            self.stream.write(f"{self.start}reading {self.label}: {percent:3d}%{self.end}")
            self.stream.flush()

    def close(self):
        if self.enabled and self.shown >= 0 and self.start:
            self.stream.write("\n")
            self.stream.flush()


def _finite_chunks(record, progress):
    flat = record.reshape(-1)
    for start in range(0, flat.size, CHUNK_ELEMENTS):
        chunk = flat[start:start + CHUNK_ELEMENTS]
        progress.advance(chunk.nbytes)
        yield chunk[np.isfinite(chunk)], chunk.size


def record_stats(record, progress):
    """Count, extremes, mean and standard deviation of the finite values, in one pass
    (chunk means and squared deviations merged pairwise, in double precision)."""
    finite = 0
    low, high, mean, squares = math.inf, -math.inf, 0.0, 0.0
    for values, scanned in _finite_chunks(record, progress):
        if values.size == 0:
            continue
        values = values.astype(np.float64)
        n = values.size
        chunk_mean = float(values.mean())
        chunk_squares = float(np.square(values - chunk_mean).sum())
        total = finite + n
        delta = chunk_mean - mean
        mean += delta * n / total
        squares += chunk_squares + delta * delta * finite * n / total
        finite = total
        low, high = min(low, float(values.min())), max(high, float(values.max()))
    stats = RecordStats(count=record.size, non_finite=record.size - finite)
    if finite:
        stats.min, stats.max, stats.mean, stats.std = low, high, mean, math.sqrt(squares / finite)
    return stats


def record_histogram(record, edges, progress):
    """Counts of the finite values in the bins of the evenly spaced `edges`."""
    counts = np.zeros(edges.size - 1, np.int64)
    for values, _ in _finite_chunks(record, progress):
        counts += np.histogram(values, bins=edges.size - 1, range=(edges[0], edges[-1]))[0]
    return counts


def _normal_mass(a, b):
    # P(a < X < b) for a standard normal X, from the tail on the bin's side so that
    # far-tail bins keep their precision.
    if a >= 0:
        return 0.5 * (math.erfc(a / math.sqrt(2)) - math.erfc(b / math.sqrt(2)))
    if b <= 0:
        return 0.5 * (math.erfc(-b / math.sqrt(2)) - math.erfc(-a / math.sqrt(2)))
    return 0.5 * (math.erf(b / math.sqrt(2)) - math.erf(a / math.sqrt(2)))


def reference_counts(reference, edges, draws):
    """Expected count of each bin for `draws` values of the reference density."""
    lower, upper = edges[:-1], edges[1:]
    if reference == "uniform":
        return draws * np.clip(np.minimum(upper, 1.0) - np.maximum(lower, 0.0), 0.0, None)
    if reference == "normal":
        return draws * np.array([_normal_mass(a, b) for a, b in zip(lower, upper)])
    raise ValueError(f"unknown reference density {reference!r}")


def choose_references(records, stats, requested):
    """One reference name per record: from `requested` ('auto' or a comma list), where
    'auto' recognises the benchmark's file by its two records of one shape, the first
    within [0, 1]."""
    if requested != "auto":
        names = requested.split(",")
        unknown = [n for n in names if n not in REFERENCES]
        if unknown:
            raise ValueError(f"unknown reference {unknown[0]!r}: choose from {', '.join(REFERENCES)}")
        return (names + ["none"] * len(records))[:len(records)]
    benchmark = (len(records) == 2 and records[0].shape == records[1].shape and records[0].size > 0
                 and stats[0].non_finite == 0 and 0.0 <= stats[0].min and stats[0].max <= 1.0)
    return ["uniform", "normal"] if benchmark else ["none"] * len(records)


def binomial_band(expected, draws, width=3.0):
    """The counts `width` standard deviations either side of each bin's expected count,
    for `draws` independent values (a binomial count per bin)."""
    p = np.clip(expected / max(draws, 1), 0.0, 1.0)
    sigma = np.sqrt(expected * (1.0 - p))
    return expected - width * sigma, expected + width * sigma


# The top of each panel kept free of data, for the legend.
LEGEND_HEADROOM = 0.22


def draw_record(ax, counts, edges, draws, reference):
    """One record's histogram on `ax`, against its reference density unless that is
    'none'. The legend takes one row in a band at the top that the data leave free."""
    # Around a flat expectation the counts read best as a line; elsewhere filled from zero.
    if reference == "uniform":
        ax.stairs(counts, edges, baseline=None, label=f"{draws} values")
    else:
        ax.stairs(counts, edges, fill=True, alpha=0.5, label=f"{draws} values")
    highest = float(counts.max())
    if reference != "none":
        expected = reference_counts(reference, edges, draws)
        if reference == "uniform":
            low, high = binomial_band(expected, draws)
            ax.fill_between(edges, np.append(low, low[-1]), np.append(high, high[-1]), step="post",
                            color="C3", alpha=0.15, linewidth=0, label="expected \u00b13\u03c3")
            highest = max(highest, float(high.max()))
        label = "flat density on [0, 1]" if reference == "uniform" else "standard normal density"
        ax.stairs(expected, edges, baseline=None, color="C3", linewidth=1.2, label=f"expected: {label}")
        highest = max(highest, float(expected.max()))
    if reference == "uniform":
        # Linear, around the expected count: the deviations from flat are what matter.
        lowest = min(float(counts.min()), float(low.min()))
        margin = 0.1 * max(highest - lowest, 1.0)
        bottom = max(0.0, lowest - margin)
        ax.set_ylim(bottom, bottom + (highest + margin - bottom) / (1.0 - LEGEND_HEADROOM))
    else:
        # Log, from below a single count, so that every populated bin of the tails shows.
        ax.set_yscale("log")
        bottom, highest = 0.5, max(2.0, highest * 2.0)
        ax.set_ylim(bottom, bottom * (highest / bottom) ** (1.0 / (1.0 - LEGEND_HEADROOM)))
    ax.set_xlabel("value")
    ax.set_ylabel("count per bin")
    ax.legend(loc="upper center", ncols=3, fontsize="small")


def describe(index, record, stats):
    line = f"record {index}: shape {record.shape}"
    if stats.non_finite == stats.count:
        return line + (", empty" if stats.count == 0 else ", no finite value")
    line += (f", min {stats.min:.7g}, max {stats.max:.7g}, mean {stats.mean:.7g}, "
             f"std {stats.std:.7g}")
    if stats.non_finite:
        line += f" ({stats.non_finite} non-finite values left out)"
    return line


def plot_file(path, out, bins=200, reference="auto", progress=None, stream=sys.stdout):
    """Draws the histograms of the array file at `path` into the PNG `out`, prints each
    record's line to `stream` and returns the records' statistics."""
    from matplotlib.figure import Figure

    records = read_ndarrays(path, ELEMENT_TYPES[0])
    total = sum(r.nbytes for r in records)
    if progress is None:
        progress = total >= PROGRESS_BYTES
    # Two passes: the statistics give the bins' range, then the histogram.
    meter = Progress(f"{path} ({total / 1e6:.0f} MB of elements, two passes)", 2 * total, sys.stderr, progress)
    stats = [record_stats(record, meter) for record in records]
    references = choose_references(records, stats, reference)
    histograms = []
    for record, s in zip(records, stats):
        if s.non_finite == s.count:
            meter.advance(record.nbytes)
            histograms.append(None)
            continue
        edges = np.linspace(s.min, s.max if s.max > s.min else s.min + 1, bins + 1)
        histograms.append((record_histogram(record, edges, meter), edges))
    meter.close()

    fig = Figure(figsize=(FIGURE_WIDTH_INCHES, RECORD_HEIGHT_INCHES * max(1, len(records))), dpi=DPI,
                 layout="constrained")
    axes = fig.subplots(max(1, len(records)), 1, squeeze=False)[:, 0]
    if not records:
        axes[0].set_axis_off()
        axes[0].text(0.5, 0.5, f"{path}: no records", ha="center", va="center")
    for index, (record, s, name, histogram) in enumerate(zip(records, stats, references, histograms)):
        print(describe(index, record, s), file=stream)
        ax = axes[index]
        ax.set_title(describe(index, record, s), fontsize="small")
        if histogram is None:
            ax.set_axis_off()
            ax.text(0.5, 0.5, "empty" if s.count == 0 else "no finite value", ha="center", va="center", transform=ax.transAxes)
            continue
        draw_record(ax, *histogram, s.count - s.non_finite, name)
    fig.savefig(out, dpi=DPI)
    return stats


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="ruduravu3-plot",
        description="Histograms (log-scale counts) and statistics of each record of an array file.")
    parser.add_argument("file", help="array file written by fwrite_ndarray or write_ndarray")
    parser.add_argument("-o", "--output", required=True, help="PNG file to write")
    parser.add_argument("--bins", type=int, default=200, help="bins per histogram (default 200)")
    parser.add_argument("--reference", default="auto",
                        help="reference density per record, comma-separated: none, uniform or "
                             "normal (default auto: uniform,normal for the benchmark's file)")
    parser.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                        help=f"progress line (default: when the elements take {PROGRESS_BYTES >> 20} MiB or more)")
    args = parser.parse_args(argv)
    if args.bins < 1:
        parser.error("--bins must be at least 1")
    try:
        plot_file(args.file, args.output, args.bins, args.reference, args.progress)
    except (OSError, ValueError) as error:
        print(f"ruduravu3-plot: {error}", file=sys.stderr)
        return 1
    print(f"wrote {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
