"""The cross-check against an independent reader (tests/fidelity): workbooks written by xlsxwriter
and openpyxl must match cell for cell, every corpus sheet must match or be explained, every odd
file must fail cleanly, and the comparison itself must see the faults it exists to catch."""

from __future__ import annotations

import datetime as dt
import pathlib
import sys

import pytest

# Both are missing on Python 3.10: python-calamine, the reference reader, requires 3.11, and so
# does tomllib, which reads the list of explained differences.
pytest.importorskip("python_calamine", reason="python-calamine, the reference reader, is absent")
pytest.importorskip("tomllib", reason="tomllib, which reads explained.toml, is Python 3.11's")

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "fidelity"))

import xlsxwriter

import plumtab
import workbook_check
from compare import DEFAULT, Difference, Value, compare_sheet, from_reference
from explanations import CATEGORY_TESTS, Context, load
from generated import write_all
from odd_files import check_odd_folder
from package_scan import Package, scan_sheet, scan_workbook
from reference import calamine_grid
from run import VARIANTS, run_corpus
from workbook_check import check_workbook


def describe(results) -> str:
    from run import detail as describe_result

    return "\n".join(
        f"{r.file} / {r.sheet} [{r.variant}] {r.status}: {describe_result(r)}"
        for r in results
        if r.status not in ("match", "explained")
    )


def test_generated_workbooks_match_the_other_reader(tmp_path):
    results = []
    for path in write_all(tmp_path):
        results.extend(check_workbook(str(path), path.name, VARIANTS))
    assert {r.file for r in results} == {
        "xlsxwriter_cells.xlsx",
        "xlsxwriter_inline.xlsx",
        "xlsxwriter_1904.xlsx",
        "openpyxl_cells.xlsx",
        "openpyxl_1904.xlsx",
    }
    assert describe(results) == ""
    assert all(r.status == "match" for r in results)
    # The big sheets were compared whole, not skipped.
    big = [r for r in results if r.sheet == "Big" and r.variant == DEFAULT.name]
    assert sorted(r.comparison.cells_compared for r in big) == [20000, 48000]


# One thread, and two that cut every part into chunks small enough that each real sheet and
# shared-strings table is read in several.
@pytest.fixture(params=[(1, None), (2, 700)], ids=["one-thread", "two-threads-small-chunks"])
def threads(request, monkeypatch):
    jobs, chunk_size = request.param
    monkeypatch.setattr(workbook_check, "JOBS", jobs)
    previous = plumtab._plumtab._set_chunk_size(chunk_size) if chunk_size else None
    yield jobs, chunk_size
    if previous is not None:
        plumtab._plumtab._set_chunk_size(previous)


def test_every_corpus_sheet_matches_or_is_explained(corpus_dir, threads):
    results, stale = run_corpus(corpus_dir, load())
    assert describe(results) == ""
    assert [f"{entry.file} / {entry.sheet}" for entry in stale] == []
    assert sum(1 for r in results if r.status == "match") > 0.9 * len(results)


def test_every_odd_file_fails_with_a_runtime_error_and_leaves_nothing(corpus_dir, threads):
    results = check_odd_folder(corpus_dir / "odd", *threads)
    assert [(r.file, r.outcome, r.message, r.leftovers) for r in results if not r.clean] == []
    assert all(
        r.message.startswith(("XLSX parsing error: ", "Error reading XLSX file: ")) for r in results
    )
    # Encrypted workbooks and legacy .xls files say what they are.
    compound = [
        r for r in results if "type_excel" in r.file or "protected" in r.file or "pwd" in r.file
    ]
    assert compound and all("OLE2 compound document" in r.message for r in compound)


# --- the comparison sees faults ---------------------------------------------------------------


@pytest.fixture
def small_book(tmp_path):
    path = tmp_path / "small.xlsx"
    with xlsxwriter.Workbook(path) as book:
        sheet = book.add_worksheet("S")
        stamp = book.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
        sheet.write_row(0, 0, ["name", "value", "when", "ok"])
        sheet.write_string(1, 0, "  padded")
        sheet.write_number(1, 1, 0.1234567)
        sheet.write_datetime(1, 2, dt.datetime(2024, 2, 29, 10, 0, 0), stamp)
        sheet.write_boolean(1, 3, True)
        sheet.write_formula(2, 1, "=1/0", None, "#DIV/0!")
        sheet.write_number(4, 1, 1e20)
        sheet.write_number(5, 1, 12345678901234.16)
    return str(path)


def compare_text(path: str, text: str):
    with Package(path) as package:
        workbook = scan_workbook(package)
        scan = scan_sheet(package, workbook.sheet_parts["S"])
    grid = calamine_grid(path, "S")
    from reference import openpyxl_values

    return compare_sheet(
        text,
        scan,
        grid,
        workbook.date1904,
        DEFAULT,
        lambda cells: openpyxl_values(path, "S", cells),
    )


@pytest.mark.parametrize(
    ("label", "change"),
    [
        ("a number off in the sixth decimal", ("0.123457", "0.123458")),
        ("a date one second late", ("2024-02-29T10:00:00", "2024-02-29T10:00:01")),
        ("a date shown as its serial", ("2024-02-29T10:00:00", "45351.416667")),
        ("a boolean flipped", ("TRUE", "FALSE")),
        ("leading blanks lost", ("  padded", "padded")),
        ("an error value changed", ("#DIV/0!", "#N/A")),
        ("a field moved one column right", (",#DIV/0!", ",,#DIV/0!")),
        (
            "a large number off by one part in 1e15",
            ("100000000000000000000", "100000000000000100000"),
        ),
        ("a 15-digit number off in its last digit", ("12345678901234.2", "12345678901234.3")),
        ("a row lost", ("\n,100000000000000000000\n", "\n")),
        ("an extra line", ("name,", "\nname,")),
    ],
)
def test_comparison_reports_a_changed_csv(small_book, label, change):
    text = plumtab.read_sheet_to_csv(small_book, 0)
    assert compare_text(small_book, text).matches
    old, new = change
    assert old in text, label
    changed = compare_text(small_book, text.replace(old, new, 1))
    assert not changed.matches, label


def test_comparison_reads_numbers_to_six_decimals_and_dates_to_the_second():
    assert from_reference(dt.datetime(2024, 1, 1, 23, 59, 59, 600000), False) == Value(
        "instant", (2024, 1, 2, 0, 0, 0)
    )
    assert from_reference(dt.time(12, 0), False) == Value("instant", (1899, 12, 31, 12, 0, 0))
    assert from_reference(dt.time(0, 0), False) == Value("instant", (1900, 1, 1, 0, 0, 0))
    assert from_reference(dt.time(6, 0), True) == Value("instant", (1904, 1, 1, 6, 0, 0))
    assert from_reference(dt.timedelta(days=1, hours=6), False) == Value(
        "instant", (1900, 1, 1, 6, 0, 0)
    )
    assert from_reference(dt.timedelta(days=61), False) == Value("instant", (1900, 3, 1, 0, 0, 0))


# --- every category of the explained list admits only what it claims ---------------------------


def diff(plumtab_text, kind, value, source="calamine", cell="B2"):
    return Difference(cell, plumtab_text, Value(kind, value), source)


@pytest.mark.parametrize(
    ("category", "difference", "context", "admitted"),
    [
        ("whitespace-trimmed-by-calamine", diff("BB  ", "text", "BB"), None, True),
        ("whitespace-trimmed-by-calamine", diff("Regular Bold", "text", "RegularBold"), None, True),
        # A blank that plumtab lost is a fault, not calamine's trimming.
        ("whitespace-trimmed-by-calamine", diff("", "text", " "), None, False),
        (
            "whitespace-trimmed-by-calamine",
            diff("BB  ", "text", "BB", source="openpyxl"),
            None,
            False,
        ),
        ("whitespace-trimmed-by-calamine", diff("BC  ", "text", "BB"), None, False),
        ("negative-date-serial", diff("-1.2", "instant", (1899, 12, 31, 19, 12, 0)), None, True),
        ("negative-date-serial", diff("1.2", "instant", (1900, 1, 1, 4, 48, 0)), None, False),
        (
            "iso-date-cell-text",
            diff("2021-12-31T23:44:51.894", "instant", (2021, 12, 31, 23, 44, 52)),
            None,
            True,
        ),
        (
            "iso-date-cell-text",
            diff("23:44:51.894", "instant", (1899, 12, 31, 23, 44, 52)),
            None,
            True,
        ),
        (
            "iso-date-cell-text",
            diff("2021-12-31T23:44:49.894", "instant", (2021, 12, 31, 23, 44, 52)),
            None,
            False,
        ),
        (
            "iso-date-cell-text",
            diff("2021-12-31T23:44:52", "instant", (2021, 12, 31, 23, 44, 53)),
            None,
            False,
        ),
        ("escape-left-literal-by-calamine", diff("쇯", "text", "_xC1EF_"), None, True),
        ("escape-left-literal-by-calamine", diff("x", "text", "_xC1EF_"), None, False),
        (
            "escape-left-literal-by-calamine",
            diff("\U00010405", "text", "_xD801__xDC05_"),
            None,
            True,
        ),
        (
            "string-cut-at-cell-limit",
            diff("a" * 32767, "text", "a" * 40000, source="openpyxl"),
            None,
            True,
        ),
        ("string-cut-at-cell-limit", diff("a" * 32766, "text", "a" * 40000), None, False),
        (
            "duplicate-zip-entry",
            diff("v1", "empty", None),
            Context(["xl/worksheets/sheet1.xml"]),
            True,
        ),
        ("duplicate-zip-entry", diff("v1", "empty", None), Context([]), False),
    ],
)
def test_explanation_categories_admit_only_their_own_differences(
    category, difference, context, admitted
):
    assert CATEGORY_TESTS[category](difference, context or Context([])) is admitted


def test_the_explained_list_names_known_categories_with_reasons():
    explanations = load()
    assert set(explanations.reasons) == set(CATEGORY_TESTS)
    assert all(len(reason) > 80 for reason in explanations.reasons.values())
    assert all(entry.categories for entry in explanations.entries)
