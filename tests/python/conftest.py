"""Shared fixtures: small XLSX packages written from inline XML, and the real-file corpus."""

from __future__ import annotations

import os
import pathlib
import zipfile

import pytest

CORPUS = pathlib.Path(
    os.environ.get("PLUMTAB_CORPUS")
    or pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "corpus"
)

SPREADSHEET_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
DOC_RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="xml" ContentType="application/xml"/></Types>'
)
PACKAGE_RELS = (
    f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{RELS_NS}">'
    f'<Relationship Id="rId1" Type="{DOC_RELS}/officeDocument" Target="xl/workbook.xml"/>'
    "</Relationships>"
)


def workbook_xml(sheets: str, before_sheets: str = "") -> str:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{SPREADSHEET_NS}" '
        f'xmlns:r="{DOC_RELS}">{before_sheets}<sheets>{sheets}</sheets></workbook>'
    )


def relationships_xml(*relationships: tuple[str, str, str]) -> str:
    body = "".join(
        f'<Relationship Id="{rid}" Type="{DOC_RELS}/{kind}" Target="{target}"/>'
        for rid, kind, target in relationships
    )
    return (
        f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{RELS_NS}">'
        f"{body}</Relationships>"
    )


def worksheet_xml(sheet_data: str, after: str = "", before: str = "") -> str:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{SPREADSHEET_NS}">'
        f"{before}<sheetData>{sheet_data}</sheetData>{after}</worksheet>"
    )


def package_parts(sheets: dict[str, str], hidden: tuple[str, ...] = ()) -> dict[str, str]:
    """Parts of a workbook whose sheets (name -> worksheet XML) are stored in order."""
    entries = []
    relationships = []
    parts = {"[Content_Types].xml": CONTENT_TYPES, "_rels/.rels": PACKAGE_RELS}
    for index, (name, xml) in enumerate(sheets.items(), start=1):
        state = ' state="hidden"' if name in hidden else ""
        entries.append(f'<sheet name="{name}" sheetId="{index}"{state} r:id="rId{index}"/>')
        relationships.append((f"rId{index}", "worksheet", f"worksheets/sheet{index}.xml"))
        parts[f"xl/worksheets/sheet{index}.xml"] = xml
    parts["xl/workbook.xml"] = workbook_xml("".join(entries))
    parts["xl/_rels/workbook.xml.rels"] = relationships_xml(*relationships)
    return parts


@pytest.fixture
def make_xlsx(tmp_path):
    """Writes a ZIP package from {entry name: text or bytes} and returns its path (a str)."""
    counter = iter(range(1_000_000))

    def make(parts: dict[str, str | bytes], name: str | None = None) -> str:
        path = tmp_path / (name or f"book{next(counter)}.xlsx")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            for entry, content in parts.items():
                archive.writestr(entry, content)
        return str(path)

    return make


def pytest_collection_modifyitems(items):
    # The corpus-wide tests can be left out with -m "not corpus": they exercise the native core
    # alone, the same on every Python.
    for item in items:
        if "corpus_dir" in getattr(item, "fixturenames", ()):
            item.add_marker(pytest.mark.corpus)


@pytest.fixture
def corpus_dir():
    if not CORPUS.is_dir():
        pytest.skip("the shared corpus is not present")
    return CORPUS


@pytest.fixture
def temp_dir_watch(tmp_path, monkeypatch):
    """Points TMPDIR at a private folder and returns it, so leftover files can be checked."""
    folder = tmp_path / "tmpdir"
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    return folder


def strings_files(folder: os.PathLike) -> list[str]:
    return sorted(p for p in os.listdir(folder) if p.startswith("plumtab_strings_"))
