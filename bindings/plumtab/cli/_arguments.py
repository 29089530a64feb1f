"""The command line's arguments: the parser of both commands, the checks of their values, and
the CsvOptions record that the flags describe."""

from __future__ import annotations

import argparse
import os
from typing import Callable

import plumtab

from ._streams import PROG

# The --numbers choices, by the names the command line takes.
_NUMBER_STYLES = {
    "fixed": plumtab.NumberStyle.FIXED,
    "shortest": plumtab.NumberStyle.SHORTEST,
    "displayed": plumtab.NumberStyle.DISPLAYED,
}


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


def _cell_range(value: str) -> str:
    try:
        plumtab.CsvOptions().cell_range = value
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None
    return value


def _row_count(value: str) -> int:
    if not value.isdigit() or int(value) < 1:
        raise argparse.ArgumentTypeError(f"{value!r} is not a positive whole number")
    return int(value)


def _jobs(value: str) -> int:
    try:
        number = int(value)
    except ValueError:
        number = 0
    if number < 1:
        raise argparse.ArgumentTypeError(f"{value!r} is not a positive whole number")
    return number


def default_jobs() -> int:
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
    listing.add_argument(
        "file", metavar="FILE", help="the XLSX workbook ('-': read it from standard input)"
    )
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
        "FILE '-' reads a workbook from standard input, once, whatever is converted; its\n"
        "outputs are named from the stem 'stdin'.\n"
        "When a workbook fails, the others are still converted and the exit status is 1.",
        formatter_class=_HelpFormatter,
    )
    convert.set_defaults(command_parser=convert)
    convert.add_argument(
        "files",
        metavar="FILE",
        nargs="+",
        help="the XLSX workbooks ('-': one read from standard input, its outputs named 'stdin')",
    )
    which = convert.add_argument_group("which sheets").add_mutually_exclusive_group()
    which.add_argument(
        "-s", "--sheet", metavar="NAME", help="convert the sheet with this exact name"
    )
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
        f"in parallel (default: the number of CPUs, here {default_jobs()})",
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
        "-d",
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
    content.add_argument(
        "--range",
        metavar="RANGE",
        type=_cell_range,
        help="write only this block of the sheet: B3:F100, a cell (B3), from a cell to the end "
        "(B3:), whole rows (3:100) or whole columns (B:F); its first column is the first field",
    )
    content.add_argument(
        "--max-rows",
        metavar="N",
        type=_row_count,
        help="write at most N rows, and read the sheet no further than they need",
    )
    content.add_argument(
        "--grid",
        action="store_true",
        help="give every row the same width and write the rows the file leaves out as empty "
        "rows, so that line N is row N (default: rows as stored, each up to its last cell)",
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
        f"{defaults.max_entry_size}, 4 GiB; the parts read whole, which hold no cells, are "
        "held to 256 MiB)",
    )
    limits.add_argument(
        "--max-total-uncompressed",
        metavar="BYTES",
        type=_size(64),
        default=defaults.max_total_uncompressed,
        help="largest uncompressed size of all entries together (default: "
        f"{defaults.max_total_uncompressed}, 16 GiB)",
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
    if arguments.range is not None:
        options.cell_range = arguments.range
    if arguments.max_rows is not None:
        options.max_rows = arguments.max_rows
    if arguments.grid:
        options.layout = plumtab.Layout.GRID
    return options
