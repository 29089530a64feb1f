"""Listing the sheets of a workbook from Python."""

import os
import pathlib

import pytest
import xlsxwriter

import plumtab
from conftest import package_parts, relationships_xml, workbook_xml, worksheet_xml


def names(sheets):
    return [(s.name, s.sheet_id, s.visible) for s in sheets]


def test_lists_sheets_of_a_real_workbook_with_hidden_ones(tmp_path):
    path = tmp_path / "book.xlsx"
    with xlsxwriter.Workbook(path) as book:
        book.add_worksheet("Summary")
        book.add_worksheet("Hidden").hide()
        book.add_worksheet("Data")
        book.add_worksheet("Secret").very_hidden()
    sheets = plumtab.get_sheet_list(str(path))
    assert names(sheets) == [
        ("Summary", 1, True),
        ("Hidden", 2, False),
        ("Data", 3, True),
        ("Secret", 4, False),
    ]
    assert [s.target for s in sheets] == [f"worksheets/sheet{i}.xml" for i in range(1, 5)]
    assert [s.name for s in plumtab.get_visible_sheets(str(path))] == ["Summary", "Data"]
    assert repr(sheets[1]) == "SheetMetadata(name='Hidden', sheet_id=2, visible=False)"


def test_only_hidden_sheets_and_no_sheets_give_empty_visible_lists(make_xlsx):
    hidden = make_xlsx(package_parts({"Only": worksheet_xml("")}, hidden=("Only",)))
    assert plumtab.get_visible_sheets(hidden) == []
    assert len(plumtab.get_sheet_list(hidden)) == 1
    parts = package_parts({})
    empty = make_xlsx(parts)
    assert plumtab.get_sheet_list(empty) == []
    assert plumtab.get_visible_sheets(empty) == []


def test_listing_reads_no_worksheet(make_xlsx):
    parts = package_parts({"A": worksheet_xml("")})
    del parts["xl/worksheets/sheet1.xml"]
    assert names(plumtab.get_sheet_list(make_xlsx(parts))) == [("A", 1, True)]


def test_files_from_writers_with_absolute_targets_and_prefixes(make_xlsx):
    # openpyxl and the Open XML SDK write absolute targets; .NET writers prefix elements.
    parts = package_parts({})
    parts["xl/workbook.xml"] = (
        '<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
        '<x:sheets><x:sheet name="Report" sheetId="5" r:id="R1a"/></x:sheets></x:workbook>'
    )
    parts["xl/_rels/workbook.xml.rels"] = relationships_xml(
        ("R1a", "worksheet", "/xl/worksheets/report.xml")
    )
    sheets = plumtab.get_sheet_list(make_xlsx(parts))
    assert names(sheets) == [("Report", 5, True)]
    assert sheets[0].target == "/xl/worksheets/report.xml"


def test_path_arguments(make_xlsx, tmp_path):
    path = make_xlsx(package_parts({"A": worksheet_xml("")}))
    for form in (path, os.fsencode(path), bytearray(os.fsencode(path)), pathlib.Path(path)):
        assert names(plumtab.get_sheet_list(form)) == [("A", 1, True)]
    # A file name that is not valid UTF-8 still opens, through os.fsencode.
    odd = tmp_path / os.fsdecode(b"caf\xe9.xlsx")
    os.rename(path, odd)
    assert names(plumtab.get_sheet_list(str(odd))) == [("A", 1, True)]
    with pytest.raises(TypeError):
        plumtab.get_sheet_list(42)


def test_failures_reach_python_with_exact_messages(make_xlsx, tmp_path):
    missing = str(tmp_path / "missing.xlsx")
    with pytest.raises(plumtab.XlsxError) as error:
        plumtab.get_sheet_list(missing)
    assert str(error.value) == f"XLSX parsing error: ZIP file does not exist: {missing}"

    text = tmp_path / "notes.xlsx"
    text.write_text("not a zip archive")
    with pytest.raises(RuntimeError) as error:
        plumtab.get_visible_sheets(str(text))
    assert str(error.value) == f"XLSX parsing error: Failed to open ZIP file: {text}"

    parts = package_parts({"A": worksheet_xml("")})
    del parts["_rels/.rels"]
    with pytest.raises(RuntimeError) as error:
        plumtab.get_sheet_list(make_xlsx(parts))
    assert str(error.value) == "XLSX parsing error: Missing _rels/.rels in OPC package"

    parts = package_parts({"A": worksheet_xml("")})
    parts["xl/workbook.xml"] = workbook_xml('<sheet name="Data" sheetId="1" r:id="rId7"/>')
    with pytest.raises(RuntimeError) as error:
        plumtab.get_sheet_list(make_xlsx(parts))
    assert (
        str(error.value) == "XLSX parsing error: Relationship not found for sheet: Data (r:id=rId7)"
    )

    parts = package_parts({"A": worksheet_xml("")})
    del parts["xl/_rels/workbook.xml.rels"]
    with pytest.raises(RuntimeError) as error:
        plumtab.get_sheet_list(make_xlsx(parts))
    assert str(error.value) == (
        "XLSX parsing error: Missing workbook relationships file: xl/_rels/workbook.xml.rels"
    )


def limits(**fields):
    options = plumtab.CsvOptions()
    for name, value in fields.items():
        setattr(options, name, value)
    return options


@pytest.mark.parametrize("listing", [plumtab.get_sheet_list, plumtab.get_visible_sheets])
def test_listing_takes_the_archive_limits_from_the_options(make_xlsx, listing):
    path = make_xlsx(package_parts({"A": worksheet_xml(""), "B": worksheet_xml("")}))
    refusals = [
        (limits(max_entries=5), "XLSX parsing error: ZIP file contains too many entries"),
        (limits(max_entry_size=100), "XLSX parsing error: ZIP entry exceeds size limit: "),
        (
            limits(max_total_uncompressed=100),
            "XLSX parsing error: ZIP file total uncompressed size exceeds limit",
        ),
    ]
    for options, message in refusals:
        with pytest.raises(plumtab.XlsxError) as error:
            listing(path, options)
        assert str(error.value).startswith(message)
    expected = [("A", 1, True), ("B", 2, True)]
    assert names(listing(path, limits(max_entries=7))) == expected
    assert names(listing(path, options=None)) == expected
    assert names(listing(path)) == expected


def test_listing_goes_past_the_default_entry_count_when_allowed(make_xlsx):
    parts = package_parts({"A": worksheet_xml("")})
    parts.update({f"media/padding{index}.bin": b"" for index in range(10_001)})
    path = make_xlsx(parts)
    with pytest.raises(plumtab.XlsxError, match="too many entries"):
        plumtab.get_sheet_list(path)
    assert names(plumtab.get_sheet_list(path, limits(max_entries=20_000))) == [("A", 1, True)]


def test_external_entities_are_never_read(make_xlsx, tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("TOP-SECRET")
    parts = package_parts({"A": worksheet_xml("")})
    parts["xl/workbook.xml"] = (
        f'<?xml version="1.0"?><!DOCTYPE workbook [<!ENTITY ext SYSTEM "file://{secret}">]>'
        + workbook_xml('<sheet name="&ext;" sheetId="1" r:id="rId1"/>').split("?>", 1)[1]
    )
    try:
        listed = plumtab.get_sheet_list(make_xlsx(parts))
    except RuntimeError as error:
        assert "TOP-SECRET" not in str(error)
    else:
        assert all("TOP-SECRET" not in s.name for s in listed)


def test_every_corpus_file_lists_and_every_odd_file_fails_cleanly(corpus_dir):
    failures = []
    for path in sorted((corpus_dir / "files").iterdir()):
        try:
            plumtab.get_sheet_list(str(path))
        except RuntimeError as error:
            failures.append(f"{path.name}: {error}")
    assert failures == []
    for path in sorted((corpus_dir / "odd").iterdir()):
        try:
            plumtab.get_sheet_list(str(path))
        except RuntimeError as error:
            assert str(error).startswith(("XLSX parsing error: ", "Error reading XLSX file: "))
