"""Checks plumtab's CSV for one generated workbook against the values the generator wrote:

    python bench/check.py SHAPE XLSX_PATH [--quick]

Every sheet must come back with the header plus one record per written row, and sampled rows
(the first, the last and an even spread between them) must render each value as expected:
numbers with up to 6 decimals and no trailing zeros, integers without a decimal point, dates as
ISO dates (YYYY-MM-DD, or with T00:00:00), date-times as YYYY-MM-DDTHH:MM:SS, booleans as
TRUE/FALSE, strings unchanged, blanks as empty fields. Trailing empty fields are not compared:
row width is a fidelity question, not a benchmark one.

A workbook whose XML the benchmark writes by hand (the excel shape) is also read, at quick size,
by openpyxl and python-calamine, whose values must match the same sampled rows: two independent
readers accepting the file shows that the hand-written XML is a valid workbook.

Exit status: 0 when every check passes, 1 when the CSV is wrong, 2 when plumtab cannot convert.
"""

from __future__ import annotations

import csv
import datetime as dt
import io
import sys

import shapes as S

SAMPLES_PER_SHEET = 5000
MAX_PROBLEMS = 10
HAND_WRITTEN = ("excel-xml",)  # writers whose files the peers must read too


def convert(shape: S.Shape, path: str) -> dict[str, str]:
    import plumtab

    # As in the timed runner: the largest shapes exceed the default archive limits.
    options = plumtab.CsvOptions()
    options.max_entry_size = 1 << 34
    options.max_total_uncompressed = 1 << 36
    names = shape.sheet_names()
    if len(names) == 1:
        return {names[0]: plumtab.read_sheet_to_csv(path, names[0], options)}
    return dict(plumtab.read_multiple_sheets(path, names, options))


def sampled_rows(rows: int) -> set:
    step = max(1, rows // SAMPLES_PER_SHEET)
    return set(range(0, rows, step)) | {rows - 1}


def check_sheet(shape: S.Shape, sheet_index: int, text: str) -> list[str]:
    """What is wrong with one sheet's CSV text (nothing when it is right)."""
    problems: list[str] = []
    wanted = sampled_rows(shape.rows)
    records = 0
    for record_index, fields in enumerate(csv.reader(io.StringIO(text, newline=""))):
        records += 1
        if record_index == 0:
            expected = shape.header()
        elif record_index - 1 in wanted:
            expected = shape.make_row(sheet_index, record_index - 1)
        else:
            continue
        mismatch = S.row_mismatch(expected, fields)
        if mismatch and len(problems) < MAX_PROBLEMS:
            problems.append(f"record {record_index} (sheet row {record_index + 1}): {mismatch}")
    if records != shape.rows + 1:
        problems.insert(0, f"{records} CSV records, expected {shape.rows + 1} (header + rows)")
    return problems


def peer_field(value: object) -> str:
    """A value as a peer reader returns it, written as plumtab writes it in CSV."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, (int, float)):
        return S.format_number(value)
    if isinstance(value, dt.datetime):
        # Readers compute the time from a day fraction: to the nearest second.
        value = (value + dt.timedelta(microseconds=500_000)).replace(microsecond=0)
        if value.time() == dt.time():
            return value.date().isoformat()
        return value.isoformat(timespec="seconds")
    if isinstance(value, dt.date):
        return value.isoformat()
    return str(value)


def peer_rows(reader: str, path: str, sheet: str) -> list:
    if reader == "openpyxl":
        import openpyxl

        book = openpyxl.load_workbook(path, read_only=True, data_only=True)
        try:
            return list(book[sheet].iter_rows(values_only=True))
        finally:
            book.close()
    from python_calamine import CalamineWorkbook

    return CalamineWorkbook.from_path(path).get_sheet_by_name(sheet).to_python()


def check_peers(shape: S.Shape, path: str) -> list[str]:
    """What openpyxl and python-calamine read differently from the generator's values."""
    problems: list[str] = []
    for reader in ("openpyxl", "python-calamine"):
        try:
            rows = peer_rows(reader, path, shape.sheet_names()[0])
        except Exception as error:
            problems.append(f"{reader} could not read it: {type(error).__name__}: {error}")
            continue
        if len(rows) != shape.rows + 1:
            problems.append(f"{reader} read {len(rows)} rows, expected {shape.rows + 1}")
        for index in [-1, *sorted(sampled_rows(shape.rows))]:
            if index + 1 >= len(rows):
                break
            expected = shape.header() if index < 0 else shape.make_row(0, index)
            mismatch = S.row_mismatch(expected, [peer_field(v) for v in rows[index + 1]])
            if mismatch:
                problems.append(f"{reader}, sheet row {index + 2}: {mismatch}")
                break
    return problems


def main(argv: list[str]) -> int:
    name, path = argv[0], argv[1]
    quick = "--quick" in argv[2:]
    shape = next(s for s in S.build_shapes(quick) if s.name == name)
    try:
        outputs = convert(shape, path)
    except Exception as error:
        print(f"plumtab could not convert: {type(error).__name__}: {error}")
        return 2
    problems: list[str] = []
    names = shape.sheet_names()
    if sorted(outputs) != sorted(names):
        problems.append(f"sheets returned {sorted(outputs)[:5]}..., expected {names[:5]}...")
    for sheet_index, sheet in enumerate(names):
        if sheet in outputs:
            problems += [f"{sheet}: {p}" for p in check_sheet(shape, sheet_index, outputs[sheet])]
    if problems:
        print("plumtab's CSV does not match what the generator wrote:")
        print("\n".join(f"  {p}" for p in problems[:MAX_PROBLEMS]))
        return 1
    samples = len(sampled_rows(shape.rows)) * len(names)
    passed = (
        f"passed: {len(names)} sheet(s) x {shape.rows + 1:,} records; {samples:,} rows compared"
    )
    if shape.writer in HAND_WRITTEN and quick:
        peer_problems = check_peers(shape, path)
        if peer_problems:
            print("the peers do not read the hand-written workbook as written:")
            print("\n".join(f"  {p}" for p in peer_problems[:MAX_PROBLEMS]))
            return 1
        passed += "; openpyxl and python-calamine read the same values"
    print(passed)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
