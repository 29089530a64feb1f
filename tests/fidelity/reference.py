"""The independent readers: python-calamine first, openpyxl as the second opinion.

Each gives a sheet as a grid: row number (1-based) -> list of values, index 0 being column A.
Values keep the reader's own Python types (str, float, int, bool, datetime, date, time,
timedelta); "" stands for an empty cell.
"""

from __future__ import annotations

import warnings
from dataclasses import dataclass

import python_calamine


@dataclass
class Grid:
    source: str  # "calamine" or "openpyxl"
    rows: dict[int, list]
    merged: list[tuple[int, int, int, int]] | None = (
        None  # (first row, first col, last row, last col), 1-based
    )

    def value(self, row: int, column: int):
        cells = self.rows.get(row)
        if cells is None or column > len(cells):
            return ""
        return cells[column - 1]


def calamine_grid(path: str, sheet: str) -> Grid:
    workbook = python_calamine.CalamineWorkbook.from_path(path)
    try:
        data = workbook.get_sheet_by_name(sheet)
        # skip_empty_area=False keeps the grid anchored at A1, so list positions are cell positions.
        table = data.to_python(skip_empty_area=False)
        merged = None
        try:
            ranges = data.merged_cell_ranges
        except Exception:  # the reader has no merged ranges for every sheet kind
            ranges = None
        if ranges is not None:
            merged = [(r0 + 1, c0 + 1, r1 + 1, c1 + 1) for (r0, c0), (r1, c1) in ranges]
    finally:
        workbook.close()
    rows = {
        index + 1: list(cells) for index, cells in enumerate(table) if any(v != "" for v in cells)
    }
    return Grid("calamine", rows, merged)


def openpyxl_values(path: str, sheet: str, wanted: set[tuple[int, int]] | None = None) -> dict:
    """(row, column) -> value for the sheet's non-empty cells (only `wanted` ones if given)."""
    import openpyxl

    found = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        workbook = openpyxl.load_workbook(path, read_only=True, data_only=True)
        try:
            worksheet = workbook[sheet]
            if hasattr(worksheet, "reset_dimensions"):
                worksheet.reset_dimensions()
            for row in worksheet.iter_rows():
                for cell in row:
                    value = getattr(cell, "value", None)
                    if value is None or not hasattr(cell, "row"):
                        continue
                    key = (cell.row, cell.column)
                    if wanted is None or key in wanted:
                        found[key] = value
        finally:
            workbook.close()
    return found


def openpyxl_grid(path: str, sheet: str) -> Grid:
    rows: dict[int, list] = {}
    for (row, column), value in openpyxl_values(path, sheet).items():
        cells = rows.setdefault(row, [])
        if len(cells) < column:
            cells.extend([""] * (column - len(cells)))
        cells[column - 1] = value
    return Grid("openpyxl", rows)


def openpyxl_sheet_list(path: str) -> list[tuple[str, bool]]:
    import openpyxl

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        workbook = openpyxl.load_workbook(path, read_only=True)
        try:
            return [(name, workbook[name].sheet_state == "visible") for name in workbook.sheetnames]
        finally:
            workbook.close()
