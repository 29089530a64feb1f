"""Conversion straight to files: the CSV is written as it is produced, never held whole."""

from __future__ import annotations

import codecs
import importlib
import os
from collections.abc import Callable, Mapping
from typing import TYPE_CHECKING, Any

from ._replace import Replacements

# The stub describes only the public names, so the private functions are typed here by use.
_plumtab: Any = importlib.import_module("plumtab._plumtab")
if TYPE_CHECKING:
    from . import CsvOptions
else:
    CsvOptions = _plumtab.CsvOptions

Progress = Callable[[int, int], object]


def _is_path(output: object) -> bool:
    if isinstance(output, (str, bytes, os.PathLike)):
        return True
    if not callable(getattr(output, "write", None)):
        raise TypeError(
            "output must be a path (str, bytes, os.PathLike) or a file object with a write "
            f"method, not {type(output).__name__}"
        )
    return False


class _TextWriter:
    """A text output (sys.stdout, io.StringIO, open(p, "w", newline="")) as the native writer
    sees it: it takes bytes and writes str, the UTF-8 decoded across pieces that may split a
    character."""

    def __init__(self, stream: Any) -> None:
        self._stream = stream
        self._decoder = codecs.getincrementaldecoder("utf-8")()

    def write(self, data: bytes) -> int:
        self._stream.write(self._decoder.decode(data))
        return len(data)

    def finish(self) -> None:
        # The CSV is whole UTF-8, so nothing is left unless the conversion stopped half-way.
        rest = self._decoder.decode(b"", final=True)
        if rest:
            self._stream.write(rest)


def _writer_for(output: Any, files: Replacements, texts: list[_TextWriter]) -> Any:
    """What the native writer takes for one output: a descriptor with the path to name in its
    errors, a text output behind a decoder, or a binary file object as it is."""
    if _is_path(output):
        return (files.open(output), output)
    # A text stream (an io.TextIOBase, or anything with an encoding) takes str.
    if _plumtab._is_text_stream(output):
        texts.append(_TextWriter(output))
        return texts[-1]
    return output


def write_sheet_to_csv(
    xlsx_path: Any,
    output: Any,
    sheet: str | bytes | int | None = None,
    options: CsvOptions | None = None,
    *,
    jobs: int | None = None,
    progress: Progress | None = None,
) -> int:
    """Convert one worksheet to CSV written to a file; returns the number of bytes written.

    The bytes written are exactly read_sheet_to_csv(...).encode("utf-8"), produced and written
    piece by piece, so memory does not grow with the sheet. `xlsx_path` is the workbook's path or
    a binary file object, as for read_sheet_to_csv. `sheet` is None or -1 for the first sheet, a
    name, or a zero-based index. `jobs` threads convert the sheet (None: one per CPU this process
    may use; 1: the calling thread alone); the bytes do not depend on it.

    `output` is a path (str, bytes or os.PathLike) or a file object (anything with a write
    method). A text output (an io.TextIOBase, or anything with an `encoding`, such as
    sys.stdout, io.StringIO or open(p, "w", newline="")) is handed str, cut on character
    boundaries; any other file object is handed bytes. A path is written through a temporary
    file created in the same folder, which replaces the target only once the whole sheet is
    written; on any failure the target is left as it was and the temporary file is removed. The
    new file has the usual permissions (0o666 less the umask). A file object is handed the CSV
    in pieces of at most 1 MiB as it is produced, with the interpreter lock taken only for each
    write; on failure, what was written stays written.

    `progress(done, total)`, when given, is called with the interpreter lock held, at most about
    ten times a second and once at the end with done == total; the units are bytes of
    compressed worksheet data read (a part read twice, as MergedHandling.PROPAGATE does, counts
    twice). An exception it raises stops the conversion and propagates.

    A workbook that cannot be read or converted raises XlsxError; errors of the output (an
    OSError, an exception from write) propagate as they are.
    """
    if options is None:
        options = CsvOptions()
    if sheet is None:
        sheet = -1
    texts: list[_TextWriter] = []
    with Replacements() as files:
        target = _writer_for(output, files, texts)
        written = _plumtab._write_sheet(xlsx_path, target, sheet, options, jobs, progress)
        files.commit()
    for text in texts:
        text.finish()
    return int(written)


def write_multiple_sheets(
    xlsx_path: Any,
    outputs: Mapping[str, Any],
    options: CsvOptions | None = None,
    *,
    jobs: int | None = None,
    progress: Progress | None = None,
) -> dict[str, int]:
    """Convert several worksheets to CSV files; returns the bytes written for each sheet.

    `outputs` maps sheet names to outputs, each a path or a file object (text or binary) as
    for write_sheet_to_csv. `jobs` sheets are converted at once, each on its own thread (by default
    one per CPU, never more than there are sheets); results never depend on it.

    A missing name or a damaged sheet fails the call as in read_multiple_sheets, with the error
    of the first failing sheet in the order of `outputs`; then no target path has changed and no
    temporary file remains (file objects keep what was written to them). `progress` counts the
    compressed data of all the sheets together.
    """
    if not isinstance(outputs, Mapping):
        raise TypeError("outputs must be a mapping of sheet names to outputs")
    if options is None:
        options = CsvOptions()
    names = list(outputs)
    texts: list[_TextWriter] = []
    with Replacements() as files:
        targets = [_writer_for(out, files, texts) for out in outputs.values()]
        written = _plumtab._write_sheets(xlsx_path, names, targets, options, jobs, progress)
        files.commit()
    for text in texts:
        text.finish()
    return dict(zip(names, (int(count) for count in written)))
