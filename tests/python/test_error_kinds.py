"""Errors by kind: a missing workbook, a missing sheet and an exceeded limit each raise their own
subclass of XlsxError (and of the matching built-in class), with the message unchanged."""

from __future__ import annotations

import io

import pytest

import plumtab
from conftest import package_parts, worksheet_xml

ONE_CELL = worksheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>')
# Each row is a few bytes of XML and 16,384 bytes of CSV: 5,000 of them outgrow the output
# allowance of a sheet this small.
SEPARATORS = worksheet_xml(
    "".join(f'<row r="{n}"><c r="XFD{n}"><v>1</v></c></row>' for n in range(1, 5001))
)


def limited(**fields: int) -> plumtab.CsvOptions:
    options = plumtab.CsvOptions()
    for name, value in fields.items():
        setattr(options, name, value)
    return options


# (id, sheet XML, call on the workbook's path, class, message with {path})
CASES = [
    (
        "missing workbook",
        None,
        lambda path: plumtab.read_sheet_to_csv(path),
        plumtab.XlsxFileNotFoundError,
        "XLSX parsing error: ZIP file does not exist: {path}",
    ),
    (
        "missing workbook, listed",
        None,
        lambda path: plumtab.get_sheet_list(path),
        plumtab.XlsxFileNotFoundError,
        "XLSX parsing error: ZIP file does not exist: {path}",
    ),
    (
        "sheet name",
        ONE_CELL,
        lambda path: plumtab.read_sheet_to_csv(path, "Nope"),
        plumtab.SheetNotFoundError,
        "Error reading XLSX file: Sheet not found: Nope",
    ),
    (
        "sheet index",
        ONE_CELL,
        lambda path: plumtab.read_sheet_to_csv(path, 3),
        plumtab.SheetNotFoundError,
        "Error reading XLSX file: Sheet index out of range: 3",
    ),
    (
        "one of several sheets",
        ONE_CELL,
        lambda path: plumtab.read_multiple_sheets(path, ["S", "Nope"]),
        plumtab.SheetNotFoundError,
        "Error reading XLSX file: Sheet not found: Nope",
    ),
    (
        "sheet written to an output",
        ONE_CELL,
        lambda path: plumtab.write_sheet_to_csv(path, io.BytesIO(), "Nope"),
        plumtab.SheetNotFoundError,
        "Error reading XLSX file: Sheet not found: Nope",
    ),
    (
        "entries",
        ONE_CELL,
        lambda path: plumtab.read_sheet_to_csv(path, 0, limited(max_entries=2)),
        plumtab.XlsxLimitError,
        "XLSX parsing error: ZIP file contains too many entries",
    ),
    (
        "entry size",
        ONE_CELL,
        lambda path: plumtab.read_sheet_to_csv(path, 0, limited(max_entry_size=100)),
        plumtab.XlsxLimitError,
        "XLSX parsing error: ZIP entry exceeds size limit: [Content_Types].xml",
    ),
    (
        "total size",
        ONE_CELL,
        lambda path: plumtab.read_sheet_to_csv(path, 0, limited(max_total_uncompressed=300)),
        plumtab.XlsxLimitError,
        "XLSX parsing error: ZIP file total uncompressed size exceeds limit",
    ),
    (
        "output allowance",
        SEPARATORS,
        lambda path: plumtab.read_sheet_to_csv(path),
        plumtab.XlsxLimitError,
        "Error reading XLSX file: Sheet parsing errors: Worksheet parsing error: "
        "CSV output too large for the worksheet's content",
    ),
]


@pytest.mark.parametrize(
    ("sheet", "call", "kind", "message"),
    [case[1:] for case in CASES],
    ids=[case[0] for case in CASES],
)
def test_each_kind_of_failure_raises_its_class(make_xlsx, tmp_path, sheet, call, kind, message):
    if sheet is None:
        path = str(tmp_path / "missing.xlsx")
    else:
        path = make_xlsx(package_parts({"S": sheet}))
    with pytest.raises(plumtab.XlsxError) as raised:
        call(path)
    assert type(raised.value) is kind
    assert str(raised.value) == message.format(path=path)


def test_the_kinds_are_also_the_built_in_classes_callers_already_catch():
    assert issubclass(plumtab.XlsxFileNotFoundError, FileNotFoundError)
    assert issubclass(plumtab.SheetNotFoundError, LookupError)
    for kind in (plumtab.XlsxFileNotFoundError, plumtab.SheetNotFoundError, plumtab.XlsxLimitError):
        assert issubclass(kind, plumtab.XlsxError) and issubclass(kind, RuntimeError)
        assert kind.__module__ == "plumtab"


def test_other_failures_stay_xlsx_error(make_xlsx):
    path = make_xlsx(package_parts({"S": "<worksheet"}))
    with pytest.raises(plumtab.XlsxError) as raised:
        plumtab.read_sheet_to_csv(path)
    assert type(raised.value) is plumtab.XlsxError
