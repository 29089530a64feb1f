"""Cell-by-cell comparison of plumtab's CSV with another reader's values.

Both sides are brought to one model before they are compared:
- empty: no value;
- text: compared exactly;
- number: compared as doubles, to the decimals plumtab prints (six, and none past the 15th
  significant digit);
- instant: a calendar date and time of day, to the second (plumtab prints ISO 8601 text, the
  other readers give datetime, date, time or timedelta objects);
- boolean: TRUE / FALSE.
Error cells are text on both sides ("#DIV/0!"); python-calamine reports them as empty, so an
empty calamine cell facing a non-empty field is asked of openpyxl (the second opinion).
"""

from __future__ import annotations

import csv
import datetime as dt
import io
import math
import re
from dataclasses import dataclass, field
from typing import Callable

from package_scan import SheetScan
from reference import Grid

NUMBER_TEXT = re.compile(r"-?\d+(\.\d+)?")
ISO_TEXT = re.compile(r"(\d{4,})-(\d\d)-(\d\d)(?:T(\d\d):(\d\d):(\d\d))?")
SERIAL_ORIGIN = dt.date(1899, 12, 31)  # serial 1 of the 1900 system is 1900-01-01
DATE1904_SHIFT = 1462


def column_name(column: int) -> str:
    name = ""
    while column > 0:
        column, rest = divmod(column - 1, 26)
        name = chr(ord("A") + rest) + name
    return name


@dataclass(frozen=True)
class Value:
    """One cell in the common model."""

    kind: str  # "empty", "text", "number", "instant", "boolean"
    value: object = None

    def describe(self) -> str:
        if self.kind == "empty":
            return "(empty)"
        if self.kind == "instant":
            y, mo, d, h, mi, s = self.value
            return f"{y:04d}-{mo:02d}-{d:02d} {h:02d}:{mi:02d}:{s:02d} (instant)"
        return f"{self.value!r} ({self.kind})"


def instant_from_seconds(seconds: int, date1904: bool, exact_zero: bool = True) -> tuple:
    """The instant plumtab shows for a serial given as a whole number of seconds (>= 0).

    The 1900 system counts a 29 February 1900 that never was, so serials from 60 on fall a day
    earlier than a plain count; a serial of exactly 0 is shown as 1900-01-01.
    """
    if seconds == 0 and exact_zero and not date1904:
        return (1900, 1, 1, 0, 0, 0)
    days, second_of_day = divmod(seconds, 86400)
    if date1904:
        days += DATE1904_SHIFT
    if days >= 60:
        days -= 1
    date = SERIAL_ORIGIN + dt.timedelta(days=days)
    hour, rest = divmod(second_of_day, 3600)
    return (date.year, date.month, date.day, hour, rest // 60, rest % 60)


def printed_decimals(value: float) -> int:
    """The decimals plumtab prints at most: six, and none past the 15th significant digit."""
    integer_digits = len(str(int(abs(value)))) if abs(value) >= 1 else 0
    return max(0, min(6, 15 - integer_digits))


def round_half_up(value: float) -> int:
    return math.floor(value + 0.5)


def from_reference(value, date1904: bool) -> Value:
    """A value of calamine or openpyxl in the common model."""
    if value is None or (isinstance(value, str) and value == ""):
        return Value("empty")
    if isinstance(value, bool):
        return Value("boolean", value)
    if isinstance(value, (int, float)):
        return Value("number", float(value))
    if isinstance(value, dt.datetime):
        rounded = value.replace(microsecond=0) + dt.timedelta(
            seconds=round_half_up(value.microsecond / 1e6)
        )
        return Value(
            "instant",
            (
                rounded.year,
                rounded.month,
                rounded.day,
                rounded.hour,
                rounded.minute,
                rounded.second,
            ),
        )
    if isinstance(value, dt.date):
        return Value("instant", (value.year, value.month, value.day, 0, 0, 0))
    if isinstance(value, dt.time):
        # A time alone is a serial below 1, counted from serial 0.
        seconds = value.hour * 3600 + value.minute * 60 + value.second
        seconds += round_half_up(value.microsecond / 1e6)
        return Value("instant", instant_from_seconds(seconds, date1904, value == dt.time(0)))
    if isinstance(value, dt.timedelta):
        # A duration ([h]:mm:ss and the like) is a serial counted from serial 0.
        total = value.days * 86400 + value.seconds + round_half_up(value.microseconds / 1e6)
        if total < 0:
            return Value("number", value / dt.timedelta(days=1))
        return Value("instant", instant_from_seconds(total, date1904, value == dt.timedelta(0)))
    if isinstance(value, str):
        return Value("text", value)
    return Value("text", str(value))


def field_matches(text: str, expected: Value) -> bool:
    """Whether plumtab's field text stands for the expected value."""
    if expected.kind == "empty":
        return text == ""
    if expected.kind == "text":
        return text == expected.value
    if expected.kind == "boolean":
        return text == ("TRUE" if expected.value else "FALSE")
    if expected.kind == "number":
        if not NUMBER_TEXT.fullmatch(text):
            return False
        number = float(text)
        wanted = expected.value
        if math.isinf(wanted) or math.isnan(wanted):
            return False
        # Correctly rounded to the decimals plumtab prints: the printed value lies within half a
        # unit of the last one (plus the double's own spacing for very large values).
        return abs(number - wanted) <= 0.5 * 10.0 ** -printed_decimals(wanted) + abs(wanted) * 4e-16
    if expected.kind == "instant":
        match = ISO_TEXT.fullmatch(text)
        if not match:
            return False
        parts = tuple(int(g) if g is not None else 0 for g in match.groups())
        return parts == expected.value
    raise ValueError(expected.kind)


@dataclass
class Difference:
    cell: str  # "B3", or "row 7" for a whole row
    plumtab: str | None  # the field text; None when plumtab has no line for the row
    expected: Value
    source: str  # which reader gave the expected value
    note: str = ""

    def describe(self) -> str:
        mine = "(no line)" if self.plumtab is None else repr(self.plumtab)
        text = f"{self.cell}: plumtab {mine}, {self.source} {self.expected.describe()}"
        return f"{text} [{self.note}]" if self.note else text


@dataclass
class SheetComparison:
    differences: list[Difference] = field(default_factory=list)
    lines: int = 0
    cells_compared: int = 0
    second_opinions: int = 0  # cells that openpyxl settled
    problems: list[str] = field(default_factory=list)  # structural mismatches

    @property
    def matches(self) -> bool:
        return not self.differences and not self.problems


def parse_csv(text: str) -> list[list[str]]:
    return list(csv.reader(io.StringIO(text, newline=""), strict=True))


@dataclass
class Variant:
    """Which options plumtab ran with, and how the expectation follows from them."""

    name: str
    include_hidden_rows: bool = True
    include_hidden_columns: bool = True
    propagate_merged: bool = False


DEFAULT = Variant("default")
HIDDEN_EXCLUDED = Variant(
    "hidden excluded", include_hidden_rows=False, include_hidden_columns=False
)
MERGED_PROPAGATED = Variant("merged propagated", propagate_merged=True)


def propagated(grid: Grid, present_rows: set[int]) -> Grid:
    """The grid with every empty cell of a merged range holding the range's top-left value,
    in the rows the sheet has (no line is made up for a row the file does not hold)."""
    rows = {number: list(cells) for number, cells in grid.rows.items()}
    for first_row, first_col, last_row, last_col in grid.merged or []:
        top_left = grid.value(first_row, first_col)
        if top_left == "":
            continue
        for row in range(first_row, last_row + 1):
            if row not in present_rows:
                continue
            cells = rows.setdefault(row, [])
            if len(cells) < last_col:
                cells.extend([""] * (last_col - len(cells)))
            for column in range(first_col, last_col + 1):
                if cells[column - 1] == "":
                    cells[column - 1] = top_left
    return Grid(grid.source, rows, grid.merged)


def compare_sheet(
    csv_text: str,
    scan: SheetScan,
    grid: Grid,
    date1904: bool,
    variant: Variant = DEFAULT,
    second_opinion: Callable[[set[tuple[int, int]]], dict] | None = None,
) -> SheetComparison:
    """Sets each CSV line beside the row its `row` element names and compares every field.

    `second_opinion` maps a set of (row, column) positions to openpyxl's values for them.
    """
    result = SheetComparison()
    lines = parse_csv(csv_text)
    result.lines = len(lines)
    if variant.propagate_merged:
        grid = propagated(grid, {row.number for row in scan.rows})

    shown_rows = [row for row in scan.rows if variant.include_hidden_rows or not row.hidden]
    if len(lines) != len(shown_rows):
        result.problems.append(f"{len(lines)} CSV lines for {len(shown_rows)} shown row elements")
        return result

    skipped = set() if variant.include_hidden_columns else scan.hidden_columns
    pending: list[tuple[int, int, str, Value, str]] = []  # row, column, text, expected, cell
    for fields, row in zip(lines, shown_rows):
        reference = grid.rows.get(row.number, [])
        columns = [c for c in range(1, len(reference) + 1) if c not in skipped]
        # Plumtab's fields stand for the shown columns in order; extend past the reference row.
        column = columns[-1] if columns else 0
        while len(columns) < len(fields):
            column += 1
            if column not in skipped:
                columns.append(column)
        for index in range(max(len(fields), len(columns))):
            column = columns[index]
            text = fields[index] if index < len(fields) else ""
            raw = grid.value(row.number, column)
            expected = from_reference(raw, date1904)
            result.cells_compared += 1
            if field_matches(text, expected):
                continue
            cell = f"{column_name(column)}{row.number}"
            pending.append((row.number, column, text, expected, cell))

    # Calamine shows error cells as empty: ask the second reader about those.
    unsure = {
        (r, c)
        for r, c, text, expected, _ in pending
        if expected.kind == "empty" and grid.source == "calamine"
    }
    second = second_opinion(unsure) if unsure and second_opinion else {}
    for row_number, column, text, expected, cell in pending:
        if (row_number, column) in unsure and (row_number, column) in second:
            other = from_reference(second[(row_number, column)], date1904)
            if field_matches(text, other):
                result.second_opinions += 1
                continue
            result.differences.append(
                Difference(cell, text, other, "openpyxl", "calamine: (empty)")
            )
            continue
        result.differences.append(Difference(cell, text, expected, grid.source))

    emitted = {row.number for row in shown_rows}
    hidden_rows = (
        {row.number for row in scan.rows if row.hidden}
        if not variant.include_hidden_rows
        else set()
    )
    for number in sorted(grid.rows):
        if number in emitted or number in hidden_rows:
            continue
        first = next((i for i, v in enumerate(grid.rows[number]) if v != ""), None)
        if first is None:
            continue
        result.differences.append(
            Difference(
                f"row {number}",
                None,
                from_reference(grid.rows[number][first], date1904),
                grid.source,
                f"first value in {column_name(first + 1)}{number}",
            )
        )
    return result
