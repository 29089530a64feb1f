"""Workbooks written by xlsxwriter and openpyxl for the cross-check, made afresh in a folder.

Between them they hold every kind of cell (numbers, shared, inline and rich strings, booleans,
errors, formulas with and without cached results, blanks with a style), date, time, duration
and non-date number formats (red-negative currency, percentages, fractions, quoted text,
escapes, colours, conditions, locales, the built-in ids), both date systems, hidden rows and
columns, merged ranges, sparse positions up to the last column, and sheets of thousands of rows.
"""

from __future__ import annotations

import datetime as dt
import pathlib
import warnings

# Values shown with every date or time format. Negative serials are left out: no reader agrees
# on them (the corpus comparison covers them).
DATE_VALUES = [
    45000,
    45000.5,
    45000.75,
    0.75,
    1.5,
    0,
    1,
    59,
    60,
    61,
    25569,
    2958465,
    45000.416666666664,
    44927.99999,
]
# Values shown with every other format.
NUMBER_VALUES = [
    0,
    1,
    -1,
    1234.5,
    -1234.5,
    0.1,
    1 / 3,
    -0.000001,
    2.5e-7,
    1e15,
    1e20,
    123456789.123456,
    # Fewer decimals where six would go past the 15th significant digit.
    9876543210.1234567,
    12345678901234.16,
    123456789012345.6,
    -98765432109.87654,
]

DATE_FORMATS = [
    "yyyy-mm-dd",
    "dd/mm/yyyy hh:mm:ss",
    "mmm d, yyyy",
    "d-mmm-yy",
    "mmmm yyyy",
    "dddd",
    'yyyy"年"m"月"d"日"',
    "[$-409]mmmm d, yyyy;@",
    "[$-F800]dddd, mmmm dd, yyyy",
    "m/d/yy h:mm AM/PM",
    "yyyy-mm-dd\\Thh:mm:ss",
    "hh:mm",
    "h:mm:ss AM/PM",
    "hh:mm:ss.000",
    "[h]:mm:ss",
    "[mm]:ss",
    "mm:ss.0",
    "[Red]yyyy-mm-dd",
]
NUMBER_FORMATS = [
    "0.00",
    "#,##0",
    "$#,##0.00;[Red]-$#,##0.00",
    "#,##0.00;[Red](#,##0.00)",
    "[Red]0.00",
    "0%",
    "0.00%",
    "# ?/?",
    "# ??/??",
    "0.00E+00",
    '"Total: "0',
    '0.0 "days"',
    '0.00 "sec"',
    '#,##0 "hrs"',
    "0\\h",
    "0\\d",
    "@",
    "[Blue]General",
    "[<=9999999]###-####;(###) ###-####",
    '_(* #,##0_);_(* (#,##0);_(* "-"??_);_(@_)',
    "[$€-2] #,##0.00",
    "[Color10]0",
]
# Ids that files use without defining the code.
BUILT_IN_DATE_IDS = [14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 46, 47]
BUILT_IN_NUMBER_IDS = [1, 2, 3, 4, 9, 10, 11, 12, 13, 37, 38, 39, 40, 49]

STRINGS = [
    "plain",
    "a,b",
    'say "hi"',
    "two\nlines",
    "cr\rhere",
    "crlf\r\nhere",
    "  padded  ",
    " ",
    "Zürich – 東京",
    "astral 😀 𝄞",
    "bell\x07here",
    "_x0041_ stays literal",
    "tab\there",
    "=not a formula",
    "0123",
    "TRUE",
    "#N/A",
    "x" * 5000,
]
ERRORS = ["#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!"]


def xlsxwriter_cells(path: pathlib.Path) -> None:
    import xlsxwriter

    with xlsxwriter.Workbook(
        path, {"strings_to_numbers": False, "strings_to_formulas": False}
    ) as book:
        bold = book.add_format({"bold": True})
        italic = book.add_format({"italic": True})
        date = book.add_format({"num_format": "yyyy-mm-dd"})

        types = book.add_worksheet("Types")
        types.write_row(0, 0, ["numbers", "strings", "booleans", "formulas", "blanks"])
        for row, value in enumerate(NUMBER_VALUES, start=1):
            types.write_number(row, 0, value)
        for row, value in enumerate(STRINGS, start=1):
            types.write_string(row, 1, value)
        types.write_boolean(1, 2, True)
        types.write_boolean(2, 2, False)
        formula_results = [3, 2.5, "text", True, False, *ERRORS, ""]
        for row, result in enumerate(formula_results, start=1):
            types.write_formula(row, 3, "=SOMETHING()", None, result)
        types.write_blank(1, 4, None, bold)
        types.write_blank(2, 4, None, date)
        types.write_rich_string(3, 4, "plain ", bold, "bold", " and ", italic, "italic")
        types.write_rich_string(4, 4, bold, "  leading", " trailing  ")

        formats = book.add_worksheet("Formats")
        column = 0
        for code in DATE_FORMATS + NUMBER_FORMATS:
            style = book.add_format({"num_format": code})
            values = DATE_VALUES if code in DATE_FORMATS else NUMBER_VALUES
            formats.write_string(0, column, code)
            for row, value in enumerate(values, start=1):
                formats.write_number(row, column, value, style)
            column += 1
        for format_id in BUILT_IN_DATE_IDS + BUILT_IN_NUMBER_IDS:
            style = book.add_format({"num_format": format_id})
            values = DATE_VALUES if format_id in BUILT_IN_DATE_IDS else NUMBER_VALUES
            formats.write_string(0, column, f"id {format_id}")
            for row, value in enumerate(values, start=1):
                formats.write_number(row, column, value, style)
            column += 1

        layout = book.add_worksheet("Layout")
        layout.write_string("A1", "first")
        layout.write_number("D1", 4)
        layout.write_string("AB3", "far")
        layout.write_number("XFD4", 16384)
        layout.set_row(5, 30, bold)  # a styled row without cells
        layout.write_string("C8", "after a gap")
        layout.write_number("B1000", 1000)

        hidden = book.add_worksheet("Hidden")
        for row in range(12):
            hidden.write_row(row, 0, [f"r{row + 1}c{c + 1}" for c in range(6)] + [row * 1.5])
        for row in (2, 4, 9):
            hidden.set_row(row, None, None, {"hidden": True})
        hidden.set_column("B:B", None, None, {"hidden": True})
        hidden.set_column("D:E", None, None, {"hidden": True})

        merged = book.add_worksheet("Merged")
        merged.merge_range("A1:C1", "Title", bold)
        merged.merge_range("A2:A4", 42)
        merged.write_string("B2", "b2")
        merged.write_string("C3", "c3")
        merged.merge_range("B5:D6", "", date)
        merged.write_datetime(
            "B5",
            dt.datetime(2024, 2, 29, 13, 30),
            book.add_format({"num_format": "yyyy-mm-dd hh:mm"}),
        )
        merged.merge_range("E1:F2", "wide", italic)
        merged.write_string("G7", "beyond")

        big = book.add_worksheet("Big")
        stamp = book.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
        start = dt.datetime(2020, 1, 1)
        for row in range(6000):
            big.write_number(row, 0, row)
            big.write_number(row, 1, row / 7)
            big.write_string(row, 2, f"name {row % 250}")
            big.write_datetime(row, 3, start + dt.timedelta(minutes=37 * row), stamp)
            big.write_boolean(row, 4, row % 3 == 0)
            big.write_formula(row, 5, f"=A{row + 1}*2", None, row * 2)
            if row % 11 == 0:
                big.write_string(row, 7, "sparse")


def xlsxwriter_inline(path: pathlib.Path) -> None:
    """constant_memory mode writes every string inline, rich strings as inline runs."""
    import xlsxwriter

    with xlsxwriter.Workbook(path, {"constant_memory": True}) as book:
        bold = book.add_format({"bold": True})
        sheet = book.add_worksheet("Inline")
        for row, value in enumerate(STRINGS):
            sheet.write_string(row, 0, value)
            sheet.write_rich_string(row, 1, "run ", bold, f"bold {row}", " tail ")
            sheet.write_number(row, 2, row + 0.25)
        for row in range(len(STRINGS), 3000):
            sheet.write_string(row, 0, f"row {row}, with a comma")
            sheet.write_number(row, 2, -row)


def xlsxwriter_1904(path: pathlib.Path) -> None:
    import xlsxwriter

    with xlsxwriter.Workbook(path, {"date_1904": True}) as book:
        sheet = book.add_worksheet("Dates1904")
        formats = ["yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss", "hh:mm:ss", "[h]:mm"]
        for column, code in enumerate(formats):
            style = book.add_format({"num_format": code})
            sheet.write_string(0, column, code)
            for row, value in enumerate(
                [0, 0.5, 1, 1.25, 59, 60, 61, 43538, 43538.5, 2957003], start=1
            ):
                sheet.write_number(row, column, value, style)
        style = book.add_format({"num_format": "yyyy-mm-dd hh:mm"})
        sheet.write_datetime(12, 0, dt.datetime(1904, 1, 1, 6, 0), style)
        sheet.write_datetime(13, 0, dt.datetime(2024, 2, 29, 23, 59, 59), style)


def openpyxl_cells(path: pathlib.Path) -> None:
    import openpyxl
    from openpyxl.cell.rich_text import CellRichText, TextBlock
    from openpyxl.cell.text import InlineFont

    book = openpyxl.Workbook()
    types = book.active
    types.title = "Types"
    rows = [
        ["int", 7, -7, 0],
        ["float", 0.5, -2.75, 1 / 3],
        ["string", "plain", "a,b", "line\nbreak"],
        ["bool", True, False, None],
        [
            "datetime",
            dt.datetime(2024, 3, 15, 10, 0),
            dt.datetime(1999, 12, 31, 23, 59, 59),
            dt.datetime(1900, 3, 1),
        ],
        ["date", dt.date(2024, 2, 29), dt.date(1900, 1, 1), dt.date(9999, 12, 31)],
        ["time", dt.time(10, 30), dt.time(0, 0, 1), dt.time(23, 59, 59)],
        [
            "duration",
            dt.timedelta(hours=36),
            dt.timedelta(minutes=90),
            dt.timedelta(days=3, seconds=1),
        ],
        ["error", "#N/A", "#DIV/0!", "#REF!"],
        ["formula", "=1+2", '="a"&"b"', "=NOW()"],
    ]
    for row in rows:
        types.append(row)
    rich = CellRichText(
        ["plain ", TextBlock(InlineFont(b=True), "bold"), TextBlock(InlineFont(i=True), " italic ")]
    )
    types["B12"] = rich
    types["C12"] = CellRichText([TextBlock(InlineFont(b=True), "only run")])

    formats = book.create_sheet("Formats")
    codes = [
        "yyyy-mm-dd",
        "hh:mm:ss",
        "[h]:mm:ss",
        "mmm-yy",
        '0.00 "sec"',
        "[Red]-0.00",
        "0.0%",
        "# ?/?",
        '"Qty "0',
        "General",
    ]
    for column, code in enumerate(codes, start=1):
        formats.cell(row=1, column=column, value=code)
        for row, value in enumerate([45000.25, 2.5, 0.5, 1234.5678, 44927], start=2):
            formats.cell(row=row, column=column, value=value).number_format = code

    hidden = book.create_sheet("Hidden")
    for row in range(1, 11):
        hidden.append([f"{row}-{c}" for c in range(1, 7)])
    for row in (2, 3, 8):
        hidden.row_dimensions[row].hidden = True
    hidden.column_dimensions["C"].hidden = True
    hidden.column_dimensions["F"].hidden = True

    merged = book.create_sheet("Merged")
    merged["A1"] = "across"
    merged.merge_cells("A1:D1")
    merged["B3"] = 3.5
    merged.merge_cells("B3:B6")
    merged["C3"] = dt.date(2023, 3, 15)
    merged.merge_cells("C3:D4")
    merged["E6"] = "after"

    big = book.create_sheet("Big")
    for row in range(4000):
        big.append(
            [
                row,
                f"text {row}",
                row * 0.125,
                dt.datetime(2021, 1, 1) + dt.timedelta(hours=row),
                row % 2 == 0,
            ]
        )

    book.save(path)


def openpyxl_1904(path: pathlib.Path) -> None:
    import openpyxl
    from openpyxl.utils.datetime import CALENDAR_MAC_1904

    book = openpyxl.Workbook()
    book.epoch = CALENDAR_MAC_1904
    sheet = book.active
    sheet.title = "Mac"
    for value in [
        dt.datetime(1904, 1, 1),
        dt.datetime(1904, 1, 1, 12),
        dt.date(2023, 3, 15),
        dt.datetime(2023, 3, 15, 18, 0),
        dt.time(6, 0),
    ]:
        sheet.append([value])
    book.save(path)


WRITERS = {
    "xlsxwriter_cells.xlsx": xlsxwriter_cells,
    "xlsxwriter_inline.xlsx": xlsxwriter_inline,
    "xlsxwriter_1904.xlsx": xlsxwriter_1904,
    "openpyxl_cells.xlsx": openpyxl_cells,
    "openpyxl_1904.xlsx": openpyxl_1904,
}


def write_all(folder: pathlib.Path) -> list[pathlib.Path]:
    paths = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name, write in WRITERS.items():
            path = folder / name
            write(path)
            paths.append(path)
    return paths
