"""The commands: `plumtab list` and `plumtab convert`, and main(), which runs the one asked for."""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import sys
from collections.abc import Sequence
from typing import Callable

import plumtab

from .._targets import make_directory_inside, path_inside, unique_file_names
from ._arguments import build_parser, default_jobs, limits_from_arguments, options_from_arguments
from ._jobs import Slots, run_jobs, write_all_sheets
from ._streams import (
    PROG,
    STDIN,
    BytesBar,
    Selector,
    error_text,
    input_stem,
    terminal_bar_class,
    workbook_of,
    write_sheet_to_stdout,
    write_stdout,
)


def _encode(text: str) -> bytes:
    return text.encode("utf-8")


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
        sheets = plumtab.get_sheet_list(
            workbook_of(arguments.file), limits_from_arguments(arguments)
        )
    except Exception as error:  # noqa: BLE001 - reported, exit status 1
        print(f"{PROG}: {arguments.file}: {error_text(error)}", file=sys.stderr)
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
        write_stdout(_encode(json.dumps(records, ensure_ascii=False, indent=2) + "\n"))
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
    write_stdout(_encode(_table(rows)))
    return 0


def _convert_single(
    file: str,
    output: str | None,
    selector: Selector,
    options: plumtab.CsvOptions,
    all_sheets: bool,
    jobs: int,
    progress: Callable[[int, int], object] | None,
) -> None:
    """Converts one workbook: one sheet to stdout or to -o, or every sheet into the folder -o."""
    source = workbook_of(file)
    if output is None or output == "-":
        write_sheet_to_stdout(source, selector, options, progress, jobs)
    elif all_sheets:
        write_all_sheets(source, output, options, Slots(jobs), progress)
    elif output.endswith(("/", os.sep)) or os.path.isdir(output):
        # A folder (a trailing slash asks for one): named as with several workbooks.
        os.makedirs(output, exist_ok=True)
        target = path_inside(output, unique_file_names([input_stem(file)])[0])
        plumtab.write_sheet_to_csv(source, target, selector, options, jobs=jobs, progress=progress)
    else:
        # A link named by -o is kept and the file it names written, as the user asked.
        plumtab.write_sheet_to_csv(source, output, selector, options, jobs=jobs, progress=progress)


def _make_folder(folder: str) -> bool:
    """Creates the output folder when missing; says why on stderr when it cannot."""
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        print(f"{PROG}: {folder}: {error_text(error)}", file=sys.stderr)
        return False
    return True


def run_convert(arguments: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    files: list[str] = arguments.files
    several = len(files) > 1
    output: str | None = arguments.output
    to_folder = several or arguments.all_sheets
    if to_folder and (output is None or output == "-"):
        what = "several workbooks need" if several else "--all-sheets needs"
        parser.error(f"{what} an output folder: -o DIR")
    if files.count(STDIN) > 1:
        parser.error(f"standard input ('{STDIN}') can be read only once")

    options = options_from_arguments(arguments)
    selector: Selector = -1
    if arguments.sheet is not None:
        # As bytes, so a name that the terminal's encoding could not decode still matches.
        selector = os.fsencode(arguments.sheet)
    elif arguments.index is not None:
        selector = arguments.index
    jobs = arguments.jobs or default_jobs()
    to_stdout = output is None or output == "-"

    if not several:
        source = files[0]
        tqdm = terminal_bar_class() if arguments.progress else None
        stdout_isatty = getattr(sys.stdout, "isatty", None)
        if to_stdout and stdout_isatty is not None and stdout_isatty():
            tqdm = None  # the bar would be drawn over the CSV
        bar = None if tqdm is None else BytesBar(tqdm)
        if arguments.all_sheets:
            assert output is not None
            if not _make_folder(output):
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
            print(f"{PROG}: {source}: {error_text(error)}", file=sys.stderr)
            return 1
        return 0

    assert output is not None
    if not _make_folder(output):
        return 1

    work_list: list[tuple[str, Callable[[], object]]] = []
    suffix = "" if arguments.all_sheets else ".csv"
    names = unique_file_names((input_stem(f) for f in files), suffix, fallback="workbook")
    # One thread per workbook being converted, at most `jobs`; with --all-sheets each of them
    # converts its sheets in parallel with slots taken from one shared budget of `jobs`.
    slots = Slots(jobs)
    for source, name in zip(files, names):
        if arguments.all_sheets:

            def work(source: str = source, name: str = name) -> object:
                folder = path_inside(output, name)
                made = not os.path.isdir(folder)
                folder = make_directory_inside(output, name)
                try:
                    return write_all_sheets(workbook_of(source), folder, options, slots)
                except BaseException:
                    if made:
                        # Left empty by the failed conversion: no folder for a failed workbook.
                        with contextlib.suppress(OSError):
                            os.rmdir(folder)
                    raise

        else:

            def work(source: str = source, name: str = name) -> object:
                target = path_inside(output, name)
                # The budget of --jobs goes to the workbooks converted at once.
                return plumtab.write_sheet_to_csv(
                    workbook_of(source), target, selector, options, jobs=1
                )

        work_list.append((source, work))

    failures = run_jobs(work_list, jobs, arguments.progress)
    if failures:
        failed = ", ".join(source for source, _ in failures)
        print(f"{PROG}: {len(failures)} of {len(files)} files failed: {failed}", file=sys.stderr)
    return 1 if failures else 0


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line with `argv` (default: sys.argv[1:]); returns the exit status."""
    parser = build_parser()
    arguments, unknown = parser.parse_known_args(argv)
    if unknown:
        # Reported by the command's own parser, so the usage shown is the command's.
        arguments.command_parser.error(f"unrecognized arguments: {' '.join(unknown)}")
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
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 130
