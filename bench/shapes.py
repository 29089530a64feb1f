"""The benchmark's workbook shapes and the deterministic cell values they hold.

Every value is a pure function of (sheet, row, column), so the generator can write a workbook
and the round-trip check can later recompute any sampled row without storing the data.
Row 0 of every sheet is a header of strings; data rows follow from row 1.
"""

from __future__ import annotations

import datetime as dt
from dataclasses import dataclass
from typing import Callable

# Bump when the values or the layout change, so cached workbooks are regenerated.
GENERATOR_VERSION = 1

Value = object  # str | int | float | bool | date | datetime | None (blank: not written)
RowFunction = Callable[[int, int], list]  # (sheet index, data row index from 0) -> values


def mix(*parts: int) -> int:
    """A cheap, well-spread 32-bit hash of small integers (deterministic across runs)."""
    x = 0x811C9DC5
    for part in parts:
        x = ((x ^ part) * 0x01000193 + 0x9E3779B9) & 0xFFFFFFFF
        x ^= x >> 15
        x = (x * 0x2C1B3C6D) & 0xFFFFFFFF
        x ^= x >> 12
    return x


# ---- Column kinds. The writer picks the write call (and the number format) by kind. ----
INT, FLOAT, TEXT, DATE, DATETIME, BOOL = "int", "float", "text", "date", "datetime", "bool"

# Number formats by column kind (none means the General format).
DATE_FORMAT = "yyyy-mm-dd"
DATETIME_FORMAT = "yyyy-mm-dd hh:mm:ss"
EPOCH = dt.date(2000, 1, 1)

WORDS = (
    "alpha",
    "bravo",
    "Zürich",
    "charlie",
    "delta",
    "東京",
    "echo",
    "foxtrot",
    "café",
    "golf",
    "hotel",
    "Ελλάδα",
    "india",
    "juliet",
    "kilo",
    "Łódź",
    "lima",
    "mike",
)


def text_value(k: int) -> str:
    """The k-th distinct string: varied lengths, some needing CSV quoting, some non-ASCII."""
    word = WORDS[k % len(WORDS)]
    s = f"{word} {k:07d}"
    if k % 7 == 0:
        s += " and a somewhat longer tail of words"
    if k % 53 == 0:
        s += ", with a comma"
    if k % 101 == 0:
        s += ' say "quoted"'
    return s


def int_value(h: int) -> int:
    return h % 2_000_001 - 1_000_000


def float_value(h: int, decimals: int) -> float:
    """A float with at most `decimals` decimals, |x| < 1e6, never an integral value."""
    scale = 10**decimals
    k = h % (2_000_000 * scale) - 1_000_000 * scale
    if k % scale == 0:
        k += 1
    return k / scale


def date_value(h: int) -> dt.date:
    return EPOCH + dt.timedelta(days=h % 9000)


def datetime_value(h: int) -> dt.datetime:
    day = date_value(h >> 8)
    return dt.datetime(day.year, day.month, day.day) + dt.timedelta(seconds=h % 86400)


# ---- The shapes. ----


@dataclass(frozen=True)
class Shape:
    name: str
    summary: str
    writer: str  # "xlsxwriter", "xlsxwriter-constant-memory", "openpyxl-write-only", "excel-xml"
    kinds: tuple  # column kinds
    rows: int  # data rows per sheet (the header row comes on top)
    sheets: int
    make_row: RowFunction
    styled_columns: tuple = ()  # (column, xlsxwriter format properties) for extra styles
    names: tuple = ()  # the header's texts (default: kind and column)

    @property
    def cols(self) -> int:
        return len(self.kinds)

    def sheet_names(self) -> list:
        if self.sheets == 1:
            return ["Data"]
        return [f"Sheet{i + 1:02d}" for i in range(self.sheets)]

    def header(self) -> list:
        if self.names:
            return list(self.names)
        return [f"{kind}_{c}" for c, kind in enumerate(self.kinds)]

    def cells(self) -> int:
        return self.rows * self.cols * self.sheets


def numeric_row(sheet: int, r: int) -> list:
    row: list = [r + 1]
    for c in range(1, 5):
        row.append(int_value(mix(r, c)))
    for c in range(5, 10):
        row.append(float_value(mix(r, c), 3 if c % 2 else 6))
    return row


def text_row_factory(distinct: int) -> RowFunction:
    def text_row(sheet: int, r: int) -> list:
        return [r + 1] + [text_value(mix(r, c, 7) % distinct) for c in range(1, 10)]

    return text_row


def mixed_row_factory(rows: int) -> RowFunction:
    customers = max(50, rows // 10)
    comments = max(100, rows // 2)

    def mixed_row(sheet: int, r: int) -> list:
        h = [mix(r, c, 11) for c in range(12)]
        return [
            r + 1,
            text_value(h[1] % 500),
            text_value(1_000 + h[2] % customers),
            float_value(h[3], 2),
            date_value(h[4]),
            datetime_value(h[5]),
            h[6] % 2 == 0,
            None if h[7] % 4 == 0 else int_value(h[7]) % 1000,
            (h[8] % 2_000_000 - 1_000_000) / 1_000_000,  # a ratio, shown as a percentage
            None if h[9] % 5 < 3 else text_value(2_000_000 + h[9] % comments),
            float_value(h[10], 6),
            None if h[11] % 2 else f"C-{h[11] % 100_000:05d}",
        ]

    return mixed_row


MIXED_KINDS = (INT, TEXT, TEXT, FLOAT, DATE, DATETIME, BOOL, INT, FLOAT, TEXT, FLOAT, TEXT)


def wide_factory(cols: int) -> tuple:
    kinds = (INT,) + tuple(INT if c % 2 else FLOAT for c in range(1, cols))

    def wide_row(sheet: int, r: int) -> list:
        row: list = [r + 1]
        for c in range(1, cols):
            h = mix(r, c, 3)
            row.append(int_value(h) if c % 2 else float_value(h, 3))
        return row

    return kinds, wide_row


MANY_KINDS = (INT, INT, FLOAT, DATE, TEXT, BOOL, INT, FLOAT, INT, TEXT)


def many_row(sheet: int, r: int) -> list:
    h = [mix(sheet, r, c, 5) for c in range(10)]
    return [
        r + 1,
        int_value(h[1]),
        float_value(h[2], 2),
        date_value(h[3]),
        text_value(h[4] % 5_000),
        h[5] % 3 == 0,
        int_value(h[6]) % 100_000,
        float_value(h[7], 5),
        sheet,
        text_value(h[9] % 20_000),
    ]


INLINE_KINDS = (INT, TEXT, TEXT, TEXT, TEXT, TEXT, TEXT, FLOAT, DATE, BOOL)


def inline_row(sheet: int, r: int) -> list:
    h = [mix(r, c, 13) for c in range(10)]
    strings = [text_value(h[c] % 400_000) for c in range(1, 7)]
    return [r + 1, *strings, float_value(h[7], 3), date_value(h[8]), h[9] % 2 == 1]


# The excel shape: a sheet as Excel itself saves it, which bench/generate.py writes as XML. Two
# columns hold formulas: a numeric one filled down (one shared formula) and a text one in every
# cell; their cells carry the cached values below, which is what readers report.
FORMULA, TEXT_FORMULA, PERCENT = "formula", "text_formula", "percent"
EXCEL_NAMES = (
    "Order",
    "Product",
    "Region",
    "Order date",
    "Quantity",
    "Unit price",
    "Amount",
    "Paid",
    "Discount",
    "Code",
    "Shipped",
    "Note",
)
EXCEL_KINDS = (
    INT,
    TEXT,
    TEXT,
    DATE,
    INT,
    FLOAT,
    FORMULA,
    BOOL,
    PERCENT,
    TEXT_FORMULA,
    DATETIME,
    TEXT,
)
# Each formula column's formula in sheet row n, as Excel shows it.
EXCEL_FORMULAS = {6: "E{n}*F{n}", 9: 'C{n}&"-"&A{n}'}
REGIONS = ("North", "South", "East", "West", "Zürich", "東京")


def excel_row_factory(rows: int) -> RowFunction:
    products = max(100, rows // 50)
    notes = max(100, rows // 5)

    def excel_row(sheet: int, r: int) -> list:
        h = [mix(r, c, 17) for c in range(12)]
        order = r + 1
        region = REGIONS[h[2] % len(REGIONS)]
        quantity = 1 + h[4] % 500
        price = (1 + h[5] % 99_999) / 100
        return [
            order,
            text_value(4_000_000 + h[1] % products),
            region,
            date_value(h[3]),
            quantity,
            price,
            quantity * price,  # = E*F
            h[7] % 3 != 0,
            (h[8] % 3001) / 10_000,
            f"{region}-{order}",  # = C&"-"&A
            datetime_value(h[10]),
            # Sparse, but written in the first row: duckdb takes a column's type from there.
            None if r and h[11] % 5 < 3 else text_value(5_000_000 + h[11] % notes),
        ]

    return excel_row


def build_shapes(quick: bool) -> list:
    """The shapes at full size, or at smoke-test size when quick."""

    def size(full: int, small: int) -> int:
        return small if quick else full

    text_rows = size(300_000, 6_000)
    mixed_rows = size(500_000, 10_000)
    excel_rows = size(500_000, 10_000)
    wide_kinds, wide_row = wide_factory(500)
    return [
        Shape(
            "numeric",
            "integers and floats",
            "xlsxwriter-constant-memory",
            (INT,) * 5 + (FLOAT,) * 5,
            size(1_000_000, 20_000),
            1,
            numeric_row,
        ),
        Shape(
            "text",
            "shared strings, ~1M distinct at full size",
            "xlsxwriter",
            (INT,) + (TEXT,) * 9,
            text_rows,
            1,
            text_row_factory(text_rows * 4),
        ),
        Shape(
            "mixed",
            "strings, numbers, dates, booleans, blanks; styled",
            "xlsxwriter",
            MIXED_KINDS,
            mixed_rows,
            1,
            mixed_row_factory(mixed_rows),
            styled_columns=(
                (1, {"bold": True}),
                (3, {"num_format": "#,##0.00"}),
                (8, {"num_format": "0.00%"}),
                (9, {"italic": True}),
            ),
        ),
        Shape(
            "wide",
            "500 columns of numbers",
            "xlsxwriter-constant-memory",
            wide_kinds,
            size(20_000, 400),
            1,
            wide_row,
        ),
        Shape(
            "many_sheets",
            "sheets of numbers, dates, strings",
            "xlsxwriter",
            MANY_KINDS,
            size(20_000, 400),
            size(50, 10),
            many_row,
        ),
        Shape(
            "inline",
            "inline strings (openpyxl writes every string inline)",
            "openpyxl-write-only",
            INLINE_KINDS,
            size(300_000, 6_000),
            1,
            inline_row,
        ),
        Shape(
            "excel",
            "as Excel saves a sheet: rows with spans and x14ac:dyDescent, a filled-down shared "
            "formula and a text formula with cached values, number formats, fonts, shared strings",
            "excel-xml",
            EXCEL_KINDS,
            excel_rows,
            1,
            excel_row_factory(excel_rows),
            names=EXCEL_NAMES,
        ),
    ]


# ---- How plumtab is expected to print each value in CSV. ----


def format_number(x: float) -> str:
    """Integers without a decimal point; others with up to 6 decimals, trailing zeros cut."""
    if isinstance(x, int) or float(x).is_integer():
        return str(int(x))
    text = f"{x:.6f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def expected_fields(value: Value) -> tuple:
    """The accepted CSV texts for one written value (dates may carry a midnight time)."""
    if value is None:
        return ("",)
    if isinstance(value, bool):
        return ("TRUE" if value else "FALSE",)
    if isinstance(value, (int, float)):
        return (format_number(value),)
    if isinstance(value, dt.datetime):
        return (value.isoformat(timespec="seconds"),)
    if isinstance(value, dt.date):
        return (value.isoformat(), value.isoformat() + "T00:00:00")
    return (str(value),)


def trim_trailing_blanks(fields: list) -> list:
    end = len(fields)
    while end and fields[end - 1] in ("", None):
        end -= 1
    return fields[:end]


def row_mismatch(expected: list, got: list) -> str | None:
    """None when `got` (CSV fields) renders `expected` (values); otherwise what differs."""
    expected = trim_trailing_blanks(expected)
    got = trim_trailing_blanks(got)
    if len(expected) != len(got):
        return f"{len(got)} fields up to the last non-empty one, expected {len(expected)}"
    for column, (value, field) in enumerate(zip(expected, got)):
        accepted = expected_fields(value)
        if field not in accepted:
            return f"column {column}: got {field!r}, expected {' or '.join(map(repr, accepted))}"
    return None
