"""How number cells are written under each NumberStyle, through the whole conversion."""

import pytest

import plumtab
from conftest import package_parts, worksheet_xml

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
FIXED, SHORTEST, DISPLAYED = (
    plumtab.NumberStyle.FIXED,
    plumtab.NumberStyle.SHORTEST,
    plumtab.NumberStyle.DISPLAYED,
)


def options(**fields):
    record = plumtab.CsvOptions()
    for name, value in fields.items():
        setattr(record, name, value)
    return record


def one_cell_book(make_xlsx, value_xml, format_code=None, format_id=164, date1904=False):
    """A workbook whose only cell, A1, holds `value_xml` in the style of `format_code` (a custom
    format with id `format_id`) or, without a code, of the built-in format `format_id`."""
    number_formats = ""
    if format_code is not None:
        code = format_code.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
        number_formats = f'<numFmts><numFmt numFmtId="{format_id}" formatCode="{code}"/></numFmts>'
    parts = package_parts({"S": worksheet_xml(f'<row r="1"><c r="A1" s="1"{value_xml}</c></row>')})
    parts["xl/styles.xml"] = (
        f'<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="{NS}">{number_formats}'
        f'<cellXfs><xf numFmtId="0"/><xf numFmtId="{format_id}"/></cellXfs></styleSheet>'
    )
    if date1904:
        parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(
            "<sheets>", '<workbookPr date1904="1"/><sheets>'
        )
    return make_xlsx(parts)


def line(field):
    """The CSV line of one field."""
    if any(c in field for c in ',"\n'):
        field = '"' + field.replace('"', '""') + '"'
    return f"{field}\n"


def number(value):
    return f"><v>{value}</v>"


# (stored value, format code, FIXED text, SHORTEST text)
STYLE_CASES = [
    ("18374.150000000001", "General", "18374.15", "18374.15"),
    ("0.10299999999999999", "General", "0.103", "0.103"),
    ("1.9229455524506299E-2", "General", "0.019229", "0.0192294555245063"),
    ("9876543210.123", "0.00", "9876543210.123", "9876543210.123"),
    ("12345678901234.1", "General", "12345678901234.1", "12345678901234.1"),
    ("0.1234567", "General", "0.123457", "0.1234567"),
    ("123456789012345678", "General", "123456789012345680", "123456789012345680"),
    ("2.5E-7", "General", "0", "2.5e-7"),
    ("1E+21", "General", "1000000000000000000000", "1e+21"),
    ("-0", "General", "0", "0"),
    # Dates are dates under both; what is no date falls back to the style's number.
    ("45000.5", "yyyy-mm-dd hh:mm", "2023-03-15T12:00:00", "2023-03-15T12:00:00"),
    ("-0.1", "yyyy-mm-dd", "-0.1", "-0.1"),
    ("-0.30000000000000004", "yyyy-mm-dd", "-0.3", "-0.30000000000000004"),
    # The half of the day alone makes a time format.
    ("0.5", "AM/PM", "1899-12-31T12:00:00", "1899-12-31T12:00:00"),
    ("45000.75", "A/P", "2023-03-15T18:00:00", "2023-03-15T18:00:00"),
]


@pytest.mark.parametrize(("stored", "code", "fixed", "shortest"), STYLE_CASES)
def test_fixed_and_shortest_text_of_a_stored_number(make_xlsx, stored, code, fixed, shortest):
    path = one_cell_book(make_xlsx, number(stored), code)
    assert plumtab.read_sheet_to_csv(path, 0) == f"{fixed}\n"
    assert plumtab.read_sheet_to_csv(path, 0, options(number_style=FIXED)) == f"{fixed}\n"
    assert plumtab.read_sheet_to_csv(path, 0, options(number_style=SHORTEST)) == f"{shortest}\n"


@pytest.mark.parametrize(
    ("stored", "code", "expected"),
    [
        ("45000.1", "yyyy-mm-dd", "45000.1"),
        ("0.30000000000000004", "AM/PM", "0.30000000000000004"),
        ("45000", "yyyy-mm-dd", "45000"),
    ],
)
def test_raw_dates_under_shortest_are_shortest_numbers(make_xlsx, stored, code, expected):
    path = one_cell_book(make_xlsx, number(stored), code)
    raw = options(number_style=SHORTEST, date_mode=plumtab.DateMode.RAW)
    assert plumtab.read_sheet_to_csv(path, 0, raw) == f"{expected}\n"


def test_the_style_leaves_other_cells_alone(make_xlsx):
    sheet = worksheet_xml(
        '<row r="1"><c r="A1" t="b"><v>1</v></c><c r="B1" t="e"><v>#N/A</v></c>'
        '<c r="C1" t="inlineStr"><is><t>0.30000000000000004</t></is></c>'
        '<c r="D1" t="str"><f>A</f><v>2.5E-7</v></c></row>'
    )
    path = make_xlsx(package_parts({"S": sheet}))
    for style in (FIXED, SHORTEST):
        assert plumtab.read_sheet_to_csv(path, 0, options(number_style=style)) == (
            "TRUE,#N/A,0.30000000000000004,2.5E-7\n"
        )


# --- DISPLAYED -----------------------------------------------------------------------------------

# (stored value, custom format code or None for the built-in id, built-in id, text shown)
DISPLAYED_CASES = [
    ("1234.5", "#,##0.00", 164, "1,234.50"),
    ("-1234.5", "#,##0.00;(#,##0.00)", 164, "(1,234.50)"),
    ("0.1234", "0.0%", 164, "12.3%"),
    ("12345", "##0.0E+0", 164, "12.3E+3"),
    ("1.5", "# ?/?", 164, "1 1/2"),
    ("45000.5", "dddd, mmmm d, yyyy h:mm AM/PM", 164, "Wednesday, March 15, 2023 12:00 PM"),
    ("1.5", "[h]:mm", 164, "36:00"),
    ("60", "yyyy-mm-dd", 164, "1900-02-29"),
    ("-1", "yyyy-mm-dd", 164, "-1"),
    ("18374.150000000001", None, 0, "18374.15"),
    ("1.9229455524506299E-2", None, 0, "0.019229456"),
    ("123456789012", None, 0, "1.23457E+11"),
    ("45000", None, 14, "3/15/2023"),
    ("0.5", None, 18, "12:00 PM"),
    ("1234", None, 38, "1,234 "),
    ("0.00123", None, 47, "01:46.3"),
    ("45000", None, 58, "3\u670815\u65e5"),
    ("2.5", None, 23, "2.5"),
]


@pytest.mark.parametrize(("stored", "code", "format_id", "shown"), DISPLAYED_CASES)
def test_displayed_numbers_show_their_format(make_xlsx, stored, code, format_id, shown):
    path = one_cell_book(make_xlsx, number(stored), code, format_id)
    displayed = options(number_style=DISPLAYED)
    assert plumtab.read_sheet_to_csv(path, 0, displayed) == line(shown)
    # date_mode does not apply.
    displayed.date_mode = plumtab.DateMode.RAW
    assert plumtab.read_sheet_to_csv(path, 0, displayed) == line(shown)


def test_displayed_dates_follow_the_workbook_date_system(make_xlsx):
    path = one_cell_book(make_xlsx, number("0"), "yyyy-mm-dd dddd", date1904=True)
    assert plumtab.read_sheet_to_csv(path, 0, options(number_style=DISPLAYED)) == line(
        "1904-01-01 Friday"
    )


@pytest.mark.parametrize(
    ("value_xml", "code", "shown", "fixed"),
    [
        (' t="inlineStr"><is><t>abc</t></is>', '0;-0;0;"[["@"]]"', "[[abc]]", "abc"),
        (' t="str"><f>X()</f><v>abc</v>', '"Name: "@', "Name: abc", "abc"),
        (' t="inlineStr"><is><t>abc</t></is>', "0.00", "abc", "abc"),
        (' t="b"><v>1</v>', '0;-0;0;"[["@"]]"', "TRUE", "TRUE"),
        (' t="e"><v>#DIV/0!</v>', '0;-0;0;"[["@"]]"', "#DIV/0!", "#DIV/0!"),
    ],
)
def test_displayed_text_takes_the_text_section(make_xlsx, value_xml, code, shown, fixed):
    path = one_cell_book(make_xlsx, value_xml, code)
    assert plumtab.read_sheet_to_csv(path, 0, options(number_style=DISPLAYED)) == line(shown)
    assert plumtab.read_sheet_to_csv(path, 0) == line(fixed)


def test_displayed_shared_strings_take_the_text_section(make_xlsx):
    sheet = worksheet_xml(
        '<row r="1"><c r="A1" t="s" s="1"><v>0</v></c><c r="B1" t="s"><v>1</v></c>'
        '<c r="C1" s="1"><v>-2</v></c></row>'
    )
    parts = package_parts({"S": sheet})
    parts["xl/sharedStrings.xml"] = (
        f'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{NS}">'
        "<si><t>first, one</t></si><si><t>second</t></si></sst>"
    )
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>",
        '<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
    )
    parts["xl/styles.xml"] = (
        f'<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="{NS}">'
        '<numFmts><numFmt numFmtId="164" '
        'formatCode="0.0;&lt;0.0&gt;;0;&quot;&lt;&quot;@&quot;&gt;&quot;"/></numFmts>'
        '<cellXfs><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs></styleSheet>'
    )
    path = make_xlsx(parts)
    assert plumtab.read_sheet_to_csv(path, 0, options(number_style=DISPLAYED)) == (
        '"<first, one>",second,<2.0>\n'
    )


def test_displayed_without_styles_or_past_the_cell_formats_is_general(make_xlsx):
    sheet = worksheet_xml(
        '<row r="1"><c r="A1"><v>123456789012</v></c><c r="B1" s="7"><v>0.1234567891234</v></c>'
        "</row>"
    )
    path = make_xlsx(package_parts({"S": sheet}))
    assert plumtab.read_sheet_to_csv(path, 0, options(number_style=DISPLAYED)) == (
        "1.23457E+11,0.123456789\n"
    )
