# SPDX-License-Identifier: Apache-2.0
"""Array files as written by the library's fwrite_ndarray.

A file is a sequence of records with nothing in between and no file header. A record
is a little-endian 32-bit dimension count ndim, then (when ndim > 0) ndim little-endian
32-bit dimensions, then the elements in the array's linear (C) order as little-endian
32-bit values. A record whose count is 0 or less holds nothing more: the writer keeps
no element for an empty shape. A record with a dimension of 0 or less holds no elements
(the writer's element count is then 0), so it reads as an empty array whose negative
dimensions are 0; read_records also gives the shape as written.
"""

import argparse
import math
import os
import sys
from pathlib import Path
from typing import NamedTuple, Tuple

import numpy as np

DIM_TYPE = np.dtype("<i4")
ELEMENT_TYPES = (np.dtype("<f4"), np.dtype("<i4"))
FIELD_BYTES = 4
# Files at least this large are memory-mapped instead of read into memory.
MMAP_THRESHOLD = 64 << 20


class NdarrayFileError(ValueError):
    """A malformed array file; the message names the file, the record and its byte offset."""


def _element_type(dtype):
    dtype = np.dtype(dtype).newbyteorder("<")
    if dtype not in ELEMENT_TYPES:
        raise ValueError(f"array files hold <f4 or <i4 elements, not {dtype.str}")
    return dtype


class NdarrayRecord(NamedTuple):
    """One record of an array file: its dimension count and shape as written, and its
    elements as an array (of that shape, with dimensions below 0 read as 0)."""

    ndim: int
    shape: Tuple[int, ...]
    array: np.ndarray


def read_records(path, dtype="<f4", mmap=None):
    """Every record of the array file at `path`, in file order, as NdarrayRecords.

    Elements are read as `dtype` ('<f4', the library's float records, or '<i4'). Files of
    MMAP_THRESHOLD bytes or more are memory-mapped read-only (`mmap` True or False forces
    the choice), so their records are read from disk only when used. A record with a
    count of 0 or less reads as an empty array, and so does one with a dimension below 1
    (negative ones read as 0). Raises NdarrayFileError, naming the file, the record and
    its byte offset, for a record cut short by the end of the file, 1 to 3 trailing
    bytes, or a shape numpy cannot hold.
    """
    dtype = _element_type(dtype)
    size = os.path.getsize(path)
    if mmap is None:
        mmap = size >= MMAP_THRESHOLD
    if size == 0:
        return []
    raw = np.memmap(path, dtype=np.uint8, mode="r") if mmap else np.fromfile(path, dtype=np.uint8)

    def fields(offset, count, field_type):
        return raw[offset:offset + count * FIELD_BYTES].view(field_type)

    records = []
    offset = 0
    while offset < size:
        where = f"{path}: record {len(records)} at byte {offset}"
        if size - offset < FIELD_BYTES:
            raise NdarrayFileError(
                f"{path}: {size - offset} trailing byte(s) at byte {offset} after "
                f"{len(records)} record(s), too few for a record's 4-byte dimension count")
        ndim = int(fields(offset, 1, DIM_TYPE)[0])
        offset += FIELD_BYTES
        if ndim <= 0:
            records.append(NdarrayRecord(ndim, (), np.empty(0, dtype)))
            continue
        if size - offset < ndim * FIELD_BYTES:
            raise NdarrayFileError(
                f"{where}: truncated: {ndim} dimensions need {ndim * FIELD_BYTES} bytes, "
                f"{size - offset} remain")
        shape = tuple(int(d) for d in fields(offset, ndim, DIM_TYPE))
        offset += ndim * FIELD_BYTES
        extents = tuple(max(d, 0) for d in shape)
        count = math.prod(extents)
        if size - offset < count * FIELD_BYTES:
            raise NdarrayFileError(
                f"{where}: truncated: shape {shape} needs {count * FIELD_BYTES} bytes of "
                f"elements, {size - offset} remain")
        try:
            array = fields(offset, count, dtype).reshape(extents)
        except ValueError as error:  # more dimensions, or a larger extent, than numpy holds
            raise NdarrayFileError(f"{where}: shape {shape} cannot be held by numpy: {error}") from None
        records.append(NdarrayRecord(ndim, shape, array))
        offset += count * FIELD_BYTES
    return records


def read_ndarrays(path, dtype="<f4", mmap=None):
    """Every record of the array file at `path`, in file order, as arrays of their shapes;
    read_records tells the rest (the same errors, and each shape as written)."""
    return [record.array for record in read_records(path, dtype, mmap)]


def write_ndarray(file, array, dtype="<f4"):
    """Appends `array` as one record, in C order, with elements converted to `dtype`.

    `file` is an open binary file (written at its position, as fwrite_ndarray does) or a
    path, opened for appending. The conversion is numpy's 'same_kind' casting (float64
    to float32, say, but not complex). A 0-dimensional array is refused: the format
    keeps no element for an empty shape, so reshape it to (1,).
    """
    dtype = _element_type(dtype)
    data = np.asarray(array).astype(dtype, casting="same_kind", copy=False)
    if data.ndim == 0:
        raise ValueError("a 0-dimensional array cannot be stored: a record with an empty "
                         "shape keeps no element; reshape it to (1,)")
    limit = np.iinfo(DIM_TYPE).max
    if any(d > limit for d in data.shape):
        raise ValueError(f"shape {data.shape} has a dimension above {limit}")
    data = np.ascontiguousarray(data)
    header = np.array((data.ndim, *data.shape), DIM_TYPE)
    if isinstance(file, (str, os.PathLike)):
        with open(file, "ab") as f:
            _write_record(f, header, data)
    else:
        _write_record(file, header, data)


def _write_record(f, header, data):
    f.write(header.tobytes())
    if data.size:
        f.write(memoryview(data).cast("B"))


def to_npy(path, out_dir=None, dtype="<f4"):
    """Writes each record of the array file at `path` to `<name>.<index>.npy` in `out_dir`
    (the file's own directory by default) and returns the paths written."""
    path = Path(path)
    out_dir = Path(out_dir) if out_dir is not None else path.parent
    written = []
    for index, record in enumerate(read_ndarrays(path, dtype)):
        target = out_dir / f"{path.name}.{index}.npy"
        np.save(target, record)
        written.append(target)
    return written


def to_npy_main(argv=None):
    """Console script: converts an array file into one .npy file per record."""
    parser = argparse.ArgumentParser(prog="ruduravu3-to-npy", description=to_npy.__doc__.split("\n")[0])
    parser.add_argument("file", help="array file written by fwrite_ndarray or write_ndarray")
    parser.add_argument("-d", "--out-dir", help="directory of the .npy files (default: the file's)")
    parser.add_argument("--dtype", default="<f4", choices=[t.str for t in ELEMENT_TYPES])
    args = parser.parse_args(argv)
    try:
        for target in to_npy(args.file, args.out_dir, args.dtype):
            print(target)
    except (OSError, ValueError) as error:
        print(f"ruduravu3-to-npy: {error}", file=sys.stderr)
        return 1
    return 0
