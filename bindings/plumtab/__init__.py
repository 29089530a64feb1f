"""Fast XLSX to CSV converter: a native C++ core with Python bindings."""

import contextlib as _contextlib

try:
    from . import _plumtab
except ImportError as error:  # pragma: no cover - only when the build is broken
    raise ImportError(
        "plumtab's native extension (plumtab._plumtab) is not built or does not match this "
        "Python; install the package with 'pip install .' (or run 'make test')"
    ) from error

from ._files import write_multiple_sheets, write_sheet_to_csv
from ._plumtab import (
    CsvOptions,
    DateMode,
    Layout,
    MergedHandling,
    Newline,
    NumberStyle,
    SharedStringsMode,
    SheetMetadata,
    SheetNotFoundError,
    XlsxError,
    XlsxFileNotFoundError,
    XlsxLimitError,
    get_sheet_list,
    get_visible_sheets,
    read_multiple_sheets,
    read_sheet_to_csv,
    read_specific_sheet,
)
from ._targets import make_directory_inside, path_inside, unique_file_names, workbook_stem

__doc__ = _plumtab.__doc__
# The one place the version is written: pyproject.toml reads it from here when building.
__version__ = "0.1.0"

__all__ = [
    "CsvOptions",
    "DateMode",
    "Layout",
    "MergedHandling",
    "Newline",
    "NumberStyle",
    "SharedStringsMode",
    "SheetMetadata",
    "SheetNotFoundError",
    "XlsxError",
    "XlsxFileNotFoundError",
    "XlsxLimitError",
    "get_sheet_list",
    "get_visible_sheets",
    "make_directory_inside",
    "path_inside",
    "read_multiple_sheets",
    "read_sheet_to_csv",
    "read_specific_sheet",
    "unique_file_names",
    "workbook_stem",
    "write_multiple_sheets",
    "write_sheet_to_csv",
]

# Everything is presented as living in this package, so reprs, pickles and help() name
# plumtab.X rather than the private extension module.
for _name in __all__:
    with _contextlib.suppress(AttributeError, TypeError):
        globals()[_name].__module__ = __name__
del _name
