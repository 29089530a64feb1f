"""The plumtab command line: list the sheets of a workbook, convert sheets to CSV files.

    plumtab list FILE [--visible] [--json]
    plumtab convert FILE [--sheet NAME | --index N] [-o OUT.csv] [options]
    plumtab convert FILE --all-sheets -o DIR [options]
    plumtab convert FILE FILE ... -o DIR [--all-sheets] [--jobs N] [options]

Exit status: 0 on success, 1 when a file could not be converted, 2 for bad usage.
"""

from __future__ import annotations

import argparse
import codecs
import contextlib
import json
import os
import secrets
import sys
import threading
import unicodedata
from collections.abc import Iterable, Iterator, Sequence
from concurrent.futures import ThreadPoolExecutor, as_completed
from typing import Any, Callable, TextIO, Union

import plumtab

PROG = "plumtab"

# Longest file-name stem made from a sheet or workbook name, in UTF-8 bytes. With the suffix
# that keeps names apart and ".csv" it stays far below the usual 255-byte limit.
MAX_STEM_BYTES = 120

# Characters that separate paths or that Windows refuses in file names.
_FORBIDDEN = frozenset('/\\<>:"|?*')
# Control, format (bidirectional overrides, zero-width), surrogate and line-separator characters.
_INVISIBLE_CATEGORIES = frozenset({"Cc", "Cf", "Cs", "Zl", "Zp"})
_RESERVED_STEMS = frozenset(
    ["CON", "PRN", "AUX", "NUL"] + [f"{p}{n}" for p in ("COM", "LPT") for n in range(1, 10)]
)

_Selector = Union[bytes, int]

# The --numbers choices, by the names the command line takes.
_NUMBER_STYLES = {
    "fixed": plumtab.NumberStyle.FIXED,
    "shortest": plumtab.NumberStyle.SHORTEST,
    "displayed": plumtab.NumberStyle.DISPLAYED,
}


# ---------------------------------------------------------------------------------------------
# Safe output names


def safe_file_stem(name: str, fallback: str = "sheet") -> str:
    """A file-name stem made from a sheet or workbook name.

    Path separators, characters that Windows forbids, control and other invisible characters
    become "_"; leading and trailing dots and spaces are dropped (so "." and ".." cannot
    survive); a leading "-" becomes "_" so the name is never read as an option; names that
    Windows reserves (CON, NUL, COM1, ...) get a "_" in front; the result is cut to
    MAX_STEM_BYTES bytes of UTF-8. An empty result gives `fallback`.
    """
    text = "".join(
        "_" if ch in _FORBIDDEN or unicodedata.category(ch) in _INVISIBLE_CATEGORIES else ch
        for ch in name
    )
    text = text.strip(" .")
    encoded = text.encode("utf-8")
    if len(encoded) > MAX_STEM_BYTES:
        text = encoded[:MAX_STEM_BYTES].decode("utf-8", errors="ignore").rstrip(" .")
    if not text:
        text = fallback
    if text.startswith("-"):
        text = "_" + text[1:]
    if text.split(".", 1)[0].rstrip(" ").upper() in _RESERVED_STEMS:
        text = "_" + text
    return text


def _clash_key(name: str) -> str:
    # Case-insensitive file systems (and macOS's normalisation) must not see two names as one.
    return unicodedata.normalize("NFC", name).casefold()


def unique_file_names(
    names: Iterable[str], suffix: str = ".csv", taken: Iterable[str] = (), fallback: str = "sheet"
) -> list[str]:
    """Safe file names for `names`, in order, no two equal even when case is ignored.

    Each name becomes safe_file_stem(name) + suffix; a name that would clash with an earlier
    one, or with a name in `taken`, gets "_2", "_3", ... before the suffix.
    """
    used = {_clash_key(name) for name in taken}
    result = []
    for name in names:
        stem = safe_file_stem(name, fallback)
        candidate = stem + suffix
        number = 2
        while _clash_key(candidate) in used:
            candidate = f"{stem}_{number}{suffix}"
            number += 1
        used.add(_clash_key(candidate))
        result.append(candidate)
    return result


def workbook_stem(path: str) -> str:
    """The workbook's file name without its directory and extension."""
    base = os.path.basename(os.path.normpath(path))
    stem, _ = os.path.splitext(base)
    return stem or base


def path_inside(directory: str, name: str) -> str:
    """The path of the file `name` directly inside `directory`, to write with plumtab's file
    functions; refused (OSError) when it is a symbolic link or would resolve outside `directory`.

    Those functions write a path through a new temporary file renamed over it, and a rename
    replaces a link rather than following it; the check makes a planted link an error instead.
    """
    root = os.path.realpath(directory)
    target = os.path.join(root, name)
    if os.path.islink(target):
        raise OSError(f"refusing to write through a symbolic link: {target}")
    if os.path.dirname(os.path.realpath(target)) != root:
        raise OSError(f"refusing to write outside {directory}: {name}")
    return target


def _write_all(fd: int, data: bytes) -> None:
    # os.write, not a buffered stream: a buffered write that fails half-way (a full disk, a
    # closed pipe) can report the bytes it managed instead of raising.
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view) :]


def make_directory_inside(directory: str, name: str) -> str:
    """Creates (or reuses) the folder `name` directly inside `directory`; returns its path."""
    target = path_inside(directory, name)
    os.makedirs(target, exist_ok=True)
    return target


# ---------------------------------------------------------------------------------------------
# Converting


def _encode(text: str) -> bytes:
    return text.encode("utf-8")


class _Slots:
    """The conversions that --jobs allows at once, shared by every workbook being converted.

    A workbook converting its sheets in parallel waits for one slot, then takes as many more as
    are free at that moment, up to what it asked for, and gives them all back when it is done.
    So the sheets converted at once, over all workbooks together, never exceed the total, and a
    workbook never waits for more than one slot (no two workbooks can hold each other up).
    """

    def __init__(self, total: int) -> None:
        self._free = total
        self._changed = threading.Condition()

    @contextlib.contextmanager
    def take(self, wanted: int) -> Iterator[int]:
        with self._changed:
            while self._free == 0:
                self._changed.wait()
            taken = max(1, min(wanted, self._free))
            self._free -= taken
        try:
            yield taken
        finally:
            with self._changed:
                self._free += taken
                self._changed.notify_all()


def write_all_sheets(
    source: str,
    directory: str,
    options: plumtab.CsvOptions,
    slots: _Slots,
    progress: Callable[[int, int], object] | None = None,
) -> list[str]:
    """Writes every sheet of `source` as <sheet>.csv into `directory`; returns the paths.

    The sheets are converted in parallel, as many at once as `slots` grants, in one call, so
    the workbook is opened and its shared strings read once. Each file is refused when it is a
    symbolic link or resolves outside `directory`. Unless every sheet converted, no file in
    `directory` changes.
    """
    names = [sheet.name for sheet in plumtab.get_sheet_list(source, options)]
    paths = [path_inside(directory, name) for name in unique_file_names(names)]
    firsts: dict[str, str] = {}
    repeats: list[tuple[int, str]] = []
    for index, (name, path) in enumerate(zip(names, paths)):
        if name in firsts:
            # A second sheet of the same name: a call by name would give the first one.
            repeats.append((index, path))
        else:
            firsts[name] = path
    staged: list[tuple[str, str]] = []
    try:
        with slots.take(len(firsts)) as jobs:
            # The repeats go to hidden names first and replace their targets only once the
            # other sheets have converted too.
            for index, path in repeats:
                folder, name = os.path.split(path)
                temporary = os.path.join(folder, f".{name}.{secrets.token_hex(6)}.part")
                staged.append((temporary, path))
                plumtab.write_sheet_to_csv(source, temporary, index, options)
            plumtab.write_multiple_sheets(source, firsts, options, jobs=jobs, progress=progress)
        while staged:
            os.replace(*staged[0])
            del staged[0]
    finally:
        for temporary, _ in staged:
            with contextlib.suppress(OSError):
                os.unlink(temporary)
    return paths


class _TextOutput:
    """A binary output onto a text stream put in place of stdout: UTF-8 is decoded across the
    pieces, which may split a character."""

    def __init__(self, stream: TextIO) -> None:
        self._stream = stream
        self._decoder = codecs.getincrementaldecoder("utf-8")()

    def write(self, data: bytes) -> int:
        self._stream.write(self._decoder.decode(data))
        return len(data)

    def close(self) -> None:
        self._stream.write(self._decoder.decode(b"", final=True))
        self._stream.flush()


def _write_sheet_to_stdout(
    source: str,
    selector: _Selector,
    options: plumtab.CsvOptions,
    progress: Callable[[int, int], object] | None,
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
            plumtab.write_sheet_to_csv(source, raw, selector, options, progress=progress)
        return
    buffer = getattr(stream, "buffer", None)
    if buffer is not None:
        plumtab.write_sheet_to_csv(source, buffer, selector, options, progress=progress)
        buffer.flush()
        return
    text = _TextOutput(stream)
    plumtab.write_sheet_to_csv(source, text, selector, options, progress=progress)
    text.close()


def _write_stdout(data: bytes) -> None:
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


def _error_text(error: BaseException) -> str:
    return str(error) or type(error).__name__


def _tqdm() -> Any:
    """tqdm's bar class when standard error is a terminal and tqdm is installed; else None."""
    isatty = getattr(sys.stderr, "isatty", None)
    if isatty is None or not isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm


def _progress_bar(total: int) -> Any:
    """A bar on stderr counting `total` files, as _tqdm allows and when there are several."""
    tqdm = _tqdm() if total >= 2 else None
    return None if tqdm is None else tqdm(total=total, file=sys.stderr, unit="file", desc=PROG)


class _BytesBar:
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


def _run_jobs(
    jobs: Sequence[tuple[str, Callable[[], object]]], workers: int, progress: bool = True
) -> list[tuple[str, str]]:
    """Runs (source, work) jobs in `workers` threads; returns the failures as (source, message).

    Each failure is reported on stderr as soon as it happens; the other jobs go on.
    """
    failures: list[tuple[str, str]] = []
    bar = _progress_bar(len(jobs)) if progress else None

    def report(source: str, message: str) -> None:
        failures.append((source, message))
        line = f"{PROG}: {source}: {message}"
        if bar is not None:
            bar.write(line, file=sys.stderr)
        else:
            print(line, file=sys.stderr)

    try:
        if workers <= 1 or len(jobs) <= 1:
            for source, work in jobs:
                try:
                    work()
                except Exception as error:  # noqa: BLE001 - each failure is reported, not raised
                    report(source, _error_text(error))
                if bar is not None:
                    bar.update(1)
        else:
            pool = ThreadPoolExecutor(max_workers=min(workers, len(jobs)))
            try:
                futures = {pool.submit(work): source for source, work in jobs}
                for future in as_completed(futures):
                    raised = future.exception()
                    if raised is not None:
                        report(futures[future], _error_text(raised))
                    if bar is not None:
                        bar.update(1)
            finally:
                # On Ctrl-C the workbooks not yet started are dropped; running ones finish.
                pool.shutdown(wait=True, cancel_futures=True)
    finally:
        if bar is not None:
            bar.close()
    order = {source: position for position, (source, _) in enumerate(jobs)}
    failures.sort(key=lambda failure: order[failure[0]])
    return failures


# ---------------------------------------------------------------------------------------------
# Argument parsing


class _HelpFormatter(argparse.RawDescriptionHelpFormatter):
    def __init__(self, prog: str) -> None:
        super().__init__(prog, max_help_position=34)


def _delimiter(value: str) -> str:
    aliases = {"\\t": "\t", "tab": "\t", "TAB": "\t"}
    value = aliases.get(value, value)
    try:
        plumtab.CsvOptions().delimiter = value
    except (TypeError, ValueError) as error:
        raise argparse.ArgumentTypeError(f"{value!r}: {error}") from None
    return value


_UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30, "T": 1 << 40}


def _size(bits: int) -> Callable[[str], int]:
    limit = (1 << bits) - 1

    def parse(value: str) -> int:
        text = value.strip().upper()
        for suffix in ("KIB", "MIB", "GIB", "TIB", "KB", "MB", "GB", "TB"):
            if text.endswith(suffix):
                text = text[: -len(suffix)] + suffix[0]
                break
        unit = text[-1:] if text[-1:] in _UNITS else ""
        digits = text[: len(text) - len(unit)]
        if not digits.isdigit():
            raise argparse.ArgumentTypeError(
                f"{value!r} is not a whole number (optionally with K, M, G or T)"
            )
        number = int(digits) * _UNITS[unit]
        if number > limit:
            raise argparse.ArgumentTypeError(f"{value!r} is larger than {limit}")
        return number

    return parse


def _jobs(value: str) -> int:
    try:
        number = int(value)
    except ValueError:
        number = 0
    if number < 1:
        raise argparse.ArgumentTypeError(f"{value!r} is not a positive whole number")
    return number


def _default_jobs() -> int:
    return max(1, os.cpu_count() or 1)


def build_parser() -> argparse.ArgumentParser:
    defaults = plumtab.CsvOptions()
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Convert XLSX worksheets to CSV, fast and without loading the workbook\n"
        "into memory.",
        epilog="Exit status: 0 on success, 1 when a file could not be converted, 2 for bad\n"
        f"usage. Run '{PROG} COMMAND --help' for the options of each command.",
        formatter_class=_HelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {plumtab.__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    listing = commands.add_parser(
        "list",
        help="list the sheets of a workbook",
        description="List the sheets of a workbook in workbook order: the position to give\n"
        "to 'convert --index', the sheet id, whether the sheet is visible, its name and\n"
        "the part that holds it. No worksheet is read.",
        formatter_class=_HelpFormatter,
    )
    listing.set_defaults(command_parser=listing)
    listing.add_argument("file", metavar="FILE", help="the XLSX workbook")
    listing.add_argument(
        "--visible", action="store_true", help="list only visible sheets (default: all sheets)"
    )
    listing.add_argument(
        "--json",
        action="store_true",
        help="print a JSON array of objects with the keys index, name, sheet_id, visible and "
        "target instead of a table",
    )
    _add_limits(listing, defaults)

    convert = commands.add_parser(
        "convert",
        help="convert sheets to CSV",
        description="Convert one sheet (the first by default) or every sheet of one or more\n"
        "workbooks to CSV (UTF-8).\n\n"
        "  one workbook, one sheet:  written to standard output, or to -o OUT.csv\n"
        "                            (to OUT/<workbook>.csv when OUT is a folder or ends in /)\n"
        "  one workbook, --all-sheets:  -o DIR receives DIR/<sheet>.csv per sheet\n"
        "  several workbooks:  -o DIR receives DIR/<workbook>.csv, or with --all-sheets\n"
        "                      DIR/<workbook>/<sheet>.csv; they are converted in parallel\n\n"
        "File names made from sheet and workbook names lose path separators, control\n"
        "characters and leading dots, are cut to a reasonable length and get a _2, _3, ...\n"
        "suffix where two would be equal ignoring case. Nothing is written outside DIR.\n"
        "When a workbook fails, the others are still converted and the exit status is 1.",
        formatter_class=_HelpFormatter,
    )
    convert.set_defaults(command_parser=convert)
    convert.add_argument("files", metavar="FILE", nargs="+", help="the XLSX workbooks")
    which = convert.add_argument_group("which sheets").add_mutually_exclusive_group()
    which.add_argument("--sheet", metavar="NAME", help="convert the sheet with this exact name")
    which.add_argument(
        "--index",
        metavar="N",
        type=int,
        help="convert the sheet at this zero-based position, as 'list' shows it "
        "(default: the first sheet)",
    )
    which.add_argument(
        "--all-sheets",
        action="store_true",
        help="convert every sheet, hidden ones included, into one file each (needs -o DIR)",
    )

    where = convert.add_argument_group("output")
    where.add_argument(
        "-o",
        "--output",
        metavar="OUT",
        help="output file for one sheet of one workbook ('-' or absent: standard output; "
        "a folder, or a name ending in /, receives <workbook>.csv); output folder, created "
        "when missing, with --all-sheets or several workbooks",
    )
    where.add_argument(
        "-j",
        "--jobs",
        metavar="N",
        type=_jobs,
        default=None,
        help="convert up to N sheets at once, in threads, over all workbooks together: "
        "several workbooks, and with --all-sheets the sheets of each workbook, are converted "
        f"in parallel (default: the number of CPUs, here {_default_jobs()})",
    )
    where.add_argument(
        "--no-progress",
        dest="progress",
        action="store_false",
        help="show no progress bar (default: on a terminal with tqdm installed, a bar shows "
        "the bytes of a long conversion, or the files done with several workbooks)",
    )

    csv = convert.add_argument_group("CSV format")
    csv.add_argument(
        "--delimiter",
        metavar="CHAR",
        type=_delimiter,
        default=defaults.delimiter,
        help="field separator: one ASCII character other than a double quote, CR or LF; "
        "'tab' or '\\t' for a tab (default: ',')",
    )
    csv.add_argument(
        "--crlf", action="store_true", help="end rows with CR LF instead of LF (default: LF)"
    )
    csv.add_argument(
        "--bom", action="store_true", help="begin the text with a UTF-8 byte-order mark"
    )
    csv.add_argument(
        "--quote-all",
        action="store_true",
        help="quote every field, empty ones included (default: only fields holding the "
        "delimiter, a double quote, CR or LF)",
    )
    csv.add_argument(
        "--raw-dates",
        action="store_true",
        help="write date and time cells as their serial numbers (default: ISO 8601, "
        "YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)",
    )
    csv.add_argument(
        "--numbers",
        choices=_NUMBER_STYLES,
        default="fixed",
        help="how numbers are written: 'fixed' rounds to at most six decimals within 15 "
        "significant digits; 'shortest' gives the shortest text that reads back as the same "
        "number; 'displayed' writes each cell as the spreadsheet shows it with its number "
        "format, dates and times included (default: fixed)",
    )

    content = convert.add_argument_group("sheet content")
    content.add_argument(
        "--propagate-merged",
        action="store_true",
        help="repeat a merged range's value in every cell of the range (default: only its "
        "top-left cell holds it)",
    )
    content.add_argument(
        "--skip-hidden-rows",
        action="store_true",
        help="leave out rows marked hidden (default: they are written)",
    )
    content.add_argument(
        "--skip-hidden-columns",
        action="store_true",
        help="leave out columns marked hidden (default: they are written)",
    )
    strings = content.add_mutually_exclusive_group()
    strings.add_argument(
        "--strings-in-memory",
        action="store_true",
        help="always hold the shared-string table in memory (default: in memory unless it "
        "has more than about a million strings, then in a temporary file)",
    )
    strings.add_argument(
        "--strings-external",
        action="store_true",
        help="always hold the shared-string table in a temporary file, removed afterwards",
    )

    _add_limits(convert, defaults)
    return parser


def _add_limits(command: argparse.ArgumentParser, defaults: plumtab.CsvOptions) -> None:
    limits = command.add_argument_group(
        "archive limits",
        "A workbook whose archive goes beyond one of these limits is refused. They bound the\n"
        "work of decompressing, not the size of a sheet: raise them for larger workbooks.\n"
        "Sizes take a K, M, G or T suffix (powers of 1024).",
    )
    limits.add_argument(
        "--max-entries",
        metavar="N",
        type=_size(32),
        default=defaults.max_entries,
        help=f"most entries in the archive (default: {defaults.max_entries})",
    )
    limits.add_argument(
        "--max-entry-size",
        metavar="BYTES",
        type=_size(64),
        default=defaults.max_entry_size,
        help="largest uncompressed size of one entry (default: "
        f"{defaults.max_entry_size}, 256 MiB)",
    )
    limits.add_argument(
        "--max-total-uncompressed",
        metavar="BYTES",
        type=_size(64),
        default=defaults.max_total_uncompressed,
        help="largest uncompressed size of all entries together (default: "
        f"{defaults.max_total_uncompressed}, 2 GiB)",
    )


def limits_from_arguments(arguments: argparse.Namespace) -> plumtab.CsvOptions:
    """A CsvOptions record holding the archive limits that the flags give."""
    options = plumtab.CsvOptions()
    options.max_entries = arguments.max_entries
    options.max_entry_size = arguments.max_entry_size
    options.max_total_uncompressed = arguments.max_total_uncompressed
    return options


def options_from_arguments(arguments: argparse.Namespace) -> plumtab.CsvOptions:
    """The CsvOptions record that the convert command's flags describe."""
    options = limits_from_arguments(arguments)
    if arguments.sheet is not None:
        options.sheet_by_name = arguments.sheet
    if arguments.index is not None:
        options.sheet_by_index = arguments.index
    options.delimiter = arguments.delimiter
    if arguments.crlf:
        options.newline = plumtab.Newline.CRLF
    options.include_bom = arguments.bom
    if arguments.raw_dates:
        options.date_mode = plumtab.DateMode.RAW
    options.quote_all = arguments.quote_all
    options.number_style = _NUMBER_STYLES[arguments.numbers]
    if arguments.strings_in_memory:
        options.shared_strings_mode = plumtab.SharedStringsMode.IN_MEMORY
    elif arguments.strings_external:
        options.shared_strings_mode = plumtab.SharedStringsMode.EXTERNAL
    if arguments.propagate_merged:
        options.merged_handling = plumtab.MergedHandling.PROPAGATE
    options.include_hidden_rows = not arguments.skip_hidden_rows
    options.include_hidden_columns = not arguments.skip_hidden_columns
    return options


# ---------------------------------------------------------------------------------------------
# Commands


def _printable(text: str) -> str:
    # A name with a line break or an escape sequence must not break the table or the terminal.
    return "".join(ch if ch.isprintable() else repr(ch)[1:-1] for ch in text)


def _table(rows: list[list[str]]) -> str:
    widths = [max(len(row[column]) for row in rows) for column in range(len(rows[0]))]
    lines = []
    for row in rows:
        cells = [
            cell.rjust(widths[i]) if i < 2 else cell.ljust(widths[i]) for i, cell in enumerate(row)
        ]
        lines.append("  ".join(cells).rstrip())
    return "\n".join(lines) + "\n"


def run_list(arguments: argparse.Namespace) -> int:
    try:
        sheets = plumtab.get_sheet_list(arguments.file, limits_from_arguments(arguments))
    except Exception as error:  # noqa: BLE001 - reported, exit status 1
        print(f"{PROG}: {arguments.file}: {_error_text(error)}", file=sys.stderr)
        return 1
    listed = [
        (index, sheet)
        for index, sheet in enumerate(sheets)
        if sheet.visible or not arguments.visible
    ]
    if arguments.json:
        records = [
            {
                "index": index,
                "name": sheet.name,
                "sheet_id": sheet.sheet_id,
                "visible": sheet.visible,
                "target": sheet.target,
            }
            for index, sheet in listed
        ]
        _write_stdout(_encode(json.dumps(records, ensure_ascii=False, indent=2) + "\n"))
        return 0
    rows = [["index", "id", "visible", "name", "target"]]
    for index, sheet in listed:
        rows.append(
            [
                str(index),
                str(sheet.sheet_id),
                "yes" if sheet.visible else "no",
                _printable(sheet.name),
                _printable(sheet.target),
            ]
        )
    _write_stdout(_encode(_table(rows)))
    return 0


def _convert_single(
    source: str,
    output: str | None,
    selector: _Selector,
    options: plumtab.CsvOptions,
    all_sheets: bool,
    jobs: int,
    progress: Callable[[int, int], object] | None,
) -> None:
    """Converts one workbook: one sheet to stdout or to -o, or every sheet into the folder -o."""
    if output is None or output == "-":
        _write_sheet_to_stdout(source, selector, options, progress)
    elif all_sheets:
        write_all_sheets(source, output, options, _Slots(jobs), progress)
    elif output.endswith(("/", os.sep)) or os.path.isdir(output):
        # A folder (a trailing slash asks for one): named as with several workbooks.
        os.makedirs(output, exist_ok=True)
        target = path_inside(output, unique_file_names([workbook_stem(source)])[0])
        plumtab.write_sheet_to_csv(source, target, selector, options, progress=progress)
    else:
        # A link named by -o is kept and the file it names written, as the user asked.
        plumtab.write_sheet_to_csv(source, output, selector, options, progress=progress)


def run_convert(arguments: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    files: list[str] = arguments.files
    several = len(files) > 1
    output: str | None = arguments.output
    to_folder = several or arguments.all_sheets
    if to_folder and (output is None or output == "-"):
        what = "several workbooks" if several else "--all-sheets"
        parser.error(f"{what} need an output folder: -o DIR")

    options = options_from_arguments(arguments)
    selector: _Selector = -1
    if arguments.sheet is not None:
        # As bytes, so a name that the terminal's encoding could not decode still matches.
        selector = os.fsencode(arguments.sheet)
    elif arguments.index is not None:
        selector = arguments.index
    jobs = arguments.jobs or _default_jobs()
    to_stdout = output is None or output == "-"

    if not several:
        source = files[0]
        tqdm = _tqdm() if arguments.progress else None
        stdout_isatty = getattr(sys.stdout, "isatty", None)
        if to_stdout and stdout_isatty is not None and stdout_isatty():
            tqdm = None  # the bar would be drawn over the CSV
        bar = None if tqdm is None else _BytesBar(tqdm)
        if arguments.all_sheets:
            assert output is not None
            try:
                os.makedirs(output, exist_ok=True)
            except OSError as error:
                print(f"{PROG}: {output}: {_error_text(error)}", file=sys.stderr)
                return 1
        try:
            try:
                _convert_single(source, output, selector, options, arguments.all_sheets, jobs, bar)
            finally:
                if bar is not None:
                    bar.close()
        except Exception as error:
            if to_stdout and isinstance(error, BrokenPipeError):
                raise  # the reader went away: left to main()
            print(f"{PROG}: {source}: {_error_text(error)}", file=sys.stderr)
            return 1
        return 0

    assert output is not None
    try:
        os.makedirs(output, exist_ok=True)
    except OSError as error:
        print(f"{PROG}: {output}: {_error_text(error)}", file=sys.stderr)
        return 1

    work_list: list[tuple[str, Callable[[], object]]] = []
    suffix = "" if arguments.all_sheets else ".csv"
    names = unique_file_names((workbook_stem(f) for f in files), suffix, fallback="workbook")
    # One thread per workbook being converted, at most `jobs`; with --all-sheets each of them
    # converts its sheets in parallel with slots taken from one shared budget of `jobs`.
    slots = _Slots(jobs)
    for source, name in zip(files, names):
        if arguments.all_sheets:

            def work(source: str = source, name: str = name) -> object:
                folder = path_inside(output, name)
                made = not os.path.isdir(folder)
                folder = make_directory_inside(output, name)
                try:
                    return write_all_sheets(source, folder, options, slots)
                except BaseException:
                    if made:
                        # Left empty by the failed conversion: no folder for a failed workbook.
                        with contextlib.suppress(OSError):
                            os.rmdir(folder)
                    raise

        else:

            def work(source: str = source, name: str = name) -> object:
                target = path_inside(output, name)
                return plumtab.write_sheet_to_csv(source, target, selector, options)

        work_list.append((source, work))

    failures = _run_jobs(work_list, jobs, arguments.progress)
    if failures:
        failed = ", ".join(source for source, _ in failures)
        print(f"{PROG}: {len(failures)} of {len(files)} files failed: {failed}", file=sys.stderr)
    return 1 if failures else 0


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line with `argv` (default: sys.argv[1:]); returns the exit status."""
    parser = build_parser()
    arguments = parser.parse_args(argv)
    try:
        if arguments.command == "list":
            return run_list(arguments)
        return run_convert(arguments, arguments.command_parser)
    except BrokenPipeError:
        # The reader went away (plumtab convert big.xlsx | head); say nothing more.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
