# SPDX-License-Identifier: Apache-2.0
import math
import re
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from ruduravu3 import plot, write_ndarray

PLOT = Path(sys.executable).with_name("ruduravu3-plot")
SHAPE = (200, 300)


def benchmark_like(path, seed=15):
    rng = np.random.default_rng(seed)
    uniform = rng.random(SHAPE, np.float32)
    normal = rng.standard_normal(SHAPE, np.float32)
    write_ndarray(path, uniform)
    write_ndarray(path, normal)
    return uniform, normal


def png_size(path):
    header = path.read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n" and header[12:16] == b"IHDR"
    return struct.unpack(">2I", header[16:24])


def run_plot(*args):
    return subprocess.run([str(PLOT), *map(str, args)], capture_output=True, text=True)


def test_plot_command_draws_every_record_and_prints_its_statistics(tmp_path):
    records = benchmark_like(tmp_path / "bench.bin")
    out = tmp_path / "bench.png"
    result = run_plot(tmp_path / "bench.bin", "-o", out, "--progress")
    assert result.returncode == 0, result.stderr
    width = plot.FIGURE_WIDTH_INCHES * plot.DPI
    assert png_size(out) == (width, len(records) * plot.RECORD_HEIGHT_INCHES * plot.DPI)
    lines = result.stdout.splitlines()
    for index, record in enumerate(records):
        fields = re.fullmatch(r"record (\d): shape \((\d+), (\d+)\), min (\S+), max (\S+), "
                              r"mean (\S+), std (\S+)", lines[index])
        assert fields, lines[index]
        assert (int(fields[1]), int(fields[2]), int(fields[3])) == (index, *SHAPE)
        values = record.astype(np.float64)
        expected = [values.min(), values.max(), values.mean(), values.std()]
        assert [float(v) for v in fields.groups()[3:]] == pytest.approx(expected, rel=1e-6, abs=1e-7)
    assert "100%" in result.stderr


def test_plot_command_reports_a_malformed_file(tmp_path):
    bad = tmp_path / "bad.bin"
    bad.write_bytes(struct.pack("<3i", 2, 10, 10) + bytes(12))
    result = run_plot(bad, "-o", tmp_path / "bad.png")
    assert result.returncode == 1
    assert "ruduravu3-plot:" in result.stderr and "truncated" in result.stderr
    assert "Traceback" not in result.stderr and not (tmp_path / "bad.png").exists()


def test_statistics_merge_chunks_and_leave_out_non_finite_values(monkeypatch):
    values = np.random.default_rng(3).normal(1e3, 2.0, 10_001).astype(np.float32)
    values[[5, 500, 9000]] = [np.nan, np.inf, -np.inf]
    monkeypatch.setattr(plot, "CHUNK_ELEMENTS", 1000)
    stats = plot.record_stats(values, plot.Progress("x", 1, None, False))
    finite = values[np.isfinite(values)].astype(np.float64)
    assert (stats.count, stats.non_finite) == (10_001, 3)
    assert [stats.min, stats.max, stats.mean, stats.std] == pytest.approx(
        [finite.min(), finite.max(), finite.mean(), finite.std()], rel=1e-12)
    counts = plot.record_histogram(values, np.linspace(stats.min, stats.max, 11),
                                   plot.Progress("x", 1, None, False))
    assert counts.sum() == finite.size


@pytest.mark.parametrize("reference, low, high, expected_mass", [
    ("uniform", -0.5, 1.5, 1.0),
    ("uniform", 0.25, 0.5, 0.25),
    ("normal", -40.0, 40.0, 1.0),
    ("normal", 5.0, 6.0, 0.5 * (math.erfc(5 / math.sqrt(2)) - math.erfc(6 / math.sqrt(2)))),
    ("normal", -6.0, -5.0, 0.5 * (math.erfc(5 / math.sqrt(2)) - math.erfc(6 / math.sqrt(2)))),
])
def test_reference_counts_hold_the_density_mass_tails_included(reference, low, high, expected_mass):
    counts = plot.reference_counts(reference, np.linspace(low, high, 101), 1e6)
    assert counts.sum() == pytest.approx(1e6 * expected_mass, rel=1e-9)


@pytest.mark.parametrize("shapes, first_range, requested, expected", [
    ([SHAPE, SHAPE], (0.0, 1.0), "auto", ["uniform", "normal"]),
    ([SHAPE, SHAPE], (0.0, 1.5), "auto", ["none", "none"]),
    ([SHAPE, (3, 3)], (0.0, 1.0), "auto", ["none", "none"]),
    ([SHAPE], (0.0, 1.0), "auto", ["none"]),
    ([SHAPE, SHAPE, SHAPE], (0.0, 1.0), "normal", ["normal", "none", "none"]),
])
def test_reference_choice(shapes, first_range, requested, expected):
    records = [np.zeros(s, np.float32) for s in shapes]
    stats = [plot.RecordStats(count=r.size, non_finite=0, min=first_range[0], max=first_range[1])
             for r in records]
    assert plot.choose_references(records, stats, requested) == expected
    with pytest.raises(ValueError, match="unknown reference 'gauss'"):
        plot.choose_references(records, stats, "gauss")


def drawn_record(reference, values, bins=50):
    from matplotlib.figure import Figure

    fig = Figure(figsize=(plot.FIGURE_WIDTH_INCHES, plot.RECORD_HEIGHT_INCHES), dpi=plot.DPI, layout="constrained")
    ax = fig.subplots()
    edges = np.linspace(values.min(), values.max(), bins + 1)
    counts = np.histogram(values, bins=bins, range=(edges[0], edges[-1]))[0]
    plot.draw_record(ax, counts, edges, values.size, reference)
    fig.canvas.draw()
    return fig, ax, counts


@pytest.mark.parametrize("reference", ["uniform", "normal", "none"])
def test_legend_lies_above_the_data(reference):
    rng = np.random.default_rng(7)
    values = rng.random(100_000) if reference == "uniform" else rng.standard_normal(100_000)
    fig, ax, counts = drawn_record(reference, values)
    legend = ax.get_legend().get_window_extent()
    top_of_data = ax.transData.transform((0.0, counts.max()))[1]
    if reference != "none":
        drawn = [line for line in ax.patches + ax.collections if line.get_label().startswith("expected")]
        assert drawn
        top_of_data = max(top_of_data, *(artist.get_window_extent().y1 for artist in drawn))
    assert legend.y0 > top_of_data
    assert ax.get_window_extent().contains(legend.x0, legend.y0) and ax.get_window_extent().contains(legend.x1, legend.y1)


def test_uniform_panel_is_linear_around_the_expected_count_with_its_band():
    values = np.random.default_rng(11).random(1_000_000)
    _, ax, counts = drawn_record("uniform", values)
    expected = values.size / counts.size
    sigma = math.sqrt(expected * (1 - 1 / counts.size))
    bottom, top = ax.get_ylim()
    assert ax.get_yscale() == "linear"
    # Every count and the whole +-3 sigma band show, on a scale of a few sigma, not from 0.
    assert bottom <= min(counts.min(), expected - 3 * sigma) and top >= max(counts.max(), expected + 3 * sigma)
    assert top - bottom < 20 * sigma
    low, high = plot.binomial_band(np.full(counts.size, expected), values.size)
    assert low == pytest.approx(expected - 3 * sigma) and high == pytest.approx(expected + 3 * sigma)
