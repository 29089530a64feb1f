"""Writes the benchmark workbooks with real writers, caching them in bench/.cache/.

    python bench/generate.py [--quick] [--only NAME ...] [--force]

xlsxwriter writes most shapes. Its constant-memory mode streams rows to disk but writes every
string inline (t="inlineStr"), so the shapes that should hold shared strings use its normal
mode. openpyxl's write-only mode, which also writes every string inline, writes the inline
shape, so two writers' XML is covered. The excel shape's XML is Excel's own markup, which no
Python writer produces; bench/excel_xml.py writes it as text.
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from pathlib import Path

import excel_xml
import shapes as S

CACHE = Path(__file__).resolve().parent / ".cache"


def cache_path(shape: S.Shape, quick: bool) -> Path:
    prefix = "quick-" if quick else ""
    size = f"{shape.rows}x{shape.cols}x{shape.sheets}"
    return CACHE / f"{prefix}{shape.name}-v{S.GENERATOR_VERSION}-{size}.xlsx"


def column_formats(book, shape: S.Shape) -> list:
    """One xlsxwriter format (or None) per column: date formats by kind, plus extra styles."""
    properties: list = [{} for _ in shape.kinds]
    for column, kind in enumerate(shape.kinds):
        if kind == S.DATE:
            properties[column]["num_format"] = S.DATE_FORMAT
        elif kind == S.DATETIME:
            properties[column]["num_format"] = S.DATETIME_FORMAT
    for column, extra in shape.styled_columns:
        properties[column].update(extra)
    return [book.add_format(p) if p else None for p in properties]


def write_with_xlsxwriter(shape: S.Shape, path: Path, constant_memory: bool) -> str:
    import xlsxwriter

    book = xlsxwriter.Workbook(str(path), {"constant_memory": constant_memory})
    formats = column_formats(book, shape)
    header_format = book.add_format({"bold": True})
    for sheet_index, name in enumerate(shape.sheet_names()):
        sheet = book.add_worksheet(name)
        sheet.write_row(0, 0, shape.header(), header_format)
        by_kind = {
            S.INT: sheet.write_number,
            S.FLOAT: sheet.write_number,
            S.TEXT: sheet.write_string,
            S.BOOL: sheet.write_boolean,
            S.DATE: sheet.write_datetime,
            S.DATETIME: sheet.write_datetime,
        }
        writers = [by_kind[kind] for kind in shape.kinds]
        columns = list(enumerate(zip(writers, formats)))
        make_row = shape.make_row
        for r in range(shape.rows):
            values = make_row(sheet_index, r)
            row = r + 1
            for column, (write, cell_format) in columns:
                value = values[column]
                if value is not None:
                    write(row, column, value, cell_format)
    strings = "" if constant_memory else f", {book.str_table.unique_count:,} distinct strings"
    book.close()
    return f"xlsxwriter{' constant_memory' if constant_memory else ''}{strings}"


def write_with_openpyxl(shape: S.Shape, path: Path) -> str:
    import openpyxl

    book = openpyxl.Workbook(write_only=True)
    for sheet_index, name in enumerate(shape.sheet_names()):
        sheet = book.create_sheet(name)
        sheet.append(shape.header())
        for r in range(shape.rows):
            sheet.append(shape.make_row(sheet_index, r))
    book.save(str(path))
    return "openpyxl write_only (inline strings)"


def generate(shape: S.Shape, quick: bool, force: bool = False) -> Path:
    """The cached workbook for `shape`, written first when missing (or when forced)."""
    path = cache_path(shape, quick)
    if path.exists() and not force:
        return path
    CACHE.mkdir(parents=True, exist_ok=True)
    partial = path.with_suffix(f".partial-{os.getpid()}.xlsx")
    started = time.perf_counter()
    if shape.writer == "openpyxl-write-only":
        how = write_with_openpyxl(shape, partial)
    elif shape.writer == "excel-xml":
        how = excel_xml.write(shape, partial)
    else:
        how = write_with_xlsxwriter(shape, partial, shape.writer == "xlsxwriter-constant-memory")
    partial.replace(path)
    seconds = time.perf_counter() - started
    size = path.stat().st_size / 2**20
    print(f"  generated {path.name}: {size:.1f} MiB in {seconds:.1f} s ({how})", flush=True)
    return path


def main(argv: list) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small smoke-test sizes")
    parser.add_argument("--only", nargs="*", help="shape names to generate")
    parser.add_argument("--force", action="store_true", help="rewrite cached files")
    args = parser.parse_args(argv)
    for shape in S.build_shapes(args.quick):
        if args.only and shape.name not in args.only:
            continue
        generate(shape, args.quick, args.force)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
