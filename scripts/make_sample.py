"""Writes the bundled sample workbook with xlsxwriter (a real writer), deterministically.

Sheets: "Sales" (strings, numbers, dates, a merged title, a hidden column), "Notes" (text with
commas, quotes and line breaks), "Lookup" (hidden) and "Times" (dates with times).
"""

import datetime
import sys

import xlsxwriter


def build(path: str) -> None:
    book = xlsxwriter.Workbook(path)
    book.set_properties(
        {"title": "plumtab sample", "author": "plumtab", "created": datetime.datetime(2026, 1, 1)}
    )
    date = book.add_format({"num_format": "yyyy-mm-dd"})
    money = book.add_format({"num_format": "#,##0.00;[Red]-#,##0.00"})
    bold = book.add_format({"bold": True})

    sales = book.add_worksheet("Sales")
    sales.merge_range("A1:D1", "Quarterly sales", bold)
    sales.write_row(1, 0, ["Region", "Date", "Units", "Revenue", "Internal code"], bold)
    rows = [
        ("North", datetime.date(2026, 1, 15), 120, 15234.5, "N-01"),
        ("South", datetime.date(2026, 2, 3), 87, -420.25, "S-07"),
        ("East", datetime.date(2026, 3, 30), 0, 0.1, "E-11"),
        ("West, coast", datetime.date(2026, 3, 31), 1000000, 1234567.891, "W-02"),
    ]
    for index, (region, day, units, revenue, code) in enumerate(rows, start=2):
        sales.write_string(index, 0, region)
        sales.write_datetime(index, 1, day, date)
        sales.write_number(index, 2, units)
        sales.write_number(index, 3, revenue, money)
        sales.write_string(index, 4, code)
    sales.write_boolean(6, 0, True)
    sales.write_formula(6, 2, "=SUM(C3:C6)", None, 1000207)
    sales.set_column("E:E", None, None, {"hidden": True})

    notes = book.add_worksheet("Notes")
    notes.write_string(0, 0, 'He said "hello", then left')
    notes.write_string(1, 0, "two\nlines")
    notes.write_string(2, 1, "gap before me")
    notes.write_string(3, 0, "Zürich – 東京")

    lookup = book.add_worksheet("Lookup")
    lookup.write_row(0, 0, ["code", "label"])
    lookup.write_row(1, 0, ["N-01", "North office"])
    lookup.hide()

    times = book.add_worksheet("Times")
    stamp = book.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
    clock = book.add_format({"num_format": "hh:mm"})
    times.write_datetime(0, 0, datetime.datetime(2026, 3, 15, 10, 0, 0), stamp)
    times.write_datetime(1, 0, datetime.datetime(2026, 3, 15, 23, 59, 59), stamp)
    times.write_datetime(2, 0, datetime.time(7, 30), clock)

    book.close()


if __name__ == "__main__":
    build(sys.argv[1] if len(sys.argv) > 1 else "examples/sample.xlsx")
