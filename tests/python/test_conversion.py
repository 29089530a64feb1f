"""Converting sheets to CSV end to end, from workbooks written by real writers and by hand."""

import datetime
import os
import stat

import openpyxl
import pytest
import xlsxwriter

import plumtab
from conftest import package_parts, strings_files, workbook_xml, worksheet_xml

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def options(**fields):
    result = plumtab.CsvOptions()
    for name, value in fields.items():
        setattr(result, name, value)
    return result


@pytest.fixture
def xlsxwriter_book(tmp_path):
    """A workbook written by xlsxwriter with every kind of cell the converter renders."""
    path = tmp_path / "xlsxwriter.xlsx"
    with xlsxwriter.Workbook(path) as book:
        date = book.add_format({"num_format": "yyyy-mm-dd"})
        stamp = book.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
        money = book.add_format({"num_format": "#,##0.00;[Red]-#,##0.00"})
        data = book.add_worksheet("Data")
        data.write_row(0, 0, ["name", "when", "amount", "ok", "note"])
        data.write_string(1, 0, "Ann")
        data.write_datetime(1, 1, datetime.date(2024, 2, 29), date)
        data.write_number(1, 2, 1234.5, money)
        data.write_boolean(1, 3, True)
        data.write_string(1, 4, 'say "hi", twice')
        data.write_string(2, 0, "Bob")
        data.write_datetime(2, 1, datetime.datetime(2024, 3, 15, 10, 0, 0), stamp)
        data.write_number(2, 2, -0.1)
        data.write_boolean(2, 3, False)
        data.write_string(2, 4, "two\nlines")
        data.write_formula(3, 2, "=C2+C3", None, 1234.4)
        data.write_formula(3, 4, '="x"&"y"', None, "xy")
        data.write_string(4, 0, "Zürich – 東京")
        merged = book.add_worksheet("Merged")
        merged.merge_range("A1:C1", "Title", book.add_format({"bold": True}))
        merged.merge_range("A2:A3", 42)
        merged.write_string(1, 1, "b2")
        merged.write_string(2, 2, "c3")
        hidden = book.add_worksheet("Hidden")
        hidden.write_row(0, 0, ["a", "b", "c"])
        hidden.write_row(1, 0, ["d", "e", "f"])
        hidden.set_row(1, None, None, {"hidden": True})
        hidden.set_column("B:B", None, None, {"hidden": True})
        hidden.hide()
    return str(path)


@pytest.fixture
def openpyxl_book(tmp_path):
    path = tmp_path / "openpyxl.xlsx"
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Sheet"
    sheet.append(["text", 1, 2.25, True, datetime.datetime(2023, 3, 15, 12, 0, 0)])
    sheet.append(["  padded  ", None, -3, False, datetime.date(1999, 12, 31)])
    sheet["A4"] = "after a gap"
    sheet.merge_cells("B4:C5")
    sheet["B4"] = "merged"
    other = book.create_sheet("Other")
    other["A1"] = "second sheet"
    book.save(path)
    return str(path)


def test_xlsxwriter_workbook_renders_every_cell_kind(xlsxwriter_book):
    assert plumtab.read_sheet_to_csv(xlsxwriter_book) == (
        "name,when,amount,ok,note\n"
        'Ann,2024-02-29,1234.5,TRUE,"say ""hi"", twice"\n'
        'Bob,2024-03-15T10:00:00,-0.1,FALSE,"two\nlines"\n'
        ",,1234.4,,xy\n"
        "Zürich – 東京\n"
    )


def test_openpyxl_workbook_with_inline_strings_and_absolute_targets(openpyxl_book):
    assert plumtab.read_sheet_to_csv(openpyxl_book, "Sheet") == (
        "text,1,2.25,TRUE,2023-03-15T12:00:00\n"
        "  padded  ,,-3,FALSE,1999-12-31\n"
        "after a gap,merged\n"
        "\n"  # openpyxl writes the merged range's second row as an empty row
    )
    assert plumtab.read_sheet_to_csv(openpyxl_book, 1) == "second sheet\n"


def test_merged_values_propagate_in_files_from_both_writers(xlsxwriter_book, openpyxl_book):
    propagate = options(merged_handling=plumtab.MergedHandling.PROPAGATE)
    # xlsxwriter fills a merged range with empty styled cells.
    assert plumtab.read_sheet_to_csv(xlsxwriter_book, "Merged") == "Title,,\n42,b2\n,,c3\n"
    assert plumtab.read_sheet_to_csv(xlsxwriter_book, "Merged", propagate) == (
        "Title,Title,Title\n42,b2\n42,,c3\n"
    )
    assert plumtab.read_sheet_to_csv(openpyxl_book, 0, propagate).splitlines()[2:] == [
        "after a gap,merged,merged",
        ",merged,merged",
    ]


def test_hidden_rows_and_columns(xlsxwriter_book):
    assert plumtab.read_sheet_to_csv(xlsxwriter_book, "Hidden") == "a,b,c\nd,e,f\n"
    hide = options(include_hidden_rows=False, include_hidden_columns=False)
    assert plumtab.read_sheet_to_csv(xlsxwriter_book, "Hidden", hide) == "a,c\n"


def test_dates_as_raw_serial_numbers(xlsxwriter_book):
    raw = options(date_mode=plumtab.DateMode.RAW)
    lines = plumtab.read_sheet_to_csv(xlsxwriter_book, "Data", raw).splitlines()
    assert lines[1].split(",")[1] == "45351"
    assert lines[2].split(",")[1] == "45366.416667"


@pytest.mark.parametrize(
    ("fields", "expected"),
    [
        ({"delimiter": ";"}, 'a,b;2.5;x\n;;"q;r"\n'),
        ({"delimiter": "\t"}, "a,b\t2.5\tx\n\t\tq;r\n"),
        ({"delimiter": "\x00"}, '"a,b",2.5,x\n,,q;r\n'),
        ({"quote_all": True}, '"a,b","2.5","x"\n"","","q;r"\n'),
        ({"include_bom": True}, '\ufeff"a,b",2.5,x\n,,q;r\n'),
        ({"newline": plumtab.Newline.CRLF}, '"a,b",2.5,x\r\n,,q;r\r\n'),
    ],
)
def test_output_options(make_xlsx, fields, expected):
    sheet = worksheet_xml(
        '<row r="1"><c r="A1" t="inlineStr"><is><t>a,b</t></is></c><c r="B1"><v>2.5</v></c>'
        '<c r="C1" t="inlineStr"><is><t>x</t></is></c></row>'
        '<row r="2"><c r="C2" t="inlineStr"><is><t>q;r</t></is></c></row>'
    )
    path = make_xlsx(package_parts({"S": sheet}))
    assert plumtab.read_sheet_to_csv(path, "S", options(**fields)) == expected


def test_crlf_rewrites_line_feeds_inside_fields_once(make_xlsx):
    sheet = worksheet_xml(
        '<row r="1"><c r="A1" t="inlineStr"><is><t>a\nb</t></is></c>'
        '<c r="B1" t="inlineStr"><is><t>c_x000D_\nd</t></is></c></row>'
    )
    path = make_xlsx(package_parts({"S": sheet}))
    crlf = options(newline=plumtab.Newline.CRLF)
    assert plumtab.read_sheet_to_csv(path, 0, crlf) == '"a\r\nb","c\r\nd"\r\n'


def test_surrogate_pair_escapes_give_one_character(make_xlsx):
    # Shared strings, inline strings and formula results alike; a lone half stays as written.
    parts = package_parts(
        {
            "S": worksheet_xml(
                '<row r="1"><c r="A1" t="s"><v>0</v></c>'
                '<c r="B1" t="inlineStr"><is><t>b_xD83D__xDE00_</t></is></c>'
                '<c r="C1" t="str"><f>X1</f><v>_xd83d__xde00_c</v></c>'
                '<c r="D1" t="inlineStr"><is><t>_xD83D_ _xDE00_</t></is></c></row>'
            )
        }
    )
    parts["xl/sharedStrings.xml"] = (
        '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        "<si><t>a_xD83D__xDE00_</t></si></sst>"
    )
    path = make_xlsx(parts)
    assert (
        plumtab.read_sheet_to_csv(path) == "a\U0001f600,b\U0001f600,\U0001f600c,_xD83D_ _xDE00_\n"
    )


def test_malformed_parts_print_nothing(make_xlsx, capfd):
    broken = package_parts({"S": worksheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>')})
    broken["xl/workbook.xml"] = broken["xl/workbook.xml"].replace("</sheets>", "<sheets>")
    with pytest.raises(plumtab.XlsxError):
        plumtab.get_sheet_list(make_xlsx(broken))

    unstyled = package_parts({"S": worksheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>')})
    unstyled["xl/styles.xml"] = "<styleSheet><cellXfs></styleSheet>"
    assert plumtab.read_sheet_to_csv(make_xlsx(unstyled)) == "1\n"

    for sheet in [
        '<?xml version="1.0" encoding="ISO-8859-1"?><worksheet><sheetData></row>',
        "<!DOCTYPE worksheet><worksheet><sheetData>&nope;</sheetData></worksheet>",
        "<worksheet><sheetData></row>",
    ]:
        with pytest.raises(plumtab.XlsxError):
            plumtab.read_sheet_to_csv(make_xlsx(package_parts({"S": sheet})))
    assert capfd.readouterr() == ("", "")


def test_bom_with_an_empty_sheet_is_just_the_mark(make_xlsx):
    path = make_xlsx(package_parts({"Empty": worksheet_xml("")}))
    assert plumtab.read_sheet_to_csv(path, 0, options(include_bom=True)) == "\ufeff"
    assert plumtab.read_sheet_to_csv(path) == ""


def test_sheet_selection(make_xlsx):
    parts = package_parts(
        {
            "First": worksheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>'),
            "Second": worksheet_xml('<row r="1"><c r="A1"><v>2</v></c></row>'),
            "Sheet1": worksheet_xml('<row r="1"><c r="A1"><v>3</v></c></row>'),
        },
        hidden=("First",),
    )
    path = make_xlsx(parts)
    assert plumtab.read_sheet_to_csv(path) == "1\n"
    assert plumtab.read_sheet_to_csv(path, -1) == "1\n"
    assert plumtab.read_sheet_to_csv(path, 1) == "2\n"
    assert plumtab.read_sheet_to_csv(path, "Sheet1") == "3\n"
    assert plumtab.read_sheet_to_csv(path, b"Second") == "2\n"
    assert plumtab.read_sheet_to_csv(xlsx_path=path, sheet=2, options=plumtab.CsvOptions()) == "3\n"
    assert plumtab.read_specific_sheet(path, "First") == "1\n"
    assert (
        plumtab.read_specific_sheet(xlsx_path=path, sheet_name="Second", options=options()) == "2\n"
    )
    for index in (3, -2, 2**31 - 1):
        with pytest.raises(RuntimeError) as error:
            plumtab.read_sheet_to_csv(path, index)
        assert str(error.value) == f"Error reading XLSX file: Sheet index out of range: {index}"
    for name in ("sheet1", "Missing", " First"):
        with pytest.raises(RuntimeError) as error:
            plumtab.read_sheet_to_csv(path, name)
        assert str(error.value) == f"Error reading XLSX file: Sheet not found: {name}"
    with pytest.raises(TypeError):
        plumtab.read_sheet_to_csv(path, 1.0)
    with pytest.raises(TypeError):
        plumtab.read_sheet_to_csv(path, 1, "not options")


def test_duplicate_names_select_the_first_and_empty_workbooks_fail(make_xlsx):
    parts = package_parts(
        {
            "A": worksheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>'),
            "B": worksheet_xml('<row r="1"><c r="A1"><v>2</v></c></row>'),
        }
    )
    parts["xl/workbook.xml"] = workbook_xml(
        '<sheet name="Dup" sheetId="1" r:id="rId2"/><sheet name="Dup" sheetId="2" r:id="rId1"/>'
    )
    assert plumtab.read_sheet_to_csv(make_xlsx(parts), "Dup") == "2\n"
    with pytest.raises(RuntimeError) as error:
        plumtab.read_sheet_to_csv(make_xlsx(package_parts({})))
    assert str(error.value) == "Error reading XLSX file: Sheet index out of range: -1"


@pytest.mark.parametrize(
    ("worksheet", "message"),
    [
        ("", "Error reading XLSX file: Sheet parsing errors: Empty worksheet data"),
        (
            f'<worksheet xmlns="{NS}"><sheetData><row r="1"><c r="A1"><v>1</v>',
            "Error reading XLSX file: Sheet parsing errors: Worksheet parsing error: "
            "XML parsing error in worksheet (line 1, column 118)",
        ),
        (
            f'<?xml version="1.0"?>\n<worksheet xmlns="{NS}">\n<sheetData>\n'
            '<row r="1"><c r="A1"><v>1</v></c></rows>\n</sheetData></worksheet>',
            "Error reading XLSX file: Sheet parsing errors: Worksheet parsing error: "
            "XML parsing error in worksheet (line 4, column 34)",
        ),
    ],
)
def test_worksheet_problems_fail_with_one_summary(make_xlsx, worksheet, message):
    path = make_xlsx(package_parts({"S": worksheet}))
    with pytest.raises(RuntimeError) as error:
        plumtab.read_sheet_to_csv(path)
    assert str(error.value) == message


def test_missing_worksheet_entry_and_unsafe_target(make_xlsx):
    parts = package_parts({"S": worksheet_xml("")})
    del parts["xl/worksheets/sheet1.xml"]
    with pytest.raises(RuntimeError) as error:
        plumtab.read_sheet_to_csv(make_xlsx(parts))
    assert str(error.value) == "XLSX parsing error: ZIP entry not found: xl/worksheets/sheet1.xml"

    parts = package_parts({"S": worksheet_xml("")})
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        "worksheets/sheet1.xml", "../../etc/passwd"
    )
    with pytest.raises(RuntimeError) as error:
        plumtab.read_sheet_to_csv(make_xlsx(parts))
    assert str(error.value) == "XLSX parsing error: Suspicious path rejected: ../../etc/passwd"


@pytest.mark.parametrize("styles", [None, "<styleSheet><cellXfs>", "not xml at all"])
def test_missing_or_malformed_styles_still_convert_with_plain_numbers(
    xlsxwriter_book, tmp_path, styles
):
    import zipfile

    path = tmp_path / "restyled.xlsx"
    with zipfile.ZipFile(xlsxwriter_book) as source, zipfile.ZipFile(path, "w") as target:
        for item in source.infolist():
            if item.filename == "xl/styles.xml":
                if styles is not None:
                    target.writestr(item, styles)
            else:
                target.writestr(item, source.read(item))
    lines = plumtab.read_sheet_to_csv(str(path)).splitlines()
    assert lines[1].split(",")[1] == "45351"


def test_multiple_sheets_in_byte_order_of_names(xlsxwriter_book):
    result = plumtab.read_multiple_sheets(xlsxwriter_book, ["Merged", "Data", "Merged"])
    assert list(result) == ["Data", "Merged"]
    assert result["Merged"] == plumtab.read_sheet_to_csv(xlsxwriter_book, "Merged")
    assert result["Data"] == plumtab.read_sheet_to_csv(xlsxwriter_book, "Data")
    with_bom = plumtab.read_multiple_sheets(
        xlsx_path=xlsxwriter_book, sheet_names=("Hidden", "Data"), options=options(include_bom=True)
    )
    assert all(text.startswith("\ufeff") for text in with_bom.values())
    assert plumtab.read_multiple_sheets(xlsxwriter_book, (n for n in ["Data"])) == {
        "Data": result["Data"]
    }
    assert plumtab.read_multiple_sheets(xlsxwriter_book, []) == {}
    with pytest.raises(TypeError):
        plumtab.read_multiple_sheets(xlsxwriter_book, "Data")


def test_multiple_sheets_failures(xlsxwriter_book, make_xlsx, tmp_path):
    with pytest.raises(RuntimeError) as error:
        plumtab.read_multiple_sheets(xlsxwriter_book, ["Data", "Nope"])
    assert str(error.value) == "Error reading XLSX file: Sheet not found: Nope"
    missing = str(tmp_path / "missing.xlsx")
    with pytest.raises(RuntimeError) as error:
        plumtab.read_multiple_sheets(missing, [])
    assert str(error.value) == f"XLSX parsing error: ZIP file does not exist: {missing}"
    path = make_xlsx(package_parts({"Good": worksheet_xml(""), "Bad": "<worksheet><sheetData>"}))
    with pytest.raises(RuntimeError) as error:
        plumtab.read_multiple_sheets(path, ["Good", "Bad"])
    assert str(error.value) == (
        "Error reading XLSX file: Sheet parsing errors for 'Bad': "
        "Worksheet parsing error: XML parsing error in worksheet (line 1, column 23)"
    )


def test_merged_ranges_do_not_leak_into_the_next_sheet(make_xlsx):
    first = worksheet_xml(
        '<row r="1"><c r="A1" t="inlineStr"><is><t>m</t></is></c></row>',
        '<mergeCells><mergeCell ref="A1:B2"/></mergeCells>',
    )
    second = worksheet_xml('<row r="1"><c r="C1"><v>1</v></c></row>')
    path = make_xlsx(package_parts({"One": first, "Two": second}))
    result = plumtab.read_multiple_sheets(
        path, ["One", "Two"], options(merged_handling=plumtab.MergedHandling.PROPAGATE)
    )
    assert result == {"One": "m,m\n", "Two": ",,1\n"}


def shared_strings_book(make_xlsx, count=50):
    strings = "".join(f"<si><t>text {i}, with comma</t></si>" for i in range(count))
    parts = package_parts(
        {
            "S": worksheet_xml(
                "".join(
                    f'<row r="{i + 1}"><c r="A{i + 1}" t="s"><v>{i}</v></c><c r="B{i + 1}" t="s">'
                    f"<v>{count - 1 - i}</v></c></row>"
                    for i in range(count)
                )
            )
        }
    )
    parts["xl/sharedStrings.xml"] = f'<sst xmlns="{NS}" count="{count}">{strings}</sst>'
    return make_xlsx(parts)


def test_shared_strings_give_identical_csv_in_both_storage_modes(make_xlsx, temp_dir_watch):
    path = shared_strings_book(make_xlsx)
    texts = {
        mode: plumtab.read_sheet_to_csv(path, 0, options(shared_strings_mode=mode))
        for mode in plumtab.SharedStringsMode.__members__.values()
    }
    assert len(set(texts.values())) == 1
    assert (
        texts[plumtab.SharedStringsMode.AUTO].splitlines()[0]
        == '"text 0, with comma","text 49, with comma"'
    )
    assert strings_files(temp_dir_watch) == []


@pytest.fixture
def unwritable_temp_dir(temp_dir_watch, monkeypatch):
    """A temporary directory nobody can create files in (root ignores modes, but not /proc)."""
    if os.geteuid() == 0:
        monkeypatch.setenv("TMPDIR", "/proc")
        yield "/proc"
        return
    os.chmod(temp_dir_watch, stat.S_IRUSR | stat.S_IXUSR)
    yield temp_dir_watch
    os.chmod(temp_dir_watch, stat.S_IRWXU)


def test_external_strings_in_an_unwritable_directory_fail_the_call(make_xlsx, unwritable_temp_dir):
    path = shared_strings_book(make_xlsx)
    external = options(shared_strings_mode=plumtab.SharedStringsMode.EXTERNAL)
    with pytest.raises(RuntimeError) as error:
        plumtab.read_sheet_to_csv(path, 0, external)
    assert str(error.value) == (
        "XLSX parsing error: Failed to create temporary file for shared strings storage"
    )
    # In memory the directory plays no part.
    assert plumtab.read_sheet_to_csv(path).startswith('"text 0, with comma"')


def test_limits_come_from_the_options(make_xlsx):
    path = make_xlsx(package_parts({"S": worksheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>')}))
    with pytest.raises(RuntimeError) as error:
        plumtab.read_sheet_to_csv(path, 0, options(max_entries=3))
    assert str(error.value) == "XLSX parsing error: ZIP file contains too many entries"
    with pytest.raises(RuntimeError) as error:
        plumtab.read_sheet_to_csv(path, 0, options(max_entry_size=100))
    assert str(error.value).startswith("XLSX parsing error: ZIP entry exceeds size limit: ")
    with pytest.raises(RuntimeError) as error:
        plumtab.read_sheet_to_csv(path, 0, options(max_total_uncompressed=10))
    assert str(error.value) == "XLSX parsing error: ZIP file total uncompressed size exceeds limit"
    assert plumtab.read_sheet_to_csv(path, 0, options(max_entries=5)) == "1\n"
    assert len(plumtab.get_sheet_list(path)) == 1


@pytest.mark.parametrize(
    "character", ["a", "\xe9", "\u4e2d", "\U0001f600"], ids=["ascii", "latin-1", "bmp", "astral"]
)
@pytest.mark.parametrize("jobs", [1, 2, 3])
def test_large_texts_become_the_str_their_bytes_decode_to(make_xlsx, tmp_path, character, jobs):
    # Over 16 MiB of text, made and read in many pieces, with a character of 1 to 4 bytes at
    # every offset: the str must be that of the whole text's bytes, in its narrowest form.
    strings = [f"{'x' * shift}{character * 997},{shift}" for shift in range(7)]
    parts = package_parts(
        {
            "S": worksheet_xml(
                "".join(
                    f'<row r="{r}">'
                    + "".join(f'<c t="s"><v>{(r + c) % 7}</v></c>' for c in range(10))
                    + "</row>"
                    for r in range(1, 2001)
                )
            ),
            "T": worksheet_xml('<row r="1"><c t="s"><v>3</v></c></row>'),
        }
    )
    parts["xl/sharedStrings.xml"] = (
        f'<sst xmlns="{NS}">' + "".join(f"<si><t>{s}</t></si>" for s in strings) + "</sst>"
    )
    path = make_xlsx(parts)
    target = tmp_path / "S.csv"
    plumtab.write_sheet_to_csv(path, str(target), "S", jobs=1)
    expected = target.read_bytes().decode("utf-8")
    assert len(expected.encode()) > 16 << 20
    text = plumtab.read_sheet_to_csv(path, "S", jobs=jobs)
    # Equal strs of different forms would compare unequal.
    assert text == expected
    assert plumtab.read_specific_sheet(path, "S", jobs=jobs) == expected
    both = plumtab.read_multiple_sheets(path, ["S", "T"], jobs=jobs)
    assert both == {"S": expected, "T": f'"{strings[3]}"\n'}
