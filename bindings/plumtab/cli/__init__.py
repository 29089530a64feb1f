"""The plumtab command line: list the sheets of a workbook, convert sheets to CSV files.

    plumtab list FILE [--visible] [--json]
    plumtab convert FILE [--sheet NAME | --index N] [-o OUT.csv] [options]
    plumtab convert FILE --all-sheets -o DIR [options]
    plumtab convert FILE FILE ... -o DIR [--all-sheets] [--jobs N] [options]

FILE '-' reads the workbook from standard input (`cat book.xlsx | plumtab convert -`).

Exit status: 0 on success, 1 when a file could not be converted, 2 for bad usage.

By concern:
    plumtab._targets      names and output targets: safe, distinct file names, paths kept inside
                          the output folder (public as plumtab.unique_file_names and others)
    cli._arguments        the parser, the checks of the flags' values, the CsvOptions they give
    cli._jobs             the --jobs budget, every sheet of a workbook into a folder, workbooks
                          converted on threads
    cli._streams          standard input (a workbook), standard output (the CSV, the sheet
                          list) and standard error (messages, progress bars)
    cli._commands         `list`, `convert` and main()
"""

from .._targets import (
    make_directory_inside,
    path_inside,
    safe_file_stem,
    unique_file_names,
    workbook_stem,
)
from ._arguments import build_parser, limits_from_arguments, options_from_arguments
from ._commands import main, run_convert, run_list
from ._jobs import write_all_sheets
from ._streams import PROG

__all__ = [
    "PROG",
    "build_parser",
    "limits_from_arguments",
    "main",
    "make_directory_inside",
    "options_from_arguments",
    "path_inside",
    "run_convert",
    "run_list",
    "safe_file_stem",
    "unique_file_names",
    "workbook_stem",
    "write_all_sheets",
]
