"""Converts every workbook of a folder to CSV, several at once in threads.

    python examples/convert_folder_threads.py INPUT_DIR OUTPUT_DIR [--jobs N]

Each workbook's sheets go to OUTPUT_DIR/<workbook>/<sheet>.csv, and OUTPUT_DIR/summary.csv gets
one line per sheet, or one per workbook that failed, with the columns file, sheet, rows, csv,
status ("ok" or "error") and error. The exit status is 1 when a workbook failed.

plumtab releases the interpreter lock while it converts, so plain threads convert workbooks in
parallel. The CSV goes straight from plumtab to its file (write_multiple_sheets), never held in
memory, and the rows are counted by reading the file back in pieces.
examples/convert_folder_dask.py runs the same conversion on a Dask cluster.
"""

from __future__ import annotations

import argparse
import csv
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import plumtab
from plumtab import make_directory_inside, path_inside, unique_file_names, workbook_stem

SUMMARY = "summary.csv"
SUMMARY_FIELDS = ["file", "sheet", "rows", "csv", "status", "error"]


def find_workbooks(folder: str) -> list[str]:
    """The .xlsx files directly in `folder`, by name, without Excel's "~$" lock files."""
    return sorted(
        os.path.join(folder, name)
        for name in os.listdir(folder)
        if name.lower().endswith(".xlsx") and not name.startswith("~$")
    )


def plan(workbooks: list[str]) -> list[tuple[str, str]]:
    """(workbook, output folder name) pairs: one distinct, safe folder name per workbook."""
    names = unique_file_names(
        (workbook_stem(path) for path in workbooks), suffix="", taken=[SUMMARY], fallback="book"
    )
    return list(zip(workbooks, names))


def count_rows(path: str, piece_size: int = 1 << 20) -> int:
    """Rows of a CSV file written by plumtab: the line feeds outside quoted fields.

    Inside a quoted field a quote is always doubled, so the quotes seen so far tell whether a
    line feed ends a row. The file is read in pieces of `piece_size` bytes, never whole.
    """
    rows = 0
    quoted = False
    with open(path, "rb") as stream:
        while piece := stream.read(piece_size):
            parts = piece.split(b'"')
            # Between two quotes the state flips; line feeds count where it is unquoted.
            for index, part in enumerate(parts):
                if index:
                    quoted = not quoted
                if not quoted:
                    rows += part.count(b"\n")
    return rows


def convert_workbook(
    path: str,
    folder_name: str,
    output_dir: str,
    options: plumtab.CsvOptions | None = None,
    jobs: int = 1,
) -> list[dict]:
    """Writes every sheet of `path` into OUTPUT_DIR/<folder_name>/; returns its summary rows.

    `jobs` sheets are converted at once; one suits a caller that converts workbooks in
    parallel already.
    """
    options = options or plumtab.CsvOptions()
    file = os.path.basename(path)
    try:
        sheets = plumtab.get_sheet_list(path)
        names = [sheet.name for sheet in sheets]
        folder = make_directory_inside(output_dir, folder_name)
        targets = [path_inside(folder, name) for name in unique_file_names(names)]
        # One call for the sheets: the archive is opened and the shared strings read once,
        # and each CSV goes straight to its file, never held in memory. A second sheet of the
        # same name (possible in a hand-made workbook) is converted by its position.
        outputs: dict[str, str] = {}
        for index, (name, target) in enumerate(zip(names, targets)):
            if name in outputs:
                plumtab.write_sheet_to_csv(path, target, index, options, jobs=jobs)
            else:
                outputs[name] = target
        plumtab.write_multiple_sheets(path, outputs, options, jobs=jobs)
        return [
            {
                "file": file,
                "sheet": name,
                "rows": count_rows(target),
                "csv": os.path.relpath(target, output_dir),
                "status": "ok",
                "error": "",
            }
            for name, target in zip(names, targets)
        ]
    except (RuntimeError, OSError) as error:
        failed = dict.fromkeys(SUMMARY_FIELDS, "")
        failed.update(file=file, status="error", error=str(error))
        return [failed]


def write_summary(rows: list[dict], output_dir: str) -> str:
    path = os.path.join(output_dir, SUMMARY)
    with open(path, "w", newline="", encoding="utf-8") as stream:
        writer = csv.DictWriter(stream, SUMMARY_FIELDS)
        writer.writeheader()
        writer.writerows(rows)
    return path


def report(rows: list[dict], workbooks: int, summary: str) -> int:
    failed = sorted({row["file"] for row in rows if row["status"] != "ok"})
    sheets = sum(1 for row in rows if row["status"] == "ok")
    converted = workbooks - len(failed)
    print(f"{converted} of {workbooks} workbooks converted ({sheets} sheets): {summary}")
    for file in failed:
        print(f"failed: {file}", file=sys.stderr)
    return 1 if failed else 0


def make_parser(description: str) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("input_dir", help="folder holding the .xlsx workbooks")
    parser.add_argument("output_dir", help="folder for the CSV files and summary.csv")
    return parser


def main(argv: list[str] | None = None) -> int:
    parser = make_parser("Convert every workbook of a folder to CSV in threads.")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="threads")
    args = parser.parse_args(argv)
    os.makedirs(args.output_dir, exist_ok=True)
    workbooks = find_workbooks(args.input_dir)
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = pool.map(
            lambda job: convert_workbook(job[0], job[1], args.output_dir), plan(workbooks)
        )
        rows = [row for workbook_rows in results for row in workbook_rows]
    return report(rows, len(workbooks), write_summary(rows, args.output_dir))


if __name__ == "__main__":
    sys.exit(main())
