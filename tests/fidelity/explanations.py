"""The reviewed list of known differences (explained.toml) and the tests that hold each one to
what it claims.

An entry names a file, a sheet (or "*" for all its sheets) and the categories of difference it
expects there. A difference counts as explained only when it lies on a listed sheet AND passes
the test of one of the listed categories; anything else keeps the sheet at `differs`. An entry
whose sheet no longer differs is reported as stale, so the list cannot outlive its reasons.
"""

from __future__ import annotations

import datetime as dt
import re
import tomllib
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from compare import ISO_TEXT, NUMBER_TEXT, Difference

EXPLAINED_FILE = Path(__file__).with_name("explained.toml")
XML_WHITESPACE = " \t\r\n"
ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")
ISO_WITH_FRACTION = re.compile(r"(?:(\d{4,})-(\d\d)-(\d\d)T)?(\d\d):(\d\d):(\d\d)(\.\d+)?")
CELL_TEXT_LIMIT = 32767


@dataclass
class Context:
    duplicate_entries: list[str]
    # The custom format code of a cell ("B34" -> "A/P"), None when it has none; read on demand.
    format_code: Callable[[str], str | None] = lambda cell: None


def squeeze(text: str) -> str:
    return "".join(c for c in text if c not in XML_WHITESPACE)


def whitespace_trimmed_by_calamine(d: Difference, context: Context) -> bool:
    # Calamine drops the blanks of text written without xml:space="preserve": plumtab's field
    # holds the same characters plus blanks.
    if d.source != "calamine" or d.expected.kind != "text" or d.plumtab is None:
        return False
    return len(d.plumtab) > len(d.expected.value) and squeeze(d.plumtab) == squeeze(
        d.expected.value
    )


def negative_date_serial(d: Difference, context: Context) -> bool:
    # A date-styled negative number: plumtab prints the number, calamine makes a date of it.
    if d.expected.kind != "instant" or d.plumtab is None:
        return False
    return bool(NUMBER_TEXT.fullmatch(d.plumtab)) and d.plumtab.startswith("-")


def iso_date_cell_text(d: Difference, context: Context) -> bool:
    # A t="d" cell: plumtab prints the ISO 8601 text as written (fraction of a second, or a
    # time alone), calamine parses it; both name the same instant to within a second.
    if d.expected.kind != "instant" or d.plumtab is None:
        return False
    match = ISO_WITH_FRACTION.fullmatch(d.plumtab)
    if not match or ISO_TEXT.fullmatch(d.plumtab):
        return False
    year, month, day, hour, minute, second, fraction = match.groups()
    date = (int(year), int(month), int(day)) if year else (1899, 12, 31)
    seconds = int(hour) * 3600 + int(minute) * 60 + int(second) + float(fraction or 0)
    want = d.expected.value
    if date != tuple(want[:3]):
        return False
    return abs(seconds - (want[3] * 3600 + want[4] * 60 + want[5])) <= 1


def escape_left_literal_by_calamine(d: Difference, context: Context) -> bool:
    # Calamine leaves some _xHHHH_ escapes as written; decoding them gives plumtab's text.
    if d.source != "calamine" or d.expected.kind != "text" or d.plumtab is None:
        return False
    decoded = ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), d.expected.value)
    # The escapes of a surrogate pair stand for one character, as plumtab reads them.
    decoded = decoded.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")
    return decoded != d.expected.value and decoded == d.plumtab


def string_cut_at_cell_limit(d: Difference, context: Context) -> bool:
    # Plumtab cuts strings at 32767 characters, the most a cell holds; the other reader keeps
    # all of an over-long string.
    if d.expected.kind != "text" or d.plumtab is None:
        return False
    return (
        len(d.plumtab) == CELL_TEXT_LIMIT
        and len(d.expected.value) > CELL_TEXT_LIMIT
        and d.expected.value.startswith(d.plumtab)
    )


def serial_of(instant: tuple) -> float:
    """The 1900-system serial of an instant (after 1900-03-01, where the phantom leap day no
    longer matters for the comparison)."""
    year, month, day, hour, minute, second = instant
    days = (dt.date(year, month, day) - dt.date(1899, 12, 30)).days
    return days + (hour * 3600 + minute * 60 + second) / 86400


def duplicate_zip_entry(d: Difference, context: Context) -> bool:
    # The archive holds two entries of one name; the readers pick different ones.
    return bool(context.duplicate_entries)


CATEGORY_TESTS: dict[str, Callable[[Difference, Context], bool]] = {
    "whitespace-trimmed-by-calamine": whitespace_trimmed_by_calamine,
    "negative-date-serial": negative_date_serial,
    "iso-date-cell-text": iso_date_cell_text,
    "escape-left-literal-by-calamine": escape_left_literal_by_calamine,
    "string-cut-at-cell-limit": string_cut_at_cell_limit,
    "duplicate-zip-entry": duplicate_zip_entry,
}


@dataclass
class Entry:
    file: str
    sheet: str  # "*" for every sheet of the file
    categories: list[str]
    note: str = ""
    used: bool = False

    def covers(self, file: str, sheet: str) -> bool:
        return self.file == file and self.sheet in ("*", sheet)


@dataclass
class Explanations:
    reasons: dict[str, str]  # category -> reason
    entries: list[Entry]

    def for_sheet(self, file: str, sheet: str) -> list[Entry]:
        return [entry for entry in self.entries if entry.covers(file, sheet)]

    def classify(self, file: str, sheet: str, differences: list[Difference], context: Context):
        """Splits the differences into explained ({category: count}) and unexplained ones."""
        entries = self.for_sheet(file, sheet)
        categories = [c for entry in entries for c in entry.categories]
        explained: dict[str, int] = {}
        unexplained = []
        for difference in differences:
            found = next((c for c in categories if CATEGORY_TESTS[c](difference, context)), None)
            if found is None:
                unexplained.append(difference)
            else:
                explained[found] = explained.get(found, 0) + 1
        for entry in entries:
            if any(c in explained for c in entry.categories):
                entry.used = True
        return explained, unexplained


def load(path: Path = EXPLAINED_FILE) -> Explanations:
    data = tomllib.loads(path.read_text(encoding="utf-8"))
    reasons = {name: body["reason"].strip() for name, body in data.get("category", {}).items()}
    unknown = set(reasons) ^ set(CATEGORY_TESTS)
    if unknown:
        raise ValueError(f"categories without a test or without a reason: {sorted(unknown)}")
    entries = []
    for item in data.get("sheet", []):
        for category in item["categories"]:
            if category not in reasons:
                raise ValueError(f"{item['file']}: unknown category {category}")
        entries.append(
            Entry(
                item["file"], item.get("sheet", "*"), list(item["categories"]), item.get("note", "")
            )
        )
    return Explanations(reasons, entries)
