"""Runs plumtab and the other readers over one workbook and compares every sheet."""

from __future__ import annotations

import traceback
from dataclasses import dataclass, field

import python_calamine

import plumtab
from compare import DEFAULT, SheetComparison, Variant, compare_sheet
from package_scan import Package, cell_styles, scan_sheet, scan_workbook, style_format_codes
from reference import Grid, calamine_grid, openpyxl_grid, openpyxl_sheet_list, openpyxl_values


@dataclass
class SheetResult:
    file: str  # the file's name (corpus) or the generated workbook's name
    sheet: str
    index: int
    variant: str
    status: str  # "match", "differs", "fails"
    comparison: SheetComparison | None = None
    message: str = ""  # why it fails
    reference: str = ""  # which reader the comparison used
    notes: list[str] = field(default_factory=list)
    duplicate_entries: list[str] = field(default_factory=list)
    path: str = ""  # the workbook's path
    part: str = ""  # the worksheet part
    explained: dict[str, int] = field(default_factory=dict)  # category -> differences
    unexplained: list = field(default_factory=list)  # the differences no category covers

    @property
    def differences(self) -> list:
        return self.comparison.differences if self.comparison else []


def short_error(error: BaseException) -> str:
    text = f"{type(error).__name__}: {error}".replace("\n", " ")
    return text if len(text) <= 300 else text[:297] + "..."


def reference_grid(path: str, sheet: str, notes: list[str]) -> Grid:
    try:
        return calamine_grid(path, sheet)
    except Exception as error:  # calamine cannot read it: openpyxl is the second opinion
        notes.append(f"calamine failed ({short_error(error)}); openpyxl used")
        return openpyxl_grid(path, sheet)


# The threads of each conversion; None leaves the library's default. run.py sets it.
JOBS: int | None = None


def options_for(variant: Variant) -> plumtab.CsvOptions:
    options = plumtab.CsvOptions()
    options.include_hidden_rows = variant.include_hidden_rows
    options.include_hidden_columns = variant.include_hidden_columns
    if variant.propagate_merged:
        options.merged_handling = plumtab.MergedHandling.PROPAGATE
    return options


def check_workbook(
    path: str, label: str, variants: tuple[Variant, ...] = (DEFAULT,)
) -> list[SheetResult]:
    try:
        sheets = plumtab.get_sheet_list(path)
    except RuntimeError as error:
        return [SheetResult(label, "", -1, DEFAULT.name, "fails", message=f"sheet list: {error}")]
    try:
        package = Package(path)
        workbook = scan_workbook(package)
    except Exception as error:
        return [
            SheetResult(
                label, "", -1, DEFAULT.name, "fails", message=f"package scan: {short_error(error)}"
            )
        ]

    results = [check_sheet_list(path, label, sheets)]
    with package:
        for index, sheet in enumerate(sheets):
            for variant in variants:
                result = check_sheet(path, label, package, workbook, index, sheet.name, variant)
                result.duplicate_entries = package.duplicates
                results.append(result)
    return results


SHEET_LIST = "(sheet list)"


def check_sheet_list(path: str, label: str, sheets) -> SheetResult:
    """Names, order and visibility of the sheets, as plumtab lists them and calamine does."""
    result = SheetResult(label, SHEET_LIST, -1, DEFAULT.name, "fails")
    mine = [(sheet.name, bool(sheet.visible)) for sheet in sheets]
    try:
        workbook = python_calamine.CalamineWorkbook.from_path(path)
        try:
            theirs = [
                (m.name, m.visible == python_calamine.SheetVisibleEnum.Visible)
                for m in workbook.sheets_metadata
            ]
        finally:
            workbook.close()
        result.reference = "calamine"
    except Exception as error:
        result.notes.append(f"calamine failed ({short_error(error)}); openpyxl used")
        try:
            theirs = openpyxl_sheet_list(path)
        except Exception as second:
            result.message = f"no reader could list the sheets: {short_error(second)}"
            return result
        result.reference = "openpyxl"
    result.comparison = SheetComparison(lines=len(mine), cells_compared=len(mine))
    if mine != theirs:
        result.comparison.problems.append(f"plumtab lists {mine}, {result.reference} {theirs}")
    result.status = "match" if result.comparison.matches else "differs"
    return result


def check_sheet(path, label, package, workbook, index, name, variant) -> SheetResult:
    result = SheetResult(label, name, index, variant.name, "fails", path=path)
    try:
        text = plumtab.read_sheet_to_csv(path, index, options_for(variant), jobs=JOBS)
    except RuntimeError as error:
        result.message = f"plumtab: {error}"
        return result
    part = workbook.sheet_parts.get(name)
    result.part = part or ""
    if part is None:
        result.message = "no worksheet part found for the sheet"
        return result
    try:
        scan = scan_sheet(package, part)
    except Exception as error:
        result.message = f"row scan of {part}: {short_error(error)}"
        return result
    try:
        grid = reference_grid(path, name, result.notes)
    except Exception as error:
        result.message = f"no reader could read the sheet: {short_error(error)}"
        return result
    result.reference = grid.source

    def second_opinion(cells: set[tuple[int, int]]) -> dict:
        try:
            return openpyxl_values(path, name, cells)
        except Exception as error:
            result.notes.append(f"openpyxl failed ({short_error(error)})")
            return {}

    try:
        comparison = compare_sheet(text, scan, grid, workbook.date1904, variant, second_opinion)
    except Exception:
        result.message = "comparison error: " + traceback.format_exc(limit=2).replace("\n", " ")
        return result
    result.comparison = comparison
    result.status = "match" if comparison.matches else "differs"
    return result


def format_code_lookup(result: SheetResult):
    """A function from a cell reference of the result's sheet to its custom format code."""
    cache: dict = {}

    def lookup(cell: str):
        if "styles" not in cache:
            try:
                with Package(result.path) as package:
                    codes = style_format_codes(package, scan_workbook(package).part)
                    cache["styles"] = (cell_styles(package, result.part), codes)
            except Exception:
                cache["styles"] = ({}, {})
        styles, codes = cache["styles"]
        style = styles.get(cell)
        return codes.get(style) if style is not None else None

    return lookup
