"""The folder-conversion examples: threads, and Dask on a local cluster of two worker processes."""

from __future__ import annotations

import csv
import datetime
import io
import pathlib
import subprocess
import sys

import pytest
import xlsxwriter

import plumtab

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def write_book(path, seed):
    with xlsxwriter.Workbook(path) as book:
        date = book.add_format({"num_format": "yyyy-mm-dd"})
        for number in range(1 + seed % 3):
            sheet = book.add_worksheet(f"Sheet {number}" if number else "Data")
            sheet.write_row(0, 0, ["id", "label", "when"])
            for row in range(1, 20 + 7 * seed + number):
                sheet.write_number(row, 0, row * seed + 0.25)
                # Commas, quotes and line breaks, so rows are not simply lines.
                sheet.write_string(row, 1, f'item {row}, "{seed}"\nnext line')
                sheet.write_datetime(row, 2, datetime.date(2020 + seed, 1 + row % 12, 1), date)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """Five workbooks (two whose names differ only in case), one broken, and files to skip."""
    folder = tmp_path_factory.mktemp("workbooks")
    for seed, name in enumerate(["north.xlsx", "south.xlsx", "Report.xlsx", "report.xlsx"], 1):
        write_book(folder / name, seed)
    (folder / "broken.xlsx").write_bytes(b"this is no zip archive")
    (folder / "notes.txt").write_text("not a workbook")
    (folder / "~$north.xlsx").write_bytes(b"an Excel lock file")
    return folder


def expected_summary(folder):
    """The summary rows, worked out with direct conversions and the standard csv reader."""
    rows = []
    for path in sorted(folder.glob("*.xlsx")):
        if path.name.startswith("~$"):
            continue
        try:
            sheets = plumtab.get_sheet_list(path)
        except RuntimeError as error:
            rows.append(dict(file=path.name, sheet="", rows="", status="error", error=str(error)))
            continue
        for index, sheet in enumerate(sheets):
            text = plumtab.read_sheet_to_csv(path, index)
            records = list(csv.reader(io.StringIO(text, newline="")))
            rows.append(
                dict(
                    file=path.name, sheet=sheet.name, rows=str(len(records)), status="ok", error=""
                )
            )
    return rows


def run_example(script, folder, out, *extra):
    return subprocess.run(
        [sys.executable, str(EXAMPLES / script), str(folder), str(out), *extra],
        capture_output=True,
        text=True,
        timeout=300,
    )


@pytest.mark.parametrize(
    ("script", "extra"),
    [
        ("convert_folder_threads.py", ["--jobs", "3"]),
        ("convert_folder_dask.py", ["--workers", "2"]),
    ],
    ids=["threads", "dask"],
)
def test_folder_conversion_equals_direct_conversions(tmp_path, folder, script, extra):
    out = tmp_path / "out"
    result = run_example(script, folder, out, *extra)
    # The broken workbook fails; the others are converted all the same.
    assert result.returncode == 1, result.stderr
    assert "4 of 5 workbooks converted (8 sheets)" in result.stdout
    assert "failed: broken.xlsx" in result.stderr

    with open(out / "summary.csv", newline="", encoding="utf-8") as stream:
        summary = list(csv.DictReader(stream))
    assert [{k: v for k, v in row.items() if k != "csv"} for row in summary] == expected_summary(
        folder
    )

    # Each CSV holds exactly what a direct conversion of its sheet gives.
    written = set()
    for row in summary:
        if row["status"] != "ok":
            assert row["csv"] == ""
            continue
        target = out / row["csv"]
        assert target.parent.parent == out
        expected = plumtab.read_sheet_to_csv(folder / row["file"], row["sheet"])
        assert target.read_bytes() == expected.encode("utf-8")
        written.add(target.relative_to(out).as_posix())
    # The two workbooks whose names differ only in case get distinct folders.
    assert {name.split("/")[0] for name in written} == {"Report", "report_2", "north", "south"}
    on_disk = {p.relative_to(out).as_posix() for p in out.rglob("*.csv")} - {"summary.csv"}
    assert on_disk == written


def test_rows_are_counted_across_the_pieces_read(tmp_path):
    sys.path.insert(0, str(EXAMPLES))
    try:
        import convert_folder_threads as folder
    finally:
        sys.path.remove(str(EXAMPLES))
    path = tmp_path / "book.xlsx"
    write_book(path, 2)
    target = tmp_path / "data.csv"
    plumtab.write_sheet_to_csv(path, target)
    records = list(csv.reader(io.StringIO(plumtab.read_sheet_to_csv(path), newline="")))
    # Small pieces end inside quoted fields, between doubled quotes and before line feeds.
    for piece_size in (1, 2, 3, 5, 8, 1 << 20):
        assert folder.count_rows(str(target), piece_size) == len(records)
