"""What the command line reads and writes outside its files: a workbook on standard input, the
CSV and the sheet list on standard output, messages and progress bars on standard error."""

from __future__ import annotations

import importlib
import os
import sys
from typing import Any, Callable, Union

import plumtab

from .._targets import workbook_stem

# The private function that reads a file object once for several calls is not in the stub.
_plumtab: Any = importlib.import_module("plumtab._plumtab")

PROG = "plumtab"

# The FILE argument that names standard input.
STDIN = "-"

Selector = Union[bytes, int]


def _write_all(fd: int, data: bytes) -> None:
    # os.write, not a buffered stream: a buffered write that fails half-way (a full disk, a
    # closed pipe) can report the bytes it managed instead of raising.
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view) :]


def read_standard_input() -> Any:
    """The workbook on standard input, read once so that it serves every call of a command: through
    its descriptor when standard input is a regular file, else read to its end (in memory up to
    64 MiB, beyond that in a temporary file)."""
    stream = getattr(sys.stdin, "buffer", sys.stdin)
    if stream is None:
        raise OSError("there is no standard input")
    isatty = getattr(stream, "isatty", None)
    if isatty is not None and isatty():
        raise OSError("standard input is a terminal: pipe the workbook into it")
    return _plumtab._hold_workbook(stream)


def workbook_of(file: str) -> Any:
    """What the library takes for a FILE argument: the path, or the workbook on standard input."""
    return read_standard_input() if file == STDIN else file


def input_stem(file: str) -> str:
    """The stem of the names of a FILE argument's outputs: "stdin" for standard input."""
    return "stdin" if file == STDIN else workbook_stem(file)


def write_sheet_to_stdout(
    source: Any,
    selector: Selector,
    options: plumtab.CsvOptions,
    progress: Callable[[int, int], object] | None,
    jobs: int,
) -> None:
    stream = sys.stdout
    stream.flush()
    try:
        fd = stream.fileno()
    except (AttributeError, OSError, ValueError):  # a stream put in place of stdout
        fd = None
    if fd is not None:
        # Unbuffered: a buffered stream that fails half-way (a full disk, a closed pipe) can
        # report the bytes it managed instead of raising; the descriptor stays open.
        with open(fd, "wb", buffering=0, closefd=False) as raw:
            plumtab.write_sheet_to_csv(source, raw, selector, options, jobs=jobs, progress=progress)
        return
    buffer = getattr(stream, "buffer", None)
    if buffer is not None:
        plumtab.write_sheet_to_csv(source, buffer, selector, options, jobs=jobs, progress=progress)
        buffer.flush()
        return
    # A text stream: the library decodes the pieces for it.
    plumtab.write_sheet_to_csv(source, stream, selector, options, jobs=jobs, progress=progress)
    stream.flush()


def write_stdout(data: bytes) -> None:
    stream = sys.stdout
    stream.flush()
    buffer = getattr(stream, "buffer", None)
    try:
        fd = stream.fileno()
    except (AttributeError, OSError, ValueError):  # a stream put in place of stdout
        fd = None
    if fd is not None:
        _write_all(fd, data)
    elif buffer is not None:
        buffer.write(data)
        buffer.flush()
    else:
        stream.write(data.decode("utf-8"))
        stream.flush()


def error_text(error: BaseException) -> str:
    return str(error) or type(error).__name__


def terminal_bar_class() -> Any:
    """tqdm's bar class when standard error is a terminal and tqdm is installed; else None."""
    isatty = getattr(sys.stderr, "isatty", None)
    if isatty is None or not isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm


def progress_bar(total: int) -> Any:
    """A bar on stderr counting `total` files, when there are several and terminal_bar_class
    allows one."""
    tqdm = terminal_bar_class() if total >= 2 else None
    return None if tqdm is None else tqdm(total=total, file=sys.stderr, unit="file", desc=PROG)


class BytesBar:
    """A progress(done, total) callback that shows the compressed worksheet data read so far.

    The bar is made on the first call, when the total is known, and only shows itself once a
    conversion has run for half a second, so a small workbook leaves no trace on the terminal.
    """

    def __init__(self, tqdm: Any) -> None:
        self._tqdm = tqdm
        self._bar: Any = None
        self._done = 0

    def __call__(self, done: int, total: int) -> None:
        if self._bar is None:
            self._bar = self._tqdm(
                total=total, file=sys.stderr, unit="B", unit_scale=True, desc=PROG, delay=0.5
            )
        self._bar.update(done - self._done)
        self._done = done

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
