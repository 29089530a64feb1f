"""Which rows a conversion writes: a cell range, a row limit that stops reading, and a grid."""

from __future__ import annotations

import io
import json
import pathlib
import subprocess
import sys
import zipfile

import pytest
import xlsxwriter

import plumtab
from conftest import package_parts, worksheet_xml

GRID = plumtab.Layout.GRID


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    """A report-style sheet: a merged title above the table, a note beside it, a hidden row, a
    hidden column, rows the writer leaves out, and a styled empty cell."""
    path = tmp_path_factory.mktemp("report") / "report.xlsx"
    with xlsxwriter.Workbook(path) as book:
        sheet = book.add_worksheet("Report")
        shaded = book.add_format({"bg_color": "#DDDDDD"})
        sheet.merge_range("B2:D2", "Sales by region")
        sheet.write_row(3, 1, ["region", "q1", "q2"])
        sheet.write_row(4, 1, ["north", 10, 20])
        sheet.write_row(5, 1, ["south", 30, 40])
        sheet.set_row(5, None, None, {"hidden": True})
        sheet.write_row(7, 1, ["west", 50, 60])
        sheet.write_string(4, 5, "note: estimates")
        sheet.set_column("E:E", None, None, {"hidden": True})
        sheet.write_string(4, 4, "in hidden column")
        sheet.write_blank(9, 2, None, shaded)
        book.add_worksheet("Other").write_string(0, 0, "other")
    return str(path)


@pytest.mark.parametrize(
    ("fields", "expected"),
    [
        # As stored: rows the writer left out (3, 7, 9) give no line.
        (
            {},
            ",Sales by region\n,region,q1,q2\n,north,10,20,in hidden column,note: estimates\n"
            ",south,30,40\n,west,50,60\n,,\n",
        ),
        # The table alone: its first column is the first field.
        ({"cell_range": "B4:D8"}, "region,q1,q2\nnorth,10,20\nsouth,30,40\nwest,50,60\n"),
        (
            {"cell_range": "b4:d8", "include_hidden_rows": False},
            "region,q1,q2\nnorth,10,20\nwest,50,60\n",
        ),
        (
            {"cell_range": "B4:", "include_hidden_columns": False},
            "region,q1,q2\nnorth,10,20,note: estimates\nsouth,30,40\nwest,50,60\n,\n",
        ),
        ({"cell_range": "5:6"}, ",north,10,20,in hidden column,note: estimates\n,south,30,40\n"),
        ({"cell_range": "$F$5"}, "note: estimates\n"),
        (
            {"max_rows": 3},
            ",Sales by region\n,region,q1,q2\n,north,10,20,in hidden column,note: estimates\n",
        ),
        # The merged title's corner lies outside the range; propagation still fills it.
        (
            {"cell_range": "C2:D2", "merged_handling": plumtab.MergedHandling.PROPAGATE},
            "Sales by region,Sales by region\n",
        ),
        # A grid: line N is row N, every row as wide as the last column holding a value.
        # A grid: line N is row N, every row as wide as the last column holding a value (the
        # styled empty C10 makes row 10 a row, not a column).
        (
            {"layout": GRID, "include_hidden_columns": False},
            ",,,,\n,Sales by region,,,\n,,,,\n,region,q1,q2,\n,north,10,20,note: estimates\n"
            ",south,30,40,\n,,,,\n,west,50,60,\n,,,,\n,,,,\n",
        ),
        # The width is that of the rows written.
        (
            {"layout": GRID, "include_hidden_columns": False, "max_rows": 4},
            ",,,\n,Sales by region,,\n,,,\n,region,q1,q2\n",
        ),
        (
            {"layout": GRID, "cell_range": "B4:D8"},
            "region,q1,q2\nnorth,10,20\nsouth,30,40\n,,\nwest,50,60\n",
        ),
        ({"layout": GRID, "cell_range": "B7:C9", "quote_all": True}, '"",""\n"west","50"\n"",""\n'),
    ],
)
def test_report_rows_in_every_conversion_function(report, tmp_path, fields, expected):
    options = plumtab.CsvOptions(**fields)
    texts = [
        plumtab.read_sheet_to_csv(report, 0, options),
        plumtab.read_sheet_to_csv(report, "Report", options),
        plumtab.read_specific_sheet(report, "Report", options),
        plumtab.read_multiple_sheets(report, ["Report", "Other"], options, jobs=1)["Report"],
        plumtab.read_multiple_sheets(report, ["Other", "Report"], options, jobs=2)["Report"],
    ]
    buffer = io.BytesIO()
    plumtab.write_sheet_to_csv(report, buffer, "Report", options)
    texts.append(buffer.getvalue().decode("utf-8"))
    target = tmp_path / "report.csv"
    plumtab.write_multiple_sheets(report, {"Report": target}, options, jobs=2)
    texts.append(target.read_bytes().decode("utf-8"))
    assert texts == [expected] * len(texts)


def test_bad_ranges_never_reach_a_conversion(report):
    with pytest.raises(ValueError, match="Invalid cell range 'Report!B4:D8'"):
        plumtab.CsvOptions(cell_range="Report!B4:D8")
    options = plumtab.CsvOptions()
    with pytest.raises(ValueError, match="Invalid cell range 'B4:D'"):
        options.cell_range = "B4:D"
    assert plumtab.read_sheet_to_csv(report, 0, options) == plumtab.read_sheet_to_csv(report)


# Runs in a child process, so that /proc/self/io counts only what the conversion reads.
READER = """
import json, sys
import plumtab

def read_bytes():
    with open("/proc/self/io") as io:
        return int(next(line for line in io if line.startswith("rchar:")).split()[1])

path, fields = sys.argv[1], json.loads(sys.argv[2])
if "merged_handling" in fields:
    fields["merged_handling"] = plumtab.MergedHandling.PROPAGATE
if "layout" in fields:
    fields["layout"] = plumtab.Layout.GRID
options = plumtab.CsvOptions(**fields)
before = read_bytes()
text = plumtab.read_sheet_to_csv(path, 0, options)
print(json.dumps({"read": read_bytes() - before, "text": text}))
"""


def read_in_child(path: pathlib.Path, **fields) -> tuple[int, str]:
    result = subprocess.run(
        [sys.executable, "-c", READER, str(path), json.dumps(fields)],
        capture_output=True,
        text=True,
        timeout=300,
        check=True,
    )
    answer = json.loads(result.stdout)
    return answer["read"], answer["text"]


@pytest.mark.skipif(not pathlib.Path("/proc/self/io").exists(), reason="needs /proc/self/io")
def test_a_row_limit_reads_only_the_start_of_the_worksheet(make_xlsx):
    # About 6 MiB of deflated worksheet: numbers that compress poorly.
    rows = []
    for r in range(1, 150_001):
        cells = "".join(
            f'<c r="{column}{r}"><v>{(r * 7919 + index * 104729) % 999983 / 997:.6f}</v></c>'
            for index, column in enumerate("ABCD")
        )
        rows.append(f'<row r="{r}">{cells}</row>')
    merged = '<mergeCells count="1"><mergeCell ref="A149000:B149001"/></mergeCells>'
    path = pathlib.Path(make_xlsx(package_parts({"Big": worksheet_xml("".join(rows), merged)})))
    with zipfile.ZipFile(path) as archive:
        stored = archive.getinfo("xl/worksheets/sheet1.xml").compress_size
    assert stored > 4 << 20

    full_read, full = read_in_child(path)
    first_lines = "".join(full.splitlines(keepends=True)[:100])
    assert full_read >= stored

    preview_read, preview = read_in_child(path, max_rows=100)
    assert preview == first_lines
    # At most the few pieces the inflating thread reads ahead: far from the whole part.
    assert preview_read < stored // 5

    ranged_read, ranged = read_in_child(path, cell_range="B50:C60", layout="GRID")
    assert ranged == "".join(
        ",".join(line.split(",")[1:3]) + "\n" for line in full.splitlines()[49:60]
    )
    assert ranged_read < stored // 5

    # Propagation needs the merged ranges stored after the rows: the part is read to its end
    # once, though rendering stops at the limit.
    propagated_read, propagated = read_in_child(path, max_rows=100, merged_handling="PROPAGATE")
    assert propagated == first_lines
    assert stored <= propagated_read < stored + stored // 5
