"""Writes the excel shape's workbook as Microsoft Excel saves one, straight from XML text.

No Python writer produces Excel's own markup: rows with `spans` and `x14ac:dyDescent` (the
x14ac namespace declared on the root and ignorable through mc:Ignorable), a column filled down
with one shared formula, formulas with cached values, cell styles pointing at built-in and custom
number formats and fonts, a shared-string table in order of first use, and the parts Excel
writes beside them ([Content_Types].xml, the relationships, docProps, the workbook, the styles).
Entries come in Excel's order and carry a fixed timestamp, so the file depends only on the shape.
"""

from __future__ import annotations

import datetime as dt
import zipfile
from pathlib import Path
from xml.sax.saxutils import escape

import shapes as S

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PACKAGE_RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
X14AC = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac"
XR = "http://schemas.microsoft.com/office/spreadsheetml/2014/revision"
HEADER = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
STAMP = (2026, 1, 5, 9, 30, 0)
EXCEL_EPOCH = dt.datetime(1899, 12, 30)
PIECE = 1 << 20  # characters of sheet XML encoded and written at a time

# Cell styles, indexes into cellXfs below: the built-in formats 14 (a date), 4 (#,##0.00) and
# 10 (0.00%), the custom 164 (a date-time), an italic and a bold font.
DATE, MONEY, PERCENT, DATETIME, ITALIC, BOLD = 1, 2, 3, 4, 5, 6
# The style of each column of the excel shape (S.EXCEL_NAMES).
COLUMN_STYLES = (0, 0, 0, DATE, 0, MONEY, MONEY, 0, PERCENT, 0, DATETIME, ITALIC)

STYLES = f"""{HEADER}<styleSheet xmlns="{MAIN}" xmlns:mc="{MC}" mc:Ignorable="x14ac x16r2 xr" \
xmlns:x14ac="{X14AC}" xmlns:x16r2="http://schemas.microsoft.com/office/spreadsheetml/2015/02/main" \
xmlns:xr="{XR}"><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd\\ hh:mm:ss"/>\
</numFmts><fonts count="3" x14ac:knownFonts="1"><font><sz val="11"/><color theme="1"/>\
<name val="Calibri"/><family val="2"/><scheme val="minor"/></font><font><b/><sz val="11"/>\
<color theme="1"/><name val="Calibri"/><family val="2"/><scheme val="minor"/></font><font><i/>\
<sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/><scheme val="minor"/></font>\
</fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill>\
<patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/>\
<bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" \
fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="7"><xf numFmtId="0" fontId="0" fillId="0" \
borderId="0" xfId="0"/><xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" \
applyNumberFormat="1"/><xf numFmtId="4" fontId="0" fillId="0" borderId="0" xfId="0" \
applyNumberFormat="1"/><xf numFmtId="10" fontId="0" fillId="0" borderId="0" xfId="0" \
applyNumberFormat="1"/><xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" \
applyNumberFormat="1"/><xf numFmtId="0" fontId="2" fillId="0" borderId="0" xfId="0" applyFont="1"/>\
<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>\
<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>\
<dxfs count="0"/><tableStyles count="0" defaultTableStyle="TableStyleMedium2" \
defaultPivotStyle="PivotStyleLight16"/></styleSheet>"""

CONTENT_TYPES = f"""{HEADER}<Types \
xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" \
ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" \
ContentType="application/xml"/><Override PartName="/xl/workbook.xml" \
ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>\
<Override PartName="/xl/worksheets/sheet1.xml" \
ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>\
<Override PartName="/xl/styles.xml" \
ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>\
<Override PartName="/xl/sharedStrings.xml" \
ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>\
<Override PartName="/docProps/core.xml" \
ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>\
<Override PartName="/docProps/app.xml" \
ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/></Types>"""

ROOT_RELS = f"""{HEADER}<Relationships xmlns="{PACKAGE_RELS}"><Relationship Id="rId3" \
Type="{RELS}/extended-properties" Target="docProps/app.xml"/><Relationship Id="rId2" \
Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" \
Target="docProps/core.xml"/><Relationship Id="rId1" Type="{RELS}/officeDocument" \
Target="xl/workbook.xml"/></Relationships>"""

WORKBOOK_RELS = f"""{HEADER}<Relationships xmlns="{PACKAGE_RELS}"><Relationship Id="rId3" \
Type="{RELS}/styles" Target="styles.xml"/><Relationship Id="rId1" Type="{RELS}/worksheet" \
Target="worksheets/sheet1.xml"/><Relationship Id="rId4" Type="{RELS}/sharedStrings" \
Target="sharedStrings.xml"/></Relationships>"""

CORE = f"""{HEADER}<cp:coreProperties \
xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" \
xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" \
xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\
<dc:creator>plumtab bench</dc:creator><cp:lastModifiedBy>plumtab bench</cp:lastModifiedBy>\
<dcterms:created xsi:type="dcterms:W3CDTF">2026-01-05T09:30:00Z</dcterms:created>\
<dcterms:modified xsi:type="dcterms:W3CDTF">2026-01-05T09:30:00Z</dcterms:modified>\
</cp:coreProperties>"""


def workbook_xml(sheet: str) -> str:
    return (
        f'{HEADER}<workbook xmlns="{MAIN}" xmlns:r="{RELS}" xmlns:mc="{MC}" '
        f'mc:Ignorable="x15 xr xr6 xr10 xr2" '
        'xmlns:x15="http://schemas.microsoft.com/office/spreadsheetml/2010/11/main" '
        f'xmlns:xr="{XR}" '
        'xmlns:xr6="http://schemas.microsoft.com/office/spreadsheetml/2016/revision6" '
        'xmlns:xr10="http://schemas.microsoft.com/office/spreadsheetml/2016/revision10" '
        'xmlns:xr2="http://schemas.microsoft.com/office/spreadsheetml/2015/revision2">'
        '<fileVersion appName="xl" lastEdited="7" lowestEdited="7" rupBuild="27328"/>'
        '<workbookPr defaultThemeVersion="166925"/><bookViews><workbookView xWindow="-120" '
        'yWindow="-120" windowWidth="29040" windowHeight="15840"/></bookViews>'
        f'<sheets><sheet name="{escape(sheet)}" sheetId="1" r:id="rId1"/></sheets>'
        '<calcPr calcId="191029"/></workbook>'
    )


def app_xml(sheet: str) -> str:
    return (
        f"{HEADER}<Properties "
        'xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" '
        'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
        "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity>"
        '<ScaleCrop>false</ScaleCrop><HeadingPairs><vt:vector size="2" baseType="variant">'
        "<vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>1</vt:i4>"
        '</vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size="1" '
        f'baseType="lpstr"><vt:lpstr>{escape(sheet)}</vt:lpstr></vt:vector></TitlesOfParts>'
        "<LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
        "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>16.0300</AppVersion>"
        "</Properties>"
    )


def column_letter(index: int) -> str:
    letters = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        letters = chr(65 + rest) + letters
    return letters


def number_text(value: float | int) -> str:
    """A number as Excel stores it: integers without a point, others round-tripping."""
    if isinstance(value, int) or float(value).is_integer():
        return str(int(value))
    return repr(float(value))


def serial(value: dt.date) -> str:
    """The date or date-time as a day number of the 1900 date system."""
    if isinstance(value, dt.datetime):
        delta = value - EXCEL_EPOCH
        return number_text(delta.days + delta.seconds / 86400)
    return str((value - EXCEL_EPOCH.date()).days)


def text_attribute(text: str) -> str:
    """The t element's opening: Excel keeps edge spaces with xml:space."""
    return '<t xml:space="preserve">' if text != text.strip() else "<t>"


class SharedStrings:
    """Excel's table: each distinct string once, in order of first use."""

    def __init__(self) -> None:
        self.index: dict[str, int] = {}
        self.uses = 0

    def __call__(self, text: str) -> int:
        self.uses += 1
        found = self.index.get(text)
        if found is None:
            found = self.index[text] = len(self.index)
        return found

    def xml(self) -> str:
        items = "".join(f"<si>{text_attribute(t)}{escape(t)}</t></si>" for t in self.index)
        return (
            f'{HEADER}<sst xmlns="{MAIN}" count="{self.uses}" uniqueCount="{len(self.index)}">'
            f"{items}</sst>"
        )


def sheet_start(shape: S.Shape) -> str:
    last = column_letter(shape.cols - 1)
    columns = "".join(
        f'<col min="{c + 1}" max="{c + 1}" width="{12 + 4 * (kind == S.TEXT):.7g}" '
        'customWidth="1"/>'
        for c, kind in enumerate(shape.kinds)
    )
    return (
        f'{HEADER}<worksheet xmlns="{MAIN}" xmlns:r="{RELS}" xmlns:mc="{MC}" '
        f'mc:Ignorable="x14ac xr xr2 xr3" xmlns:x14ac="{X14AC}" xmlns:xr="{XR}" '
        'xmlns:xr2="http://schemas.microsoft.com/office/spreadsheetml/2015/revision2" '
        'xmlns:xr3="http://schemas.microsoft.com/office/spreadsheetml/2016/revision3" '
        'xr:uid="{00000000-0001-0000-0000-000000000000}">'
        f'<dimension ref="A1:{last}{shape.rows + 1}"/><sheetViews><sheetView tabSelected="1" '
        'workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" '
        'state="frozen"/><selection pane="bottomLeft" activeCell="A2" sqref="A2"/></sheetView>'
        '</sheetViews><sheetFormatPr defaultRowHeight="15" x14ac:dyDescent="0.25"/>'
        f"<cols>{columns}</cols><sheetData>"
    )


SHEET_END = (
    '</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" '
    'footer="0.3"/></worksheet>'
)


def cell(shape: S.Shape, column: int, n: int, value: object, strings: SharedStrings) -> str:
    """One cell of sheet row n as Excel writes it; empty for a blank."""
    if value is None:
        return ""
    kind = shape.kinds[column]
    ref = f"{column_letter(column)}{n}"
    s = f' s="{COLUMN_STYLES[column]}"' if COLUMN_STYLES[column] else ""
    if kind == S.FORMULA:
        formula = S.EXCEL_FORMULAS[column].format(n=n)
        if n == 2:  # the first cell of the fill holds the formula for the whole column
            last = f"{column_letter(column)}{shape.rows + 1}"
            f = f'<f t="shared" ref="{ref}:{last}" si="0">{escape(formula)}</f>'
        else:
            f = '<f t="shared" si="0"/>'
        return f'<c r="{ref}"{s}>{f}<v>{number_text(value)}</v></c>'
    if kind == S.TEXT_FORMULA:
        formula = escape(S.EXCEL_FORMULAS[column].format(n=n))
        return f'<c r="{ref}"{s} t="str"><f>{formula}</f><v>{escape(str(value))}</v></c>'
    if kind == S.TEXT:
        return f'<c r="{ref}"{s} t="s"><v>{strings(str(value))}</v></c>'
    if kind == S.BOOL:
        return f'<c r="{ref}"{s} t="b"><v>{int(bool(value))}</v></c>'
    if kind in (S.DATE, S.DATETIME):
        return f'<c r="{ref}"{s}><v>{serial(value)}</v></c>'
    return f'<c r="{ref}"{s}><v>{number_text(value)}</v></c>'


def sheet_rows(shape: S.Shape, strings: SharedStrings):
    """The sheetData rows, one string each: the header in bold, then the data."""
    spans = f'spans="1:{shape.cols}" x14ac:dyDescent="0.25"'
    header = "".join(
        f'<c r="{column_letter(c)}1" s="{BOLD}" t="s"><v>{strings(text)}</v></c>'
        for c, text in enumerate(shape.header())
    )
    yield f'<row r="1" {spans}>{header}</row>'
    for r in range(shape.rows):
        n = r + 2
        values = shape.make_row(0, r)
        cells = "".join(cell(shape, c, n, v, strings) for c, v in enumerate(values))
        yield f'<row r="{n}" {spans}>{cells}</row>'


def entry(name: str) -> zipfile.ZipInfo:
    info = zipfile.ZipInfo(name, date_time=STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def write(shape: S.Shape, path: Path) -> str:
    """Writes the workbook; returns how, for the generator's log."""
    sheet = shape.sheet_names()[0]
    strings = SharedStrings()
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(entry("[Content_Types].xml"), CONTENT_TYPES)
        archive.writestr(entry("_rels/.rels"), ROOT_RELS)
        archive.writestr(entry("xl/workbook.xml"), workbook_xml(sheet))
        archive.writestr(entry("xl/_rels/workbook.xml.rels"), WORKBOOK_RELS)
        with archive.open(entry("xl/worksheets/sheet1.xml"), "w", force_zip64=True) as out:
            pending = [sheet_start(shape)]
            size = 0
            for row in sheet_rows(shape, strings):
                pending.append(row)
                size += len(row)
                if size >= PIECE:
                    out.write("".join(pending).encode())
                    pending, size = [], 0
            pending.append(SHEET_END)
            out.write("".join(pending).encode())
        archive.writestr(entry("xl/styles.xml"), STYLES)
        archive.writestr(entry("xl/sharedStrings.xml"), strings.xml())
        archive.writestr(entry("docProps/core.xml"), CORE)
        archive.writestr(entry("docProps/app.xml"), app_xml(sheet))
    return f"Excel's XML by hand, {len(strings.index):,} distinct strings"
