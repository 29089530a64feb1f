"""A light pass over an XLSX package: the workbook's date system, where each sheet's part is,
and the `row` elements of a worksheet in document order.

plumtab writes one CSV line for each `row` element, in document order, and the line carries no
row number. This pass reads the row numbers back from the XML so that each line can be set
beside the right row of the other reader. It reads attributes only, never cell values.
"""

from __future__ import annotations

import posixpath
import xml.etree.ElementTree as ElementTree
import zipfile
from dataclasses import dataclass, field

SPREADSHEET_NAMESPACES = {
    "",
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "http://purl.oclc.org/ooxml/spreadsheetml/main",
}
RELATIONSHIP_ATTRIBUTE_SUFFIX = "}id"


def split_name(tag: str) -> tuple[str, str]:
    if tag.startswith("{"):
        uri, _, local = tag[1:].partition("}")
        return uri, local
    return "", tag


def is_true(value: str | None) -> bool:
    return value in ("1", "true")


class Package:
    """Looks entries up the way plumtab does: ASCII case ignored, '\\' read as '/'."""

    def __init__(self, path: str):
        self.archive = zipfile.ZipFile(path)
        self.names = {}
        self.duplicates: list[str] = []  # names that more than one entry carries
        for info in self.archive.infolist():
            key = info.filename.replace("\\", "/").lstrip("/").lower()
            if key in self.names and not key.endswith("/"):
                self.duplicates.append(info.filename)
            self.names.setdefault(key, info.filename)

    def close(self) -> None:
        self.archive.close()

    def __enter__(self) -> Package:
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def open(self, part: str):
        name = self.names.get(part.replace("\\", "/").lstrip("/").lower())
        if name is None:
            raise KeyError(part)
        return self.archive.open(name)

    def relationships(self, rels_part: str) -> dict[str, tuple[str, str]]:
        """Id -> (type, target) of a relationships part; empty when the part is missing."""
        try:
            handle = self.open(rels_part)
        except KeyError:
            return {}
        with handle:
            root = ElementTree.parse(handle).getroot()
        found = {}
        for element in root:
            if split_name(element.tag)[1] == "Relationship":
                found[element.get("Id", "")] = (element.get("Type", ""), element.get("Target", ""))
        return found


def resolve(source_part: str, target: str) -> str:
    if target.startswith("/"):
        return target.lstrip("/")
    return posixpath.normpath(posixpath.join(posixpath.dirname(source_part), target))


def rels_part_of(part: str) -> str:
    folder, name = posixpath.split(part)
    return posixpath.join(folder, "_rels", name + ".rels")


@dataclass
class WorkbookScan:
    part: str
    date1904: bool
    sheet_parts: dict[str, str]  # sheet name -> part name


def scan_workbook(package: Package) -> WorkbookScan:
    workbook_part = "xl/workbook.xml"
    for _, (kind, target) in sorted(package.relationships("_rels/.rels").items()):
        if kind.endswith("/officeDocument"):
            workbook_part = resolve("", target)
            break
    rels = package.relationships(rels_part_of(workbook_part))
    date1904 = False
    sheet_parts: dict[str, str] = {}
    with package.open(workbook_part) as handle:
        for _, element in ElementTree.iterparse(handle, events=("start",)):
            local = split_name(element.tag)[1]
            if local == "workbookPr":
                date1904 = is_true(element.get("date1904"))
            elif local == "sheet":
                rid = next(
                    (
                        v
                        for k, v in element.attrib.items()
                        if k.endswith(RELATIONSHIP_ATTRIBUTE_SUFFIX)
                    ),
                    "",
                )
                if rid in rels:
                    sheet_parts[element.get("name", "")] = resolve(workbook_part, rels[rid][1])
    return WorkbookScan(workbook_part, date1904, sheet_parts)


@dataclass
class RowInfo:
    number: int
    hidden: bool


@dataclass
class SheetScan:
    rows: list[RowInfo] = field(default_factory=list)
    hidden_columns: set[int] = field(default_factory=set)


def leading_int(text: str) -> int:
    """The integer at the start of the text, as strtol reads it (0 when there is none)."""
    digits = ""
    for index, char in enumerate(text.strip()):
        if char.isdigit() or (index == 0 and char in "+-"):
            digits += char
        else:
            break
    try:
        return int(digits)
    except ValueError:
        return 0


def scan_sheet(package: Package, part: str) -> SheetScan:
    """Row numbers and hidden flags of every `row` element, and the hidden columns."""
    scan = SheetScan()
    previous = 0
    seen_columns: set[int] = set()
    with package.open(part) as handle:
        for event, element in ElementTree.iterparse(handle, events=("start", "end")):
            uri, local = split_name(element.tag)
            if uri not in SPREADSHEET_NAMESPACES:
                continue
            if event == "start" and local == "row":
                number = element.get("r")
                previous = leading_int(number) if number is not None else previous + 1
                scan.rows.append(RowInfo(previous, is_true(element.get("hidden"))))
            elif event == "start" and local == "col":
                low = leading_int(element.get("min", "1"))
                high = min(leading_int(element.get("max", "1")), 16384)
                for column in range(max(low, 1), high + 1):
                    if column in seen_columns:
                        continue  # only the first record of a column counts
                    seen_columns.add(column)
                    if is_true(element.get("hidden")):
                        scan.hidden_columns.add(column)
            elif event == "end" and local in ("row", "c", "sheetData"):
                element.clear()
    return scan


def cell_styles(package: Package, part: str) -> dict[str, int]:
    """Cell reference -> style index (the `s` attribute) of every cell of a worksheet part."""
    found = {}
    with package.open(part) as handle:
        for event, element in ElementTree.iterparse(handle, events=("start", "end")):
            uri, local = split_name(element.tag)
            if event == "start" and local == "c" and uri in SPREADSHEET_NAMESPACES:
                if element.get("r") is not None and element.get("s") is not None:
                    found[element.get("r")] = leading_int(element.get("s"))
            elif event == "end" and local in ("row", "c"):
                element.clear()
    return found


def style_format_codes(package: Package, workbook_part: str) -> dict[int, str]:
    """Style index -> the format code its numFmtId names in styles.xml (custom formats only)."""
    styles_part = "xl/styles.xml"
    for _, (kind, target) in package.relationships(rels_part_of(workbook_part)).items():
        if kind.endswith("/styles"):
            styles_part = resolve(workbook_part, target)
    codes: dict[int, str] = {}
    format_ids: list[int] = []
    in_cell_formats = False
    with package.open(styles_part) as handle:
        for event, element in ElementTree.iterparse(handle, events=("start", "end")):
            local = split_name(element.tag)[1]
            if local == "cellXfs":
                in_cell_formats = event == "start"
            elif event == "start" and local == "numFmt":
                codes[leading_int(element.get("numFmtId", ""))] = element.get("formatCode", "")
            elif event == "start" and local == "xf" and in_cell_formats:
                format_ids.append(leading_int(element.get("numFmtId", "0")))
    return {index: codes[fid] for index, fid in enumerate(format_ids) if fid in codes}
