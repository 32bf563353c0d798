# SPDX-License-Identifier: Apache-2.0
"""Python side of the ruduravu3 GPU library: its array files as numpy arrays, and plots."""

from importlib.metadata import PackageNotFoundError, version

from .ndarray_file import NdarrayFileError, NdarrayRecord, read_ndarrays, read_records, to_npy, write_ndarray

try:
    __version__ = version("ruduravu3")
except PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "unknown"

__all__ = ["NdarrayFileError", "NdarrayRecord", "read_ndarrays", "read_records", "to_npy", "write_ndarray", "__version__"]
