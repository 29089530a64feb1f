import os
from collections.abc import Callable, Iterable, Mapping
from typing import ClassVar, Protocol

_Path = str | bytes | bytearray | os.PathLike[str] | os.PathLike[bytes]

class _BinaryReader(Protocol):
    def read(self, size: int, /) -> bytes: ...

# The workbook: a path, or a binary file object read from its current position.
_Workbook = _Path | _BinaryReader
_Name = str | bytes | bytearray
_OutputPath = str | bytes | os.PathLike[str] | os.PathLike[bytes]

class _BinaryWriter(Protocol):
    def write(self, data: bytes, /) -> object: ...

class _TextWriter(Protocol):
    @property
    def encoding(self) -> str: ...
    def write(self, text: str, /) -> object: ...

_Output = _OutputPath | _BinaryWriter | _TextWriter
_Progress = Callable[[int, int], object]

__version__: str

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

class XlsxError(RuntimeError): ...
class XlsxFileNotFoundError(XlsxError, FileNotFoundError): ...
class SheetNotFoundError(XlsxError, LookupError): ...
class XlsxLimitError(XlsxError): ...

# pybind11's metaclass of every bound class (pybind11_builtins.pybind11_type).
class _pybind11_type(type): ...

class Newline(metaclass=_pybind11_type):
    LF: ClassVar[Newline]
    CRLF: ClassVar[Newline]
    __members__: ClassVar[dict[str, Newline]]
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class DateMode(metaclass=_pybind11_type):
    ISO: ClassVar[DateMode]
    RAW: ClassVar[DateMode]
    __members__: ClassVar[dict[str, DateMode]]
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class SharedStringsMode(metaclass=_pybind11_type):
    AUTO: ClassVar[SharedStringsMode]
    IN_MEMORY: ClassVar[SharedStringsMode]
    EXTERNAL: ClassVar[SharedStringsMode]
    __members__: ClassVar[dict[str, SharedStringsMode]]
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class MergedHandling(metaclass=_pybind11_type):
    NONE: ClassVar[MergedHandling]
    PROPAGATE: ClassVar[MergedHandling]
    __members__: ClassVar[dict[str, MergedHandling]]
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class NumberStyle(metaclass=_pybind11_type):
    FIXED: ClassVar[NumberStyle]
    SHORTEST: ClassVar[NumberStyle]
    DISPLAYED: ClassVar[NumberStyle]
    __members__: ClassVar[dict[str, NumberStyle]]
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class Layout(metaclass=_pybind11_type):
    AS_STORED: ClassVar[Layout]
    GRID: ClassVar[Layout]
    __members__: ClassVar[dict[str, Layout]]
    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class SheetMetadata(metaclass=_pybind11_type):
    name: str
    sheet_id: int
    visible: bool
    target: str
    def __init__(self) -> None: ...

class CsvOptions(metaclass=_pybind11_type):
    sheet_by_name: str
    sheet_by_index: int
    delimiter: str
    newline: Newline
    include_bom: bool
    date_mode: DateMode
    quote_all: bool
    shared_strings_mode: SharedStringsMode
    merged_handling: MergedHandling
    include_hidden_rows: bool
    include_hidden_columns: bool
    number_style: NumberStyle
    max_entries: int
    max_entry_size: int
    max_total_uncompressed: int
    cell_range: str
    max_rows: int
    layout: Layout
    def __init__(
        self,
        *,
        sheet_by_name: str = ...,
        sheet_by_index: int = ...,
        delimiter: str = ...,
        newline: Newline = ...,
        include_bom: bool = ...,
        date_mode: DateMode = ...,
        quote_all: bool = ...,
        shared_strings_mode: SharedStringsMode = ...,
        merged_handling: MergedHandling = ...,
        include_hidden_rows: bool = ...,
        include_hidden_columns: bool = ...,
        number_style: NumberStyle = ...,
        max_entries: int = ...,
        max_entry_size: int = ...,
        max_total_uncompressed: int = ...,
        cell_range: str = ...,
        max_rows: int = ...,
        layout: Layout = ...,
    ) -> None: ...

def read_sheet_to_csv(
    xlsx_path: _Workbook,
    sheet: _Name | int = -1,
    options: CsvOptions = ...,
    *,
    jobs: int | None = None,
) -> str: ...
def get_sheet_list(
    xlsx_path: _Workbook, options: CsvOptions | None = None
) -> list[SheetMetadata]: ...
def get_visible_sheets(
    xlsx_path: _Workbook, options: CsvOptions | None = None
) -> list[SheetMetadata]: ...
def read_specific_sheet(
    xlsx_path: _Workbook, sheet_name: _Name, options: CsvOptions = ..., *, jobs: int | None = None
) -> str: ...
def read_multiple_sheets(
    xlsx_path: _Workbook,
    sheet_names: Iterable[_Name],
    options: CsvOptions = ...,
    *,
    jobs: int | None = None,
) -> dict[str, str]: ...
def write_sheet_to_csv(
    xlsx_path: _Workbook,
    output: _Output,
    sheet: _Name | int | None = None,
    options: CsvOptions | None = None,
    *,
    jobs: int | None = None,
    progress: _Progress | None = None,
) -> int: ...
def write_multiple_sheets(
    xlsx_path: _Workbook,
    outputs: Mapping[str, _Output],
    options: CsvOptions | None = None,
    *,
    jobs: int | None = None,
    progress: _Progress | None = None,
) -> dict[str, int]: ...

# Output names and targets, for scripts that write many CSV files as the command line does; their
# docstrings are the ones of plumtab._targets.
def unique_file_names(
    names: Iterable[str], suffix: str = ".csv", taken: Iterable[str] = (), fallback: str = "sheet"
) -> list[str]: ...
def workbook_stem(path: str) -> str: ...
def path_inside(directory: str, name: str) -> str: ...
def make_directory_inside(directory: str, name: str) -> str: ...
