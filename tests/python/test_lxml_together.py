"""plumtab and lxml in one process: each brings a libxml2 (the portable wheel links its own in, as
lxml's wheels do), and each copy must keep its own symbols and state. The modules are loaded with
RTLD_GLOBAL, so that a symbol either one exported could stand in for the other's."""

from __future__ import annotations

import json
import subprocess
import sys

import pytest

from conftest import SPREADSHEET_NS, package_parts, worksheet_xml

# Loads the two modules in the order given, then uses them in turn, good input and bad, with the
# parser state of each (lxml's error log, plumtab's per-conversion handler) in between.
CHILD = """
import json, os, sys
sys.setdlopenflags(os.RTLD_GLOBAL | os.RTLD_NOW)
order, good, bad = sys.argv[1].split(","), sys.argv[2], sys.argv[3]
for name in order:
    __import__({"lxml": "lxml.etree", "plumtab": "plumtab"}[name])
import lxml.etree, plumtab
results = {}
root = lxml.etree.fromstring(b"<a><b x='1'>t&amp;u</b></a>")
results["lxml"] = [root[0].get("x"), root[0].text]
results["plumtab"] = plumtab.read_sheet_to_csv(good)
try:
    lxml.etree.fromstring(b"<a><b></a>")
except lxml.etree.XMLSyntaxError as error:
    results["lxml error"] = error.msg
try:
    plumtab.read_sheet_to_csv(bad)
except RuntimeError as error:
    results["plumtab error"] = str(error)
results["lxml again"] = lxml.etree.tostring(lxml.etree.fromstring(b"<c>\\xc3\\xa9</c>")).decode()
results["plumtab again"] = plumtab.read_sheet_to_csv(good)
print(json.dumps(results))
"""


@pytest.mark.parametrize("order", ["lxml,plumtab", "plumtab,lxml"])
def test_lxml_and_plumtab_parse_in_one_process(make_xlsx, order):
    good = make_xlsx(
        package_parts(
            {
                "S": worksheet_xml(
                    '<row r="1"><c r="A1" t="inlineStr"><is><t>a&amp;b, "c"</t></is></c>'
                    '<c r="B1"><v>2.5</v></c></row>'
                )
            }
        )
    )
    bad = make_xlsx(
        package_parts(
            {
                "S": f'<?xml version="1.0"?>\n<worksheet xmlns="{SPREADSHEET_NS}">\n<sheetData>\n'
                '<row r="1"><c r="A1"><v>1</v></c></rows>\n</sheetData></worksheet>'
            }
        )
    )
    child = subprocess.run(
        [sys.executable, "-c", CHILD, order, good, bad], capture_output=True, text=True
    )
    assert child.returncode == 0, child.stderr
    assert json.loads(child.stdout) == {
        "lxml": ["1", "t&u"],
        "plumtab": '"a&b, ""c""",2.5\n',
        "lxml error": "Opening and ending tag mismatch: b line 1 and a, line 1, column 11",
        "plumtab error": "Error reading XLSX file: Sheet parsing errors: Worksheet parsing error: "
        "XML parsing error in worksheet (line 4, column 34)",
        "lxml again": "<c>&#233;</c>",
        "plumtab again": '"a&b, ""c""",2.5\n',
    }
