# SPDX-License-Identifier: Apache-2.0
import io
import os
import random
import struct
import subprocess

import numpy as np
import pytest

import ruduravu3
from ruduravu3 import NdarrayFileError, read_ndarrays, read_records, to_npy, write_ndarray

SPECIAL = np.array([np.nan, np.inf, -np.inf, -0.0, np.finfo(np.float32).smallest_subnormal], np.float32)

# Records of every kind the format holds: several ranks, empty extents, special values.
ROUND_TRIP_CASES = [
    ("matrix", np.arange(6, dtype=np.float32).reshape(2, 3) / 2 - 1, "<f4"),
    ("special values", SPECIAL, "<f4"),
    ("three dimensions", np.linspace(-3, 3, 24, dtype=np.float32).reshape(2, 3, 4), "<f4"),
    ("empty extent", np.zeros((3, 0), np.float32), "<f4"),
    ("float64 narrowed", np.array([0.1, 1e30, -2.5]), "<f4"),
    ("integers", np.array([[-(2**31), 0], [7, 2**31 - 1]], np.int32), "<i4"),
]


def bits(array):
    return np.ascontiguousarray(array).view(np.uint8).tobytes()


@pytest.mark.parametrize("mmap", [False, True])
def test_records_round_trip_in_order(tmp_path, mmap):
    for dtype in ("<f4", "<i4"):
        path = tmp_path / f"records{dtype[1:]}.bin"
        cases = [array for _, array, t in ROUND_TRIP_CASES if t == dtype]
        for array in cases:
            write_ndarray(path, array, dtype)
        records = read_ndarrays(path, dtype, mmap=mmap)
        assert len(records) == len(cases)
        for record, array in zip(records, cases):
            assert record.dtype == np.dtype(dtype) and record.shape == array.shape
            assert bits(record) == bits(array.astype(dtype))
            assert isinstance(record, np.memmap) == (mmap and record.size > 0)


def test_record_bytes_are_little_endian_whatever_the_array_order():
    f = io.BytesIO()
    array = np.array([[1.5, -2.0, 3.0], [0.25, 5.0, -6.0]], ">f8")
    write_ndarray(f, np.asfortranarray(array))
    assert f.getvalue() == struct.pack("<3i6f", 2, 2, 3, 1.5, -2.0, 3.0, 0.25, 5.0, -6.0)


def test_large_files_are_memory_mapped(tmp_path, monkeypatch):
    path = tmp_path / "large.bin"
    write_ndarray(path, np.ones((4, 4)))
    monkeypatch.setattr(ruduravu3.ndarray_file, "MMAP_THRESHOLD", os.path.getsize(path))
    assert isinstance(read_ndarrays(path)[0], np.memmap)
    monkeypatch.setattr(ruduravu3.ndarray_file, "MMAP_THRESHOLD", os.path.getsize(path) + 1)
    assert not isinstance(read_ndarrays(path)[0], np.memmap)


def test_empty_file_and_count_zero_record(tmp_path):
    path = tmp_path / "empty.bin"
    path.write_bytes(b"")
    assert read_ndarrays(path) == []
    path.write_bytes(struct.pack("<i", 0) + struct.pack("<2if", 1, 1, 2.5))
    empty, single = read_ndarrays(path)
    assert empty.shape == (0,) and single.tolist() == [2.5]


@pytest.mark.parametrize("array, error", [
    (np.float32(1.0), "0-dimensional"),
    (np.array([1 + 2j]), "Cannot cast"),
])
def test_write_refuses_what_the_format_cannot_hold(array, error):
    with pytest.raises((ValueError, TypeError), match=error):
        write_ndarray(io.BytesIO(), array)


GOOD = struct.pack("<3i2f", 2, 1, 2, 1.0, 2.0)
MALFORMED_CASES = [
    ("truncated elements", GOOD + struct.pack("<3i3f", 2, 2, 2, 1, 2, 3),
     r"record 1 at byte 20: truncated: shape \(2, 2\) needs 16 bytes of elements, 12 remain"),
    ("truncated dimensions", struct.pack("<2i", 3, 4),
     r"record 0 at byte 0: truncated: 3 dimensions need 12 bytes, 4 remain"),
    ("more dimensions than numpy holds", GOOD + struct.pack("<71i", 70, *([1] * 70)) + struct.pack("<f", 1),
     r"record 1 at byte 20: shape \(1, 1, .*\) cannot be held by numpy"),
    ("empty, with extents numpy cannot hold", struct.pack("<4i", 3, 2**31 - 1, 2**31 - 1, 0),
     r"record 0 at byte 0: shape \(2147483647, 2147483647, 0\) cannot be held by numpy"),
    ("trailing bytes", GOOD + b"\x01\x02\x03",
     r"3 trailing byte\(s\) at byte 20 after 1 record\(s\)"),
]


@pytest.mark.parametrize("mmap", [False, True])
@pytest.mark.parametrize("name, content, message", MALFORMED_CASES, ids=[c[0] for c in MALFORMED_CASES])
def test_malformed_files_are_reported(tmp_path, mmap, name, content, message):
    path = tmp_path / "bad.bin"
    path.write_bytes(content)
    with pytest.raises(NdarrayFileError, match=message):
        read_ndarrays(path, mmap=mmap)


def test_negative_counts_and_dimensions_read_as_empty_arrays_with_the_shape_as_written(tmp_path):
    # fwrite_ndarray writes these: a dimension below 1 makes its element count 0, and a
    # count below 1 leaves the dimensions out.
    path = tmp_path / "negative.bin"
    path.write_bytes(struct.pack("<3i", 2, 3, -1) + struct.pack("<i", -2) + GOOD)
    records = read_records(path)
    assert [(r.ndim, r.shape, r.array.shape) for r in records] == [
        (2, (3, -1), (3, 0)), (-2, (), (0,)), (2, (1, 2), (1, 2))]
    assert records[2].array.tolist() == [[1.0, 2.0]]
    assert [a.shape for a in read_ndarrays(path)] == [(3, 0), (0,), (1, 2)]


def library_written_file(tmp_path):
    """The bytes of a file the library wrote (with ndarray_writer, where it is named), or
    of the same records written here."""
    writer = os.environ.get("RUDURAVU3_NDARRAY_WRITER")
    path = tmp_path / "library.bin"
    if writer:
        subprocess.run([writer, str(path)], check=True, capture_output=True)
    else:
        for _, array, dtype in ROUND_TRIP_CASES:
            if dtype == "<f4":
                write_ndarray(path, array)
    return path.read_bytes()


def test_mutated_files_read_or_raise_ndarray_file_error(tmp_path):
    original = library_written_file(tmp_path)
    extremes = [0, 1, -1, 70, 2**31 - 1, -(2**31)]
    rng = random.Random(20261221)
    path = tmp_path / "mutated.bin"
    for trial in range(1500):
        data = bytearray(original)
        for _ in range(rng.randint(1, 4)):
            kind = rng.randrange(4)
            at = rng.randrange(len(data)) if data else 0
            if kind == 0 and data:  # one byte
                data[at] = rng.randrange(256)
            elif kind == 1 and len(data) >= 4:  # a 32-bit field set to an extreme value
                at -= at % 4
                data[at:at + 4] = struct.pack("<i", rng.choice(extremes))
            elif kind == 2:  # cut short
                del data[at:]
            else:  # a slice repeated
                data[at:at] = data[at:at + rng.randrange(1, 17)]
        path.write_bytes(bytes(data))
        try:
            records = read_records(path, mmap=bool(trial % 2))
        except NdarrayFileError as error:
            assert str(path) in str(error)
            continue
        assert sum(4 + 4 * len(r.shape) + r.array.nbytes for r in records) == len(data)


def test_to_npy_writes_one_file_per_record(tmp_path):
    path = tmp_path / "two.bin"
    arrays = [np.arange(6, dtype=np.float32).reshape(3, 2), SPECIAL]
    for array in arrays:
        write_ndarray(path, array)
    written = to_npy(path, tmp_path / ".")
    assert [p.name for p in written] == ["two.bin.0.npy", "two.bin.1.npy"]
    for target, array in zip(written, arrays):
        loaded = np.load(target)
        assert loaded.shape == array.shape and bits(loaded) == bits(array)


# What ndarray_writer (python/tests/writer) writes with the library's fwrite_ndarray; its
# size-mismatch call writes nothing, its empty shape is the count 0 alone, and a shape
# with a negative dimension (a tuple here) is written with no elements.
CPP_RECORDS = [
    np.array([[-1.0, -0.5, 0.0], [0.5, 1.0, 1.5]], np.float32),
    SPECIAL,
    np.zeros((3, 0), np.float32),
    None,
    np.array([[[3.25, -7.5]]], np.float32),
    (3, -1),
]


def test_file_written_by_the_library_reads_back_and_matches_write_ndarray(tmp_path):
    writer = os.environ.get("RUDURAVU3_NDARRAY_WRITER")
    if not writer:
        pytest.skip("RUDURAVU3_NDARRAY_WRITER names no ndarray_writer program")
    path = tmp_path / "cpp.bin"
    subprocess.run([writer, str(path)], check=True, capture_output=True)
    records = read_records(path)
    assert len(records) == len(CPP_RECORDS)
    ours = io.BytesIO()
    for (_, shape, record), expected in zip(records, CPP_RECORDS):
        if expected is None:
            assert record.shape == (0,)
            ours.write(struct.pack("<i", 0))
            continue
        if isinstance(expected, tuple):
            assert shape == expected and record.shape == (3, 0)
            ours.write(struct.pack("<3i", len(expected), *expected))
            continue
        assert record.shape == expected.shape and bits(record) == bits(expected)
        write_ndarray(ours, expected)
    assert path.read_bytes() == ours.getvalue()
