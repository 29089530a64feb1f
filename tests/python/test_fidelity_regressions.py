"""Faults found by cross-checking real files against an independent reader, each pinned down by
the smallest package that shows it."""

import pytest

import plumtab
from conftest import package_parts, worksheet_xml

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def styles_xml(cell_formats: str, number_formats: str = "") -> str:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="{NS}">{number_formats}'
        f"<cellXfs>{cell_formats}</cellXfs></styleSheet>"
    )


# Workbooks written by East Asian versions of Excel name their date formats by id alone
# (numFmtId 27 to 36 and 50 to 58, no numFmt element); the serial must still show as a date.
@pytest.mark.parametrize(
    ("format_id", "serial", "expected"),
    [
        (58, "45127.4437103125", "2023-07-20T10:38:57"),
        (57, "45127", "2023-07-20"),
        (27, "45127.5", "2023-07-20T12:00:00"),
        (31, "44927", "2023-01-01"),
        (32, "0.75", "1899-12-31T18:00:00"),
        (36, "45127", "2023-07-20"),
        (50, "45127", "2023-07-20"),
    ],
)
def test_east_asian_built_in_date_formats_render_as_dates(make_xlsx, format_id, serial, expected):
    parts = package_parts(
        {
            "Data": worksheet_xml(
                f'<row r="1"><c r="A1" s="1"><v>{serial}</v></c><c r="B1"><v>{serial}</v></c></row>'
            )
        }
    )
    parts["xl/styles.xml"] = styles_xml(
        f'<xf numFmtId="0"/><xf numFmtId="{format_id}" applyNumberFormat="1"/>'
    )
    path = make_xlsx(parts)
    plain = serial if "." not in serial else f"{float(serial):.6f}".rstrip("0")
    assert plumtab.read_sheet_to_csv(path, 0) == f"{expected},{plain}\n"


def test_ids_between_the_east_asian_ranges_stay_plain_numbers(make_xlsx):
    # 23 to 26 and 41 to 44 are no date formats anywhere.
    parts = package_parts(
        {
            "Data": worksheet_xml(
                '<row r="1"><c r="A1" s="1"><v>45127</v></c><c r="B1" s="2"><v>45127</v></c></row>'
            )
        }
    )
    parts["xl/styles.xml"] = styles_xml('<xf numFmtId="0"/><xf numFmtId="23"/><xf numFmtId="41"/>')
    assert plumtab.read_sheet_to_csv(make_xlsx(parts), 0) == "45127,45127\n"


# A formula's cached text result (t="str") is written with the same _xHHHH_ escapes as shared
# strings, and a result made of blanks is a real value.
@pytest.mark.parametrize(
    ("value_xml", "expected_field"),
    [
        ("<v>abc_x000D_\ndef</v>", '"abc\r\ndef"'),
        ("<v>_x0007_7_x0007_</v>", "\x077\x07"),
        ("<v>_x005F_x000D_</v>", "_x000D_"),
        ('<v xml:space="preserve"> </v>', " "),
        ("<v>  padded  </v>", "  padded  "),
        ("<v></v>", ""),
    ],
)
def test_formula_text_results_decode_escapes_and_keep_blanks(make_xlsx, value_xml, expected_field):
    sheet = worksheet_xml(
        f'<row r="1"><c r="A1" t="str"><f>X()</f>{value_xml}</c><c r="B1"><v>1</v></c></row>'
    )
    path = make_xlsx(package_parts({"Data": sheet}))
    assert plumtab.read_sheet_to_csv(path, 0) == f"{expected_field},1\n"


def test_blank_error_and_number_values_stay_empty(make_xlsx):
    sheet = worksheet_xml(
        '<row r="1"><c r="A1" t="e"><v> </v></c><c r="B1"><v> </v></c><c r="C1"><v>2</v></c></row>'
    )
    assert plumtab.read_sheet_to_csv(make_xlsx(package_parts({"Data": sheet})), 0) == ",,2\n"


# An entity bomb in the shared-string table used to convert "successfully": libxml2 stops at the
# runaway entity, and the table kept the half-expanded text before it and lost every string
# after it. It now fails the call, names the problem and leaves no temporary file.
@pytest.mark.parametrize("mode", ["IN_MEMORY", "EXTERNAL"])
def test_entity_bomb_in_shared_strings_fails_the_call(make_xlsx, temp_dir_watch, mode):
    from conftest import strings_files

    declarations = '<!ENTITY a0 "aaaaaaaaa">' + "".join(
        f'<!ENTITY a{level} "{f"&a{level - 1};" * 4}">' for level in range(1, 6)
    )
    table = (
        f'<?xml version="1.0"?><!DOCTYPE sst [{declarations}]><sst xmlns="{NS}">'
        f"<si><t>test123{'&a5;' * 20000}</t></si><si><t>after</t></si></sst>"
    )
    parts = package_parts(
        {
            "Data": worksheet_xml(
                '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'
            )
        }
    )
    parts["xl/sharedStrings.xml"] = table
    options = plumtab.CsvOptions()
    options.shared_strings_mode = getattr(plumtab.SharedStringsMode, mode)
    with pytest.raises(RuntimeError) as failure:
        plumtab.read_sheet_to_csv(make_xlsx(parts), 0, options)
    assert str(failure.value) == (
        "XLSX parsing error: Entity expansion refused (an entity bomb) in shared strings part: "
        "xl/sharedStrings.xml"
    )
    assert strings_files(temp_dir_watch) == []
