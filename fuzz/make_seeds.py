"""Writes the seed inputs of the fuzz targets into a folder (build/fuzz/seeds by default).

Seeds come from small workbooks written here by xlsxwriter and openpyxl (when installed), from
hand-made packages and worksheet snippets, and, when the shared corpus is present
($PLUMTAB_CORPUS, else ../shared/corpus next to the repository), from its files. Nothing is
written into the repository itself.

    python fuzz/make_seeds.py [OUTPUT_FOLDER]
"""

from __future__ import annotations

import datetime
import hashlib
import io
import os
import pathlib
import struct
import sys
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
CORPUS = pathlib.Path(os.environ.get("PLUMTAB_CORPUS") or ROOT.parent / "shared" / "corpus")

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
DOC_RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

# Largest seeds: whole files for fuzz_workbook, parts for the other two.
MAX_FILE = 256 * 1024
# Real files that inflate beyond this take tens of seconds each under the sanitizers (one in the
# corpus renders 393 MB of CSV from 2 MB of XML) and would spend a whole CI run on one seed.
MAX_FILE_INFLATED = 1024 * 1024
MAX_PART = 64 * 1024
MAX_CORPUS_PARTS = 300

# The two control bytes of fuzz_worksheet: options, then pieces/prescan/lookups.
WORKSHEET_CONTROLS = [b"\x00\x00", b"\x01\xc7", b"\x06\x81", b"\x29\x83", b"\xd0\x40", b"\x01\x40"]
# Options, threads, output and the rows wanted, then a chunk size: a few bytes (every row cut),
# a few rows, a page.
CHUNK_CONTROLS = [
    b"\x00\x00\x00\x00",
    b"\x01\x0d\x06\x00",
    b"\x06\x06\x27\x00",
    b"\x29\x0c\xff\x00",
    b"\x03\x05\x02\x00",
    b"\x00\x16\x05\x00",
    b"\x01\x31\x03\x00",
    b"\x00\x52\x04\x00",
]


def worksheet(sheet_data: str, after: str = "", before: str = "") -> str:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{NS}">'
        f"{before}<sheetData>{sheet_data}</sheetData>{after}</worksheet>"
    )


SNIPPETS = [
    worksheet(
        '<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="s"><v>0</v></c>'
        '<c r="C1" t="b"><v>1</v></c><c r="D1" t="e"><v>#REF!</v></c>'
        '<c r="E1" t="str"><f>A1</f><v>x</v></c><c r="F1" s="1"><v>45000.5</v></c></row>'
    ),
    worksheet(
        '<row r="1"><c r="A1" t="inlineStr"><is><r><rPr><b/></rPr><t>ri</t></r>'
        '<r><t xml:space="preserve"> ch </t></r><rPh><t>ph</t></rPh></is></c></row>'
    ),
    worksheet(
        '<row r="1"><c r="A1" t="s"><v>1</v></c></row><row r="3"><c r="C3"><v>2</v></c></row>',
        '<mergeCells count="2"><mergeCell ref="A1:B2"/><mergeCell ref="C3:D4"/></mergeCells>',
    ),
    worksheet(
        '<row r="1" hidden="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c>'
        '<c r="B2"><v>3</v></c><c r="C2"><v>4</v></c></row>',
        before='<cols><col min="2" max="2" hidden="1" width="0"/><col min="3" max="16384"/></cols>',
    ),
    worksheet('<row><c><v>1</v></c><c><v>2</v></c></row><row><c r="XFD2"><v>3</v></c></row>'),
    worksheet(
        '<row r="1"><c r="XFE1"><v>1</v></c><c r="A1048577"><v>2</v></c>'
        '<c r="ABCDEFGHIJKLMNOPQRSTUVWXYZABCD1"><v>3</v></c><c r="$A$1"><v>4</v></c></row>'
    ),
    worksheet(
        '<row r="1"><c r="A1"><v><![CDATA[12]]></v></c><c r="B1" t="s"><v> 2 </v></c>'
        '<c r="C1"><v>1e999</v></c><c r="D1"><v>nan</v></c><c r="E1"><v>-0</v></c></row>'
    ),
    f'<x:worksheet xmlns:x="{NS}"><x:sheetData><x:row r="1"><x:c r="A1"><x:v>7</x:v></x:c>'
    "</x:row></x:sheetData></x:worksheet>",
    '<worksheet xmlns="http://purl.oclc.org/ooxml/spreadsheetml/main"><sheetData><row r="1">'
    '<c r="A1"><v>8</v></c></row></sheetData></worksheet>',
    '<!DOCTYPE worksheet [<!ENTITY e "entity">]>'
    + worksheet('<row r="1"><c r="A1" t="inlineStr"><is><t>&e;&amp;&#65;</t></is></c></row>').split(
        "?>", 1
    )[1],
    worksheet(
        '<row r="1"><c r="A1"><v>1</v></c></row>',
        '<mergeCells><mergeCell ref="A1:XFD1048576"/></mergeCells>',
    ),
    worksheet('<row r="1"><c r="A1" t="inlineStr"><is><t>_x000D__x005F_x0041_</t></is></c></row>'),
    worksheet('<row r="1"><c r="A1"><v>1</v></c>')[:-20],
    # Rows as Excel writes them, and in the cell table every kind of token read the general way.
    f'<worksheet xmlns="{NS}" xmlns:x14ac="urn:ac" xmlns:s="{NS}"><sheetData>'
    '<row r="1" spans="1:3" x14ac:dyDescent="0.25"><c r="A1" s="1"><f>B1*2</f><v>4</v></c>'
    '<c r="B1" t="inlineStr"><is><t>a&amp;b</t></is></c><c r="C1"/></row>'
    '<row r="2"><!-- c --><c r="A2"><?p d?><v><![CDATA[5]]></v></c><c r="B2" s="&#49;"/>'
    '<c r="C2"><extLst/><v>6</v></c></row><row r="3" xmlns:q="urn:q"><c><v>7</v></c></row>'
    '<row zz:r="9"><s:c r="A4"><s:v>8</s:v></s:c><c r="B4"><v>1</v ></c ></row>'
    "</sheetData></worksheet>",
]

STRINGS = [
    f'<sst xmlns="{NS}" count="3"><si><t>a</t></si>'
    '<si><r><t>b</t></r><r><t xml:space="preserve"> c</t></r>'
    "</si><si/><si><t>_x000D_</t><rPh><t>ph</t></rPh></si></sst>",
    f'<sst xmlns="{NS}" count="9223372036854775808" uniqueCount="1"><si><t>x</t></si></sst>',
    f'<s:sst xmlns:s="{NS}"><s:si><s:t>pre</s:t></s:si></s:sst>',
    f'<sst xmlns="{NS}"><si><t>cut',
]

STYLES = [
    f'<styleSheet xmlns="{NS}"><numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/>'
    '<numFmt numFmtId="165" formatCode="#,##0.00;[Red]-#,##0.00"/></numFmts>'
    '<fonts><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>'
    '<fills><fill><patternFill patternType="none"/></fill></fills>'
    '<borders><border><left style="thin"/><right/></border></borders>'
    '<cellXfs count="4"><xf/><xf numFmtId="14"/><xf numFmtId="164" fontId="0"/><xf numFmtId="165"/>'
    "</cellXfs></styleSheet>",
    f'<styleSheet xmlns="{NS}"><cellXfs><xf numFmtId="-1" fontId="99999999999"/></cellXfs>'
    '<numFmts><numFmt numFmtId="200" formatCode="h:mm"/></numFmts></styleSheet>',
]


# fuzz_numbers: a flags byte (bit 0: the 1904 date system), a little-endian double, a format code.
NUMBER_CODES = [
    "General",
    "0.00",
    '#,##0.00;[Red](#,##0.00);"zero";"text: "@',
    '[>100]"big";[<=-5]0.0;0%',
    "##0.0E+0",
    "0.00E-00",
    "# ??/??",
    "?/8",
    "0/100",
    '_("$"* #,##0.00_);_("$"* \\(#,##0.00\\);_("$"* "-"??_);_(@_)',
    "[$\u20ac-407]#,##0.00",
    '#,##0,,"M"',
    "yyyy-mm-dd hh:mm:ss.000",
    "[$-F800]dddd, mmmm dd, yyyy",
    "mmmmm d yy h:mm AM/PM",
    "[h]:mm:ss;[mm]:ss.0",
    "hh:mm a/p",
    'e"\u5e74"m"\u6708"d"\u65e5"',
    '0\\ "kg"*-',
    "@",
    ";;;",
    "[Color10]General;[Blue]-General",
]
NUMBER_VALUES = [
    0.0,
    -0.0,
    1.5,
    -1234.5678,
    45000.123456,
    60.0,
    0.5,
    2958466.0,
    1e-300,
    1.7e308,
    float("nan"),
    float("inf"),
    0.1 + 0.2,
    123456789012345678.0,
]

# Value texts at the edges of the plain form the worksheet parser copies as it stands, given to
# fuzz_numbers as codes (it reads its code as a cell's value text too).
PLAIN_TEXTS = [
    "999999999999999",
    "1000000000000000",
    "-999999999.999999",
    "1000000000.5",
    "0.1234567",
    "-0.000001",
    "2.50",
    "-0",
]


def content_types() -> str:
    return (
        '<?xml version="1.0" encoding="UTF-8"?><Types '
        'xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="xml" ContentType="application/xml"/></Types>'
    )


def package(
    sheets: dict[str, str],
    targets: dict[str, str] | None = None,
    extra: dict[str, str | bytes] | None = None,
) -> bytes:
    targets = targets or {}
    entries, rels = [], []
    parts: dict[str, str | bytes] = {
        "[Content_Types].xml": content_types(),
        "_rels/.rels": f'<Relationships xmlns="{RELS_NS}"><Relationship Id="rId1" '
        f'Type="{DOC_RELS}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
    }
    for index, (name, xml) in enumerate(sheets.items(), start=1):
        target = targets.get(name, f"worksheets/sheet{index}.xml")
        entries.append(f'<sheet name="{name}" sheetId="{index}" r:id="rId{index}"/>')
        rels.append(
            f'<Relationship Id="rId{index}" Type="{DOC_RELS}/worksheet" Target="{target}"/>'
        )
        parts[f"xl/worksheets/sheet{index}.xml"] = xml
    rels.append(f'<Relationship Id="rId90" Type="{DOC_RELS}/styles" Target="styles.xml"/>')
    rels.append(
        f'<Relationship Id="rId91" Type="{DOC_RELS}/sharedStrings" Target="sharedStrings.xml"/>'
    )
    parts["xl/workbook.xml"] = (
        f'<workbook xmlns="{NS}" xmlns:r="{DOC_RELS}"><workbookPr date1904="1"/>'
        f"<sheets>{''.join(entries)}</sheets></workbook>"
    )
    parts["xl/_rels/workbook.xml.rels"] = (
        f'<Relationships xmlns="{RELS_NS}">{"".join(rels)}</Relationships>'
    )
    parts["xl/styles.xml"] = STYLES[0]
    parts["xl/sharedStrings.xml"] = STRINGS[0]
    parts.update(extra or {})
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in parts.items():
            archive.writestr(name, data)
    return out.getvalue()


def hand_made_packages() -> list[bytes]:
    books = [
        package({"One": SNIPPETS[0], "Two": SNIPPETS[2]}),
        package({"Abs": SNIPPETS[1]}, targets={"Abs": "/xl/worksheets/sheet1.xml"}),
        package({"Out": SNIPPETS[0]}, targets={"Out": "../outside.xml"}),
        package({"Chart": SNIPPETS[0]}, targets={"Chart": "chartsheets/sheet1.xml"}),
        package(
            {"U16": SNIPPETS[0].replace('encoding="UTF-8"', 'encoding="UTF-16"').encode("utf-16")}
        ),
        package({"Bom": b"\xef\xbb\xbf" + SNIPPETS[3].encode()}),
        package({"Empty": ""}),
    ]
    return books


def writer_books(folder: pathlib.Path) -> list[bytes]:
    books = []
    try:
        import xlsxwriter
    except ImportError:
        xlsxwriter = None
    if xlsxwriter is not None:
        path = folder / "xlsxwriter.xlsx"
        with xlsxwriter.Workbook(path) as book:
            date = book.add_format({"num_format": "yyyy-mm-dd hh:mm"})
            sheet = book.add_worksheet("Data")
            sheet.write_row(0, 0, ["text", 1.5, True, "a,b", 'q"uote', "two\nlines"])
            sheet.write_datetime(1, 0, datetime.datetime(2024, 2, 29, 13, 30), date)
            sheet.write_formula(1, 1, "=B1*2", None, 3)
            sheet.write_rich_string(2, 0, "plain ", book.add_format({"bold": True}), "bold")
            sheet.merge_range("D3:F5", "merged")
            sheet.set_row(6, None, None, {"hidden": True})
            sheet.set_column("C:C", None, None, {"hidden": True})
            book.add_worksheet("Hidden").hide()
        books.append(path.read_bytes())
    try:
        import openpyxl
    except ImportError:
        openpyxl = None
    if openpyxl is not None:
        path = folder / "openpyxl.xlsx"
        book = openpyxl.Workbook()
        sheet = book.active
        sheet.append(["x", 2, 3.25, False, datetime.date(1999, 12, 31)])
        sheet.merge_cells("A3:C4")
        sheet["A3"] = "merged"
        book.create_sheet("Second")["B2"] = "second"
        book.save(path)
        books.append(path.read_bytes())
    return books


def parts_of(book: bytes) -> tuple[list[bytes], list[bytes]]:
    """The worksheets, and the shared-strings and styles parts, of a package."""
    worksheets, tables = [], []
    try:
        with zipfile.ZipFile(io.BytesIO(book)) as archive:
            for item in archive.infolist():
                name = item.filename.lower()
                if item.file_size > MAX_PART or item.flag_bits & 1:
                    continue
                try:
                    data = archive.read(item)
                except Exception:
                    continue
                if "worksheets/" in name and name.endswith(".xml"):
                    worksheets.append(data)
                elif name.endswith(("sharedstrings.xml", "styles.xml")):
                    tables.append(data)
    except Exception:
        pass
    return worksheets, tables


def inflated_size(book: bytes) -> int:
    """The uncompressed size of a package's entries (0 when it is no archive)."""
    try:
        with zipfile.ZipFile(io.BytesIO(book)) as archive:
            return sum(item.file_size for item in archive.infolist())
    except Exception:
        return 0


def corpus_files() -> list[pathlib.Path]:
    files = []
    for folder in ("files", "odd"):
        path = CORPUS / folder
        if path.is_dir():
            files.extend(sorted(path.iterdir()))
    return files


class SeedFolder:
    def __init__(self, path: pathlib.Path):
        self.path = path
        path.mkdir(parents=True, exist_ok=True)
        self.count = 0

    def add(self, data: bytes) -> None:
        name = hashlib.sha1(data).hexdigest()
        target = self.path / name
        if not target.exists():
            target.write_bytes(data)
            self.count += 1


def main() -> int:
    output = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "fuzz" / "seeds")
    sheets = SeedFolder(output / "fuzz_worksheet")
    tables = SeedFolder(output / "fuzz_parts")
    books = SeedFolder(output / "fuzz_workbook")
    numbers = SeedFolder(output / "fuzz_numbers")
    # The scanner against libxml2 reads worksheets and shared-strings tables alike.
    diffs = SeedFolder(output / "fuzz_xml_diff")
    chunks = SeedFolder(output / "fuzz_chunks")
    table_parts: list[bytes] = [table.encode() for table in STRINGS]

    for snippet in SNIPPETS:
        for control in WORKSHEET_CONTROLS:
            sheets.add(control + snippet.encode())
        for control in CHUNK_CONTROLS:
            chunks.add(control + snippet.encode())
    for code_index, code in enumerate(NUMBER_CODES):
        for value_index, value in enumerate(NUMBER_VALUES):
            flags = bytes([(code_index + value_index) % 2])
            numbers.add(flags + struct.pack("<d", value) + code.encode())
    for text in PLAIN_TEXTS:
        numbers.add(b"\x00" + struct.pack("<d", float(text)) + text.encode())
    for index, table in enumerate(STRINGS + STYLES):
        tables.add(bytes([index % 8]) + table.encode())

    with tempfile.TemporaryDirectory() as scratch:
        made = hand_made_packages() + writer_books(pathlib.Path(scratch))
    for book in made:
        books.add(book)
        found_sheets, found_tables = parts_of(book)
        for index, data in enumerate(found_sheets):
            sheets.add(WORKSHEET_CONTROLS[index % len(WORKSHEET_CONTROLS)] + data)
        for index, data in enumerate(found_tables):
            tables.add(bytes([index % 8]) + data)
        table_parts.extend(found_tables)

    corpus_parts = 0
    for path in corpus_files():
        data = path.read_bytes()
        if len(data) <= MAX_FILE and inflated_size(data) <= MAX_FILE_INFLATED:
            books.add(data)
        if corpus_parts >= MAX_CORPUS_PARTS:
            continue
        found_sheets, found_tables = parts_of(data)
        for index, part in enumerate(found_sheets[:2]):
            sheets.add(WORKSHEET_CONTROLS[(corpus_parts + index) % len(WORKSHEET_CONTROLS)] + part)
        for index, part in enumerate(found_tables):
            tables.add(bytes([(corpus_parts + index) % 8]) + part)
        table_parts.extend(found_tables)
        corpus_parts += 1

    # Shared-strings tables read on several threads: the controls with bit 7 of byte 1 set.
    for index, part in enumerate(table_parts):
        if len(part) <= MAX_PART and (b"<sst" in part or b":sst" in part):
            control = CHUNK_CONTROLS[index % len(CHUNK_CONTROLS)]
            chunks.add(control[:1] + bytes([control[1] | 0x80]) + control[2:] + part)

    for seed in sorted(sheets.path.iterdir()):
        diffs.add(seed.read_bytes())
    for index, part in enumerate(table_parts):
        if len(part) <= MAX_PART:
            diffs.add(WORKSHEET_CONTROLS[index % len(WORKSHEET_CONTROLS)] + part)

    print(
        f"make_seeds: {sheets.count} worksheet, {tables.count} part, "
        f"{numbers.count} number-format, {books.count} workbook and {diffs.count} "
        f"scanner-against-libxml2 seeds in {output}"
        + ("" if CORPUS.is_dir() else " (no shared corpus found)")
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
