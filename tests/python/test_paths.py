"""Every function that takes a workbook path takes path objects as well as str and bytes."""

from __future__ import annotations

import os
import pathlib
import zipfile

import pytest

import plumtab
from conftest import package_parts, worksheet_xml


class BytesPath:
    """An os.PathLike whose __fspath__ gives bytes."""

    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


class StrPath:
    """An os.PathLike that is no pathlib object."""

    def __init__(self, path):
        self.path = str(path)

    def __fspath__(self):
        return self.path


def semicolons():
    options = plumtab.CsvOptions()
    options.delimiter = ";"
    return options


def sheets(listing):
    return [(s.name, s.sheet_id, s.visible, s.target) for s in listing]


CALLS = {
    "read_sheet_to_csv(path)": lambda p: plumtab.read_sheet_to_csv(p),
    "read_sheet_to_csv(path, name, options)": lambda p: plumtab.read_sheet_to_csv(
        p, "Two", semicolons()
    ),
    "read_sheet_to_csv(xlsx_path=path, sheet=index)": lambda p: plumtab.read_sheet_to_csv(
        xlsx_path=p, sheet=1
    ),
    "read_specific_sheet": lambda p: plumtab.read_specific_sheet(p, "Two", semicolons()),
    "read_multiple_sheets": lambda p: plumtab.read_multiple_sheets(p, ["Two", "One"]),
    "get_sheet_list": lambda p: sheets(plumtab.get_sheet_list(p)),
    "get_visible_sheets": lambda p: sheets(plumtab.get_visible_sheets(p)),
}

PATH_TYPES = {
    "pathlib.Path": pathlib.Path,
    "PurePosixPath": pathlib.PurePosixPath,
    "PathLike giving str": StrPath,
    "PathLike giving bytes": BytesPath,
}


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    """A two-sheet workbook (the first hidden) in a folder whose name is not ASCII."""
    folder = tmp_path_factory.mktemp("Données-東京")
    path = folder / "book.xlsx"
    parts = package_parts(
        {
            "One": worksheet_xml('<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c></row>'),
            "Two": worksheet_xml(
                '<row r="1"><c r="A1" t="inlineStr"><is><t>a;b</t></is></c><c r="B1"><v>3</v></c>'
                "</row>"
            ),
        },
        hidden=("One",),
    )
    with zipfile.ZipFile(path, "w") as archive:
        for name, content in parts.items():
            archive.writestr(name, content)
    return str(path)


@pytest.mark.parametrize("make_path", PATH_TYPES.values(), ids=PATH_TYPES.keys())
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_path_objects_give_the_same_result_as_str(book, call, make_path):
    expected = call(book)
    assert expected  # every call returns something worth comparing
    assert call(make_path(book)) == expected


def test_results_behind_the_path_types_are_the_expected_ones(book):
    path = pathlib.Path(book)
    assert plumtab.read_sheet_to_csv(path) == "1,2\n"
    assert plumtab.read_sheet_to_csv(path, "Two", semicolons()) == '"a;b";3\n'
    assert plumtab.read_multiple_sheets(path, ["Two", "One"]) == {"One": "1,2\n", "Two": "a;b,3\n"}
    assert sheets(plumtab.get_visible_sheets(path)) == [("Two", 2, True, "worksheets/sheet2.xml")]


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_a_missing_path_object_names_the_path_in_the_error(tmp_path, call):
    missing = tmp_path / "nowhere" / "missing.xlsx"
    with pytest.raises(RuntimeError) as error:
        call(missing)
    assert str(error.value) == f"XLSX parsing error: ZIP file does not exist: {missing}"


class BadFsPath:
    def __fspath__(self):
        return 42


@pytest.mark.parametrize(
    "bad", [BadFsPath(), 42, None, ["book.xlsx"]], ids=["fspath gives int", "int", "None", "list"]
)
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_objects_that_are_no_paths_raise_type_error(call, bad):
    with pytest.raises(TypeError):
        call(bad)
