"""Hostile files, made here byte by byte: each must get its documented error or exact result, in a
child process that may not grow beyond an address-space limit, within a time limit, and whose
peak memory stays within a small multiple of what the file really holds."""

from __future__ import annotations

import json
import os
import re
import socket
import struct
import subprocess
import sys
import zlib
from dataclasses import dataclass, field
from typing import Callable

import pytest

from conftest import CONTENT_TYPES, DOC_RELS, PACKAGE_RELS, RELS_NS, relationships_xml, workbook_xml

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
SHEET = "xl/worksheets/sheet1.xml"
ADDRESS_SPACE = 2 << 30
HANG_GUARD_SECONDS = 120

# --- archives, written entry by entry so that sizes, flags and names can lie -----------------


@dataclass
class Entry:
    name: bytes | str
    data: bytes | str
    declared: int | None = None  # uncompressed size the archive claims
    flags: int = 0
    crc: int | None = None
    stored: bool = False
    packed: bytes | None = None  # raw deflate data taken as is (a bomb too large to compress here)


def raw_zip(entries: list[Entry]) -> bytes:
    out = bytearray()
    directory = bytearray()
    for entry in entries:
        name = entry.name.encode() if isinstance(entry.name, str) else entry.name
        data = entry.data.encode() if isinstance(entry.data, str) else entry.data
        if entry.packed is not None:
            packed, method = entry.packed, 8
        elif entry.stored:
            packed, method = data, 0
        else:
            compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed, method = compressor.compress(data) + compressor.flush(), 8
        crc = entry.crc if entry.crc is not None else zlib.crc32(data)
        size = entry.declared if entry.declared is not None else len(data)
        offset = len(out)
        out += (
            struct.pack(
                "<IHHHHHIIIHH",
                0x04034B50,
                20,
                entry.flags,
                method,
                0,
                0,
                crc,
                len(packed),
                size,
                len(name),
                0,
            )
            + name
            + packed
        )
        directory += (
            struct.pack(
                "<IHHHHHHIIIHHHHHII",
                0x02014B50,
                20,
                20,
                entry.flags,
                method,
                0,
                0,
                crc,
                len(packed),
                size,
                len(name),
                0,
                0,
                0,
                0,
                0,
                offset,
            )
            + name
        )
    out += directory + struct.pack(
        "<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory), len(out), 0
    )
    return bytes(out)


def worksheet(sheet_data: str, after: str = "", before: str = "") -> str:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{NS}">{before}'
        f"<sheetData>{sheet_data}</sheetData>{after}</worksheet>"
    )


ONE_CELL = worksheet('<row r="1"><c r="A1"><v>1</v></c></row>')
STRINGS = f'<sst xmlns="{NS}"><si><t>shared</t></si></sst>'
STYLES = f'<styleSheet xmlns="{NS}"><cellXfs><xf/><xf numFmtId="14"/></cellXfs></styleSheet>'


def book_parts(
    sheet: str | bytes = ONE_CELL, target: str = "worksheets/sheet1.xml", kind: str = "worksheet"
) -> dict[str, str | bytes]:
    """A one-sheet workbook with shared strings and styles, as {entry name: content}."""
    return {
        "[Content_Types].xml": CONTENT_TYPES,
        "_rels/.rels": PACKAGE_RELS,
        "xl/workbook.xml": workbook_xml('<sheet name="S" sheetId="1" r:id="rId1"/>'),
        "xl/_rels/workbook.xml.rels": relationships_xml(
            ("rId1", kind, target),
            ("rId2", "styles", "styles.xml"),
            ("rId3", "sharedStrings", "sharedStrings.xml"),
        ),
        "xl/styles.xml": STYLES,
        "xl/sharedStrings.xml": STRINGS,
        SHEET: sheet,
    }


def book(sheet: str | bytes = ONE_CELL, **changes) -> list[Entry]:
    parts = book_parts(sheet)
    parts.update(changes)
    return [Entry(name, data) for name, data in parts.items() if data is not None]


def with_entry(entries: list[Entry], name: str, **fields) -> list[Entry]:
    return [Entry(**{**e.__dict__, **fields}) if e.name == name else e for e in entries]


# --- the child process ------------------------------------------------------------------------

CHILD = r"""
import json, resource, sys
job = json.loads(sys.argv[1])
resource.setrlimit(resource.RLIMIT_AS, (job["address_space"], job["address_space"]))
import plumtab
options = plumtab.CsvOptions()
for name, value in job.get("options", {}).items():
    enum = {"merged_handling": plumtab.MergedHandling,
            "shared_strings_mode": plumtab.SharedStringsMode}
    setattr(options, name, enum[name].__members__[value] if name in enum else value)
try:
    if job["call"] == "list":
        value = [[s.name, s.sheet_id, s.visible, s.target]
                 for s in plumtab.get_sheet_list(job["path"])]
    elif job["call"] == "multi":
        value = plumtab.read_multiple_sheets(job["path"], job["sheets"], options)
    else:
        value = plumtab.read_sheet_to_csv(job["path"], job.get("sheet", -1), options)
    result = {"ok": True, "value": value}
except RuntimeError as error:
    result = {"ok": False, "value": str(error)}
# The peak of this process's own memory: ru_maxrss would include the parent's at fork time.
with open("/proc/self/status") as status:
    peak_kb = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
result["maxrss_mb"] = peak_kb / 1024
print(json.dumps(result))
"""


def run_isolated(path: str, call: str = "csv", **job) -> dict:
    """Runs one call in a fresh interpreter whose address space is limited; returns its result
    and its peak resident memory."""
    job = {"path": path, "call": call, "address_space": ADDRESS_SPACE, **job}
    completed = subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps(job)],
        capture_output=True,
        text=True,
        timeout=HANG_GUARD_SECONDS,
        env={**os.environ, "PYTHONWARNINGS": "ignore"},
    )
    assert completed.returncode == 0, completed.stderr[-3000:]
    return json.loads(completed.stdout)


@pytest.fixture(scope="module")
def baseline_mb(tmp_path_factory):
    """Peak memory of a child converting a one-cell workbook."""
    path = tmp_path_factory.mktemp("baseline") / "plain.xlsx"
    path.write_bytes(raw_zip(book()))
    result = run_isolated(str(path))
    assert result == {"ok": True, "value": "1\n", "maxrss_mb": result["maxrss_mb"]}
    return result["maxrss_mb"]


def real_content_mb(data: bytes) -> float:
    """What the archive's entries really inflate to (not what they declare), in MiB."""
    total = 0
    at = 0
    while (at := data.find(b"PK\x03\x04", at)) >= 0 and at + 30 <= len(data):
        method, _, _, _, packed, _, name_length, extra = struct.unpack_from(
            "<HHHIIIHH", data, at + 8
        )
        body = data[at + 30 + name_length + extra : at + 30 + name_length + extra + packed]
        if method != 8:
            total += len(body)
        else:
            # Counted a piece at a time: a bomb's content would not fit in this process.
            inflater = zlib.decompressobj(-15)
            try:
                while body:
                    total += len(inflater.decompress(body, 1 << 24))
                    body = inflater.unconsumed_tail
            except zlib.error:
                total += len(body)
        at += 4
    return total / (1 << 20)


def deflate_bomb(head: str, size: int, tail: str) -> bytes:
    """Raw deflate data of `head`, spaces and `tail`, `size` bytes in all: one compressed MiB of
    spaces, flushed so that it depends on nothing before it, repeated, so that gigabytes cost a
    few MiB and milliseconds to build."""
    mib = 1 << 20
    spaces = size - len(head) - len(tail)
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    start = compressor.compress(head.encode()) + compressor.flush(zlib.Z_FULL_FLUSH)
    block = compressor.compress(b" " * mib) + compressor.flush(zlib.Z_FULL_FLUSH)
    end = compressor.compress(b" " * (spaces % mib) + tail.encode()) + compressor.flush()
    return start + block * (spaces // mib) + end


# --- the table ----------------------------------------------------------------------------------


def body_of(text: str) -> str:
    """A part without its XML declaration."""
    return text.split("?>", 1)[1] if text.startswith("<?xml") else text


def laughs(root: str, prefix: str = "") -> str:
    """A billion-laughs document whose root element holds the expansion."""
    entities = '<!ENTITY l0 "lol">' + "".join(
        f'<!ENTITY l{i} "{("&l" + str(i - 1) + ";") * 10}">' for i in range(1, 10)
    )
    return f'<?xml version="1.0"?><!DOCTYPE {root} [{entities}]>{prefix}'


def bombed(part: str, text: str) -> str:
    """`text` (a whole part) with a billion-laughs DOCTYPE and the expansion in its first text."""
    body = body_of(text)
    root = re.match(r"<([\w:]+)", body).group(1)
    if part == "xl/sharedStrings.xml":
        body = body.replace("<t>shared</t>", "<t>&l9;</t>")
    elif part == SHEET:
        body = body.replace(
            '<c r="A1"><v>1</v></c>', '<c r="A1" t="inlineStr"><is><t>&l9;</t></is></c>'
        )
    else:
        # Expanded into an attribute value that is read.
        body = re.sub(
            r'(<[\w:]+\s[^>]*?\b(?:Id|name|numFmtId|Extension)=")', r"\1&l9;", body, count=1
        )
    return laughs(root) + body


def nested_deep(text: str, depth: int = 300) -> str:
    """`text` with elements nested `depth` levels deep inside its root."""
    body = body_of(text)
    close = body.rindex("</")
    return body[:close] + "<x>" * depth + "</x>" * depth + body[close:]


def prefixed(text: str, namespace: str) -> str:
    """`text` with every element written with the prefix p bound to its namespace."""
    body = body_of(text)
    body = body.replace(f' xmlns="{namespace}"', f' xmlns:p="{namespace}"')
    return re.sub(r"<(/?)(?![?!])([A-Za-z_][\w.-]*)", r"<\1p:\2", body)


@dataclass
class Case:
    id: str
    entries: list[Entry] | bytes | Callable[[], list[Entry]]  # large ones are built when run
    expected: object  # the CSV text, a listing, or the message of the RuntimeError
    ok: bool = True
    call: str = "csv"
    job: dict = field(default_factory=dict)


def xml_part_cases() -> list[Case]:
    parse_errors = {
        "[Content_Types].xml": "XLSX parsing error: Error parsing [Content_Types].xml",
        "_rels/.rels": "XLSX parsing error: Error parsing _rels/.rels",
        "xl/workbook.xml": "XLSX parsing error: Error parsing workbook.xml",
        "xl/_rels/workbook.xml.rels": "XLSX parsing error: Error parsing workbook relationships",
        SHEET: "Error reading XLSX file: Sheet parsing errors: Worksheet parsing error: "
        "XML parsing error in worksheet",
    }
    cases = []
    parts = book_parts()
    for part, text in parts.items():
        # Styles that do not load leave numbers as numbers; the conversion goes on.
        bomb_expected = parse_errors.get(part, "1\n")
        bomb_ok = part not in parse_errors
        if part == "xl/sharedStrings.xml":
            bomb_expected, bomb_ok = (
                (
                    "XLSX parsing error: Entity expansion refused (an entity bomb) "
                    "in shared strings part: xl/sharedStrings.xml"
                ),
                False,
            )
        cases.append(
            Case(
                f"billion laughs in {part}",
                book(**{part: bombed(part, text)}),
                bomb_expected,
                bomb_ok,
            )
        )
        deep_expected, deep_ok = parse_errors.get(part, "1\n"), part not in parse_errors
        cases.append(
            Case(
                f"nesting 300 deep in {part}",
                book(**{part: nested_deep(text)}),
                deep_expected,
                deep_ok,
            )
        )
        cut = text.encode()[: len(text) * 2 // 3]
        cut_expected, cut_ok = parse_errors.get(part, "1\n"), part not in parse_errors
        cases.append(Case(f"truncated {part}", book(**{part: cut}), cut_expected, cut_ok))
        # Text that cannot be decoded fails every part but the styles, which the conversion
        # does without, and never loses a byte silently.
        undecodable_expected, undecodable_ok = {
            "xl/styles.xml": ("1\n", True),
            SHEET: (
                "Error reading XLSX file: Sheet parsing errors: Worksheet parsing error: "
                "Encoding error in worksheet",
                False,
            ),
        }.get(part, (f"XLSX parsing error: Encoding error in part: {part}", False))
        for fault, damaged in undecodable(body_of(text)).items():
            cases.append(
                Case(
                    f"{fault} in {part}",
                    book(**{part: damaged}),
                    undecodable_expected,
                    undecodable_ok,
                )
            )
    return cases


def undecodable(body: str) -> dict[str, bytes]:
    """`body` (a part without its declaration) made undecodable in each way there is."""

    def declared(encoding: str) -> bytes:
        return f'<?xml version="1.0" encoding="{encoding}"?>{body}'.encode()

    return {
        "a misspelt encoding": declared("UT-F8"),
        "an unknown encoding": declared("x-klingon"),
        "a byte-order mark against the declaration": b"\xef\xbb\xbf" + declared("ISO-8859-1"),
        "UTF-16 declared in single bytes": declared("UTF-16"),
        "a byte UTF-8 cannot decode": body.encode() + b"<!-- \xff -->",
        "a byte US-ASCII cannot decode": declared("US-ASCII") + b"<!-- \xe9 -->",
    }


def encodings_case(kind: str) -> Case:
    parts = book_parts(
        worksheet(
            '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" s="1"><v>45000</v></c>'
            '<c r="C1" t="inlineStr"><is><t>é€😀</t></is></c></row>'
        )
    )
    encoded = {}
    for name, text in parts.items():
        if kind == "utf-16":
            encoded[name] = ('<?xml version="1.0" encoding="UTF-16"?>' + body_of(text)).encode(
                "utf-16"
            )
        elif kind == "bom":
            encoded[name] = b"\xef\xbb\xbf" + text.encode()
        else:
            namespace = {
                "[Content_Types].xml": "http://schemas.openxmlformats.org/package/2006/content-types",
                "_rels/.rels": RELS_NS,
                "xl/_rels/workbook.xml.rels": RELS_NS,
            }.get(name, NS)
            encoded[name] = prefixed(text, namespace)
    return Case(
        f"every part {kind}", [Entry(n, d) for n, d in encoded.items()], "shared,2023-03-15,é€😀\n"
    )


def many_sheets() -> list[Entry]:
    """Two million eight-byte sheet elements, all resolving through one relationship."""
    return [
        Entry("[Content_Types].xml", CONTENT_TYPES),
        Entry("_rels/.rels", PACKAGE_RELS),
        Entry(
            "xl/workbook.xml",
            f'<workbook xmlns="{NS}"><sheets>' + "<sheet/>" * 2_000_000 + "</sheets></workbook>",
        ),
        Entry(
            "xl/_rels/workbook.xml.rels",
            f'<Relationships xmlns="{RELS_NS}"><Relationship Id="" '
            'Type="x" Target="worksheets/sheet1.xml"/></Relationships>',
        ),
        Entry(SHEET, ONE_CELL),
    ]


def grid_cases() -> list[Case]:
    propagate = {"options": {"merged_handling": "PROPAGATE"}}
    too_large = (
        "Error reading XLSX file: Sheet parsing errors: Worksheet parsing error: "
        "CSV output too large for the worksheet's content"
    )
    return [
        Case(
            "cells past the grid",
            book(
                worksheet(
                    '<row r="1"><c r="A1"><v>1</v></c><c r="XFE1"><v>2</v></c>'
                    '<c r="A1048577"><v>3</v></c>'
                    f'<c r="{"ABCDEFGHIJKLMNOPQRSTUVWXYZABCD"}1"><v>4</v></c></row>'
                    '<row r="1048577"><c r="B1048577"><v>5</v></c></row>'
                )
            ),
            "1\n\n",
        ),
        Case(
            "a col span to 2^31-1",
            book(
                worksheet(
                    '<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c>'
                    '<c r="XFD1"><v>3</v></c></row>',
                    before='<cols><col min="2" max="2147483647" hidden="1"/></cols>',
                )
            ),
            "1\n",
            job={"options": {"include_hidden_columns": False}},
        ),
        Case(
            "a shared-strings count of 2^63",
            book(
                worksheet(
                    '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'
                ),
                **{
                    "xl/sharedStrings.xml": f'<sst xmlns="{NS}" count="9223372036854775808" '
                    'uniqueCount="18446744073709551616"><si><t>a</t></si>'
                    "<si><t>b</t></si></sst>"
                },
            ),
            "a,b\n",
        ),
        Case(
            "a merge over the whole grid",
            book(
                worksheet(
                    '<row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="2"/>',
                    '<mergeCells><mergeCell ref="A1:XFD1048576"/></mergeCells>',
                )
            ),
            "shared\n\n",
        ),
        Case(
            "a merge over the whole grid with PROPAGATE",
            book(
                worksheet(
                    '<row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="2"/>',
                    '<mergeCells><mergeCell ref="A1:XFD1048576"/></mergeCells>',
                )
            ),
            ",".join(["shared"] * 16384) + "\n" + ",".join(["shared"] * 16384) + "\n",
            job=propagate,
        ),
        Case(
            "a merge over the whole grid with PROPAGATE on many rows",
            book(
                worksheet(
                    '<row r="1"><c r="A1" t="inlineStr"><is><t>'
                    + "m" * 1000
                    + "</t></is></c></row>"
                    + "<row/>" * 5000,
                    '<mergeCells><mergeCell ref="A1:XFD1048576"/></mergeCells>',
                )
            ),
            too_large,
            ok=False,
            job=propagate,
        ),
        Case(
            "a row of 16384 cells",
            book(
                worksheet(
                    '<row r="1">' + "".join(f"<c><v>{i}</v></c>" for i in range(16384)) + "</row>"
                )
            ),
            ",".join(str(i) for i in range(16384)) + "\n",
        ),
        Case(
            "a row of a million cells",
            lambda: book(
                worksheet('<row r="1"><c r="B1"><v>2</v></c>' + "<c/>" * 1_000_000 + "</row>")
            ),
            ",2" + "," * 16382 + "\n",
        ),
        Case(
            "a cell in column XFD on every row",
            lambda: book(
                worksheet(
                    "".join(
                        f'<row r="{r}"><c r="XFD{r}"><v>1</v></c></row>' for r in range(1, 20001)
                    )
                )
            ),
            too_large,
            ok=False,
        ),
        Case(
            "many ranges and as many empty mergeCells elements",
            lambda: book(
                worksheet(
                    '<row r="1"><c r="A1"><v>1</v></c></row>',
                    "<mergeCells>"
                    + "".join(f'<mergeCell ref="A{r}:B{r}"/>' for r in range(2, 1_000_002))
                    + "</mergeCells>"
                    + "<mergeCells/>" * 1_000_000,
                )
            ),
            "1\n",
        ),
        Case(
            "twenty million nested elements",
            lambda: book(worksheet('<row r="1"><c r="A1"><v>1</v></c></row>', "<x>" * 20_000_000)),
            "Error reading XLSX file: Sheet parsing errors: Worksheet parsing error: "
            "XML parsing error in worksheet",
            ok=False,
        ),
        Case(
            "a workbook of two million sheets",
            many_sheets,
            "XLSX parsing error: Too many sheets in workbook.xml",
            ok=False,
        ),
        Case(
            "a workbook of two million sheets, listed",
            many_sheets,
            "XLSX parsing error: Too many sheets in workbook.xml",
            ok=False,
            call="list",
        ),
        Case(
            "styles copying a long font name into many formats",
            lambda: book(
                **{
                    "xl/styles.xml": f'<styleSheet xmlns="{NS}">'
                    f'<fonts><font><name val="{"F" * 10000}"/></font></fonts>'
                    "<cellXfs><xf/>"
                    + '<xf fontId="0" numFmtId="14"/>' * 500_000
                    + "</cellXfs></styleSheet>"
                },
                sheet=worksheet('<row r="1"><c r="A1" s="1"><v>45000</v></c></row>'),
            ),
            "45000\n",
        ),
    ]


def zip_cases() -> list[Case]:
    sheet = ONE_CELL.encode()

    def padded():
        return worksheet('<row r="1"><c r="A1"><v>1</v></c></row>' + " " * (200 << 20))

    def spaced_strings():
        return f'<sst xmlns="{NS}"><si><t>shared</t></si>' + " " * (200 << 20) + "</sst>"

    sheet_with_string = worksheet('<row r="1"><c r="A1" t="s"><v>0</v></c></row>')
    return [
        Case(
            "an entry inflating past its declared size",
            with_entry(book(), SHEET, declared=len(sheet) // 2),
            f"XLSX parsing error: Failed to read ZIP entry: {SHEET}",
            ok=False,
        ),
        Case(
            "an entry inflating short of its declared size",
            with_entry(book(), SHEET, declared=len(sheet) * 50),
            f"XLSX parsing error: Failed to read ZIP entry: {SHEET}",
            ok=False,
        ),
        Case(
            "a checksum that does not match",
            with_entry(book(), SHEET, crc=12345),
            f"XLSX parsing error: Failed to read ZIP entry: {SHEET}",
            ok=False,
        ),
        Case("a 200 MiB deflate bomb as the worksheet", lambda: book(padded()), "1\n"),
        Case(
            "a 200 MiB deflate bomb as the shared strings",
            lambda: book(sheet_with_string, **{"xl/sharedStrings.xml": spaced_strings()}),
            "shared\n",
        ),
        Case(
            # The default (4 GiB) cannot be passed without zip64 sizes, which classic minizip
            # does not read on 64-bit systems: the limit is shown lowered.
            "an entry declaring more than max_entry_size",
            book() + [Entry("docProps/huge.xml", "x" * 10, declared=(256 << 20) + 1)],
            "XLSX parsing error: ZIP entry exceeds size limit: docProps/huge.xml",
            ok=False,
            job={"options": {"max_entry_size": 256 << 20}},
        ),
        Case(
            "entries declaring more than 16 GiB in all",
            book() + [Entry(f"docProps/big{i}.xml", "x", declared=0xFFFFFFFE) for i in range(5)],
            "XLSX parsing error: ZIP file total uncompressed size exceeds limit",
            ok=False,
        ),
        Case(
            # Within the limit of one entry, but the styles are read whole: held to 256 MiB,
            # they are refused before a byte is inflated, and the conversion goes on without
            # them, numbers staying numbers.
            "a 4 GiB deflate bomb as the styles",
            lambda: with_entry(
                book(worksheet('<row r="1"><c r="A1" s="1"><v>45000</v></c></row>')),
                "xl/styles.xml",
                packed=deflate_bomb(f'<styleSheet xmlns="{NS}">', 0xFFFFFFFE, "</styleSheet>"),
                declared=0xFFFFFFFE,
                crc=0,
            ),
            "45000\n",
        ),
        Case(
            "names with .., a leading /, a NUL and 1025 bytes are skipped",
            book()
            + [
                Entry("../evil.xml", "x"),
                Entry("xl/../../evil.xml", "x"),
                Entry("/abs.xml", "x"),
                Entry(b"xl/nul\x00.xml", "x"),
                Entry("a" * 1025, "x"),
            ],
            "1\n",
        ),
        Case(
            "names with .., a leading /, a NUL and 1025 bytes are listed by none",
            book()
            + [Entry("../evil.xml", "x"), Entry(b"xl/nul\x00.xml", "x"), Entry("a" * 1025, "x")],
            [["S", 1, True, "worksheets/sheet1.xml"]],
            call="list",
        ),
        Case(
            "the worksheet only under a NUL name",
            [e for e in book() if e.name != SHEET] + [Entry(SHEET.encode() + b"\x00x", sheet)],
            f"XLSX parsing error: ZIP entry not found: {SHEET}",
            ok=False,
        ),
        Case(
            "the worksheet only under a leading /",
            [e for e in book() if e.name != SHEET] + [Entry("/" + SHEET, sheet)],
            f"XLSX parsing error: ZIP entry not found: {SHEET}",
            ok=False,
        ),
        Case(
            "an encrypted entry anywhere",
            book() + [Entry("docProps/app.xml", "x", flags=1)],
            "XLSX parsing error: Encrypted ZIP entries are not supported: docProps/app.xml",
            ok=False,
        ),
        Case(
            "an encrypted worksheet",
            with_entry(book(), SHEET, flags=1),
            f"XLSX parsing error: Encrypted ZIP entries are not supported: {SHEET}",
            ok=False,
        ),
        Case(
            "a duplicated entry name: the first wins",
            book() + [Entry(SHEET, worksheet('<row r="1"><c r="A1"><v>2</v></c></row>'))],
            "1\n",
        ),
        Case(
            "not an archive at all",
            b"PK\x03\x04 but nothing else",
            "XLSX parsing error: Failed to open ZIP file: {path}",
            ok=False,
        ),
    ]


def target_cases() -> list[Case]:
    def retargeted(target: str, kind: str = "worksheet", **extra) -> list[Entry]:
        parts = book_parts(target=target, kind=kind)
        parts.update(extra)
        return [Entry(n, d) for n, d in parts.items()]

    chart = (
        '<chartsheet xmlns="'
        + NS
        + '"><sheetPr/><drawing r:id="rId1" xmlns:r="'
        + DOC_RELS
        + '"/></chartsheet>'
    )
    return [
        Case(
            "a target out of the package",
            retargeted("../../etc/passwd"),
            "XLSX parsing error: Suspicious path rejected: ../../etc/passwd",
            ok=False,
        ),
        Case(
            "a target beside xl/", retargeted("../outside.xml", **{"outside.xml": ONE_CELL}), "1\n"
        ),
        Case(
            "a target beside xl/ that is missing",
            retargeted("../etc/passwd"),
            "XLSX parsing error: ZIP entry not found: etc/passwd",
            ok=False,
        ),
        Case("an absolute target", retargeted("/xl/worksheets/sheet1.xml"), "1\n"),
        Case(
            "an absolute target to a system file",
            retargeted("/etc/passwd"),
            "XLSX parsing error: ZIP entry not found: etc/passwd",
            ok=False,
        ),
        Case(
            "a chartsheet target",
            retargeted(
                "chartsheets/sheet1.xml", "chartsheet", **{"xl/chartsheets/sheet1.xml": chart}
            ),
            "",
        ),
    ]


CASES = (
    xml_part_cases()
    + [encodings_case(k) for k in ("utf-16", "bom", "prefixed")]
    + [
        # libxml2's recovery passed the byte through into the text, which Python refused.
        Case(
            "a 0xFF byte inside a shared string",
            book(
                **{
                    "xl/sharedStrings.xml": STRINGS.replace("shared", "sh\xffared").encode(
                        "latin-1"
                    )
                }
            ),
            "XLSX parsing error: Encoding error in part: xl/sharedStrings.xml",
            ok=False,
        ),
        Case(
            "an ISO-8859-1 shared string",
            book(
                worksheet('<row r="1"><c r="A1" t="s"><v>0</v></c></row>'),
                **{
                    "xl/sharedStrings.xml": b'<?xml version="1.0" encoding="ISO-8859-1"?>'
                    + STRINGS.replace("shared", "caf\xe9").encode("latin-1")
                },
            ),
            "caf\xe9\n",
        ),
    ]
    + grid_cases()
    + zip_cases()
    + target_cases()
)


# Where a malformed part goes wrong ends its message; these cases are about which message, and
# test_conversion.py checks the places.
POSITION = re.compile(r" \(line \d+, column \d+\)$")


def without_position(value: object) -> object:
    return POSITION.sub("", value) if isinstance(value, str) else value


@pytest.mark.parametrize("case", CASES, ids=[c.id for c in CASES])
def test_hostile_file(case, tmp_path, temp_dir_watch, baseline_mb):
    path = tmp_path / "hostile.xlsx"
    entries = case.entries() if callable(case.entries) else case.entries
    data = entries if isinstance(entries, bytes) else raw_zip(entries)
    path.write_bytes(data)
    result = run_isolated(str(path), case.call, **case.job)
    expected = case.expected.format(path=path) if isinstance(case.expected, str) else case.expected
    assert (result["ok"], without_position(result["value"])) == (case.ok, expected)
    # Generous: room for the output's own bound (64 MiB of separators and merged values, in a
    # buffer that grows by doubling) plus twice what the entries really inflate to.
    assert result["maxrss_mb"] <= baseline_mb + 200 + 2 * real_content_mb(data), result["maxrss_mb"]
    assert os.listdir(temp_dir_watch) == []


# --- entities and DTDs outside the document ----------------------------------------------------


@pytest.fixture
def listener():
    """A local TCP port that counts the connections made to it."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    server.setblocking(False)
    yield server
    server.close()


def connections(server: socket.socket) -> int:
    count = 0
    while True:
        try:
            connection, _ = server.accept()
        except BlockingIOError:
            return count
        connection.close()
        count += 1


EXTERNAL_SHEET = worksheet('<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="s"><v>0</v></c></row>')
LISTED = [["S", 1, True, "worksheets/sheet1.xml"]]
# What an external entity, refused, leaves where it is used; a DTD is simply not read.
ENTITY_RESULTS = {
    # XML forbids external entities in attribute values: a fatal error.
    "xl/workbook.xml": [(False, "XLSX parsing error: Error parsing workbook.xml")] * 2,
    "xl/sharedStrings.xml": [(True, LISTED), (True, "1,\n")],
    SHEET: [(True, LISTED), (True, ",shared\n")],
}


@pytest.mark.parametrize("part", list(book_parts()))
@pytest.mark.parametrize("reference", ["entity", "dtd", "parameter entity"])
def test_external_entities_and_dtds_are_never_loaded(part, reference, tmp_path, listener):
    secret = tmp_path / "secret.txt"
    secret.write_text("TOP-SECRET")
    url = f"http://127.0.0.1:{listener.getsockname()[1]}/x"
    body = body_of(book_parts(EXTERNAL_SHEET)[part])
    root = re.match(r"<([\w:]+)", body).group(1)
    if reference == "dtd":
        doctype = f'<!DOCTYPE {root} SYSTEM "{url}">'
    elif reference == "parameter entity":
        doctype = f'<!DOCTYPE {root} [<!ENTITY % p SYSTEM "{url}"> %p;]>'
    else:
        doctype = (
            f'<!DOCTYPE {root} [<!ENTITY e SYSTEM "file://{secret}"><!ENTITY n SYSTEM "{url}">]>'
        )
        body = (
            body.replace("<t>shared</t>", "<t>&e;&n;</t>")
            .replace('<c r="A1"><v>1</v></c>', '<c r="A1" t="inlineStr"><is><t>&e;&n;</t></is></c>')
            .replace('name="S"', 'name="S&e;&n;"')
        )
    path = tmp_path / "external.xlsx"
    path.write_bytes(
        raw_zip(book(EXTERNAL_SHEET, **{part: '<?xml version="1.0"?>' + doctype + body}))
    )
    results = [run_isolated(str(path), call) for call in ("list", "csv")]
    expected = [(True, LISTED), (True, "1,shared\n")]
    if reference == "entity":
        expected = ENTITY_RESULTS.get(part, expected)
    assert [(r["ok"], without_position(r["value"])) for r in results] == expected
    assert "TOP-SECRET" not in json.dumps(results)
    assert connections(listener) == 0


# --- the temporary file of the external shared-strings store -----------------------------------


def test_unwritable_temporary_directory(tmp_path, monkeypatch):
    path = tmp_path / "strings.xlsx"
    path.write_bytes(raw_zip(book(worksheet('<row r="1"><c r="A1" t="s"><v>0</v></c></row>'))))
    if os.geteuid() == 0:
        monkeypatch.setenv("TMPDIR", "/proc")  # refuses new files even to root
    else:
        unwritable = tmp_path / "locked"
        unwritable.mkdir(mode=0o500)
        monkeypatch.setenv("TMPDIR", str(unwritable))
    external = run_isolated(str(path), options={"shared_strings_mode": "EXTERNAL"})
    assert external == {
        "ok": False,
        "maxrss_mb": external["maxrss_mb"],
        "value": "XLSX parsing error: Failed to create temporary file for shared strings storage",
    }
    for mode in ("AUTO", "IN_MEMORY"):
        assert run_isolated(str(path), options={"shared_strings_mode": mode})["value"] == "shared\n"


def test_temporary_directory_reached_through_a_symlink_holds_no_file_afterwards(
    tmp_path, monkeypatch
):
    # A planted link at the file's own name is refused by the store itself (the C++ store tests
    # plant one at the exact name); a link to the whole directory is an ordinary setting.
    real = tmp_path / "real"
    real.mkdir()
    (tmp_path / "link").symlink_to(real)
    monkeypatch.setenv("TMPDIR", str(tmp_path / "link"))
    path = tmp_path / "strings.xlsx"
    path.write_bytes(raw_zip(book(worksheet('<row r="1"><c r="A1" t="s"><v>0</v></c></row>'))))
    result = run_isolated(str(path), options={"shared_strings_mode": "EXTERNAL"})
    assert result["value"] == "shared\n"
    assert os.listdir(real) == []
