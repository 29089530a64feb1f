"""The command line: `plumtab list` and `plumtab convert`, run in-process and as programs."""

from __future__ import annotations

import datetime
import hashlib
import io
import json
import os
import pathlib
import re
import subprocess
import sys
import sysconfig
import threading
import types
import unicodedata
import zipfile

import pytest
import xlsxwriter

import plumtab
from conftest import SPREADSHEET_NS, package_parts, relationships_xml, worksheet_xml
from plumtab import cli


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    """A workbook on which every output option of `convert` changes the text."""
    path = tmp_path_factory.mktemp("book") / "book.xlsx"
    with xlsxwriter.Workbook(path) as workbook:
        date = workbook.add_format({"num_format": "yyyy-mm-dd"})
        data = workbook.add_worksheet("Data")
        data.merge_range("A1:C1", "Title")
        data.write_row(1, 0, ["name", "when", "note"])
        data.write_string(2, 0, "Ann")
        data.write_datetime(2, 1, datetime.date(2024, 2, 29), date)
        data.write_string(2, 2, 'say "hi", twice')
        data.write_string(3, 0, "Bob")
        data.write_string(3, 2, "two\nlines")
        data.set_row(3, None, None, {"hidden": True})
        data.set_column("B:B", None, None, {"hidden": True})
        data.write_string(4, 0, "Zoë")
        data.write_number(4, 2, 1 / 3)
        # Hidden and between two visible sheets, so positions differ from visible positions.
        hidden = workbook.add_worksheet("Données €")
        hidden.write_string(0, 0, "hidden sheet")
        hidden.hide()
        workbook.add_worksheet("Second").write_string(0, 0, "second sheet")
    return str(path)


def run(capsysbinary, *argv):
    """Runs the command line in-process; returns (exit status, stdout bytes, stderr text)."""
    try:
        status = cli.main([str(arg) for arg in argv])
    except SystemExit as exit:  # argparse's own exits (usage errors, --help, --version)
        status = exit.code
    out, err = capsysbinary.readouterr()
    return status, out, err.decode()


def options(**fields):
    result = plumtab.CsvOptions()
    for name, value in fields.items():
        setattr(result, name, value)
    return result


def option_fields(record):
    return {name: getattr(record, name) for name in dir(record) if not name.startswith("_")}


def long_text_book(path, rows, text):
    """A workbook whose one sheet repeats the shared string `text` on every row: the CSV is
    about rows * len(text) bytes while the archive stays small."""
    parts = package_parts({"Long": ""})
    parts["xl/sharedStrings.xml"] = (
        f'<sst xmlns="{SPREADSHEET_NS}" count="{rows}" uniqueCount="1"><si><t>{text}</t></si></sst>'
    )
    parts["xl/_rels/workbook.xml.rels"] = relationships_xml(
        ("rId1", "worksheet", "worksheets/sheet1.xml"),
        ("rId2", "sharedStrings", "sharedStrings.xml"),
    )
    del parts["xl/worksheets/sheet1.xml"]  # written below, row by row
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for entry, content in parts.items():
            archive.writestr(entry, content)
        head, tail = worksheet_xml("{rows}").split("{rows}")
        with archive.open("xl/worksheets/sheet1.xml", "w") as stream:
            stream.write(head.encode())
            for start in range(1, rows + 1, 10_000):
                rows_xml = (
                    f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}" t="s"><v>0</v></c></row>'
                    for r in range(start, min(start + 10_000, rows + 1))
                )
                stream.write("".join(rows_xml).encode())
            stream.write(tail.encode())
    return str(path)


# --- list --------------------------------------------------------------------------------------


@pytest.mark.parametrize("visible_only", [False, True])
def test_list_shows_every_sheet_with_its_position(capsysbinary, book, visible_only):
    flags = ["--visible"] if visible_only else []
    expected = [
        {
            "index": i,
            "name": s.name,
            "sheet_id": s.sheet_id,
            "visible": s.visible,
            "target": s.target,
        }
        for i, s in enumerate(plumtab.get_sheet_list(book))
        if s.visible or not visible_only
    ]
    assert [record["name"] for record in expected] == (
        ["Data", "Second"] if visible_only else ["Data", "Données €", "Second"]
    )

    status, out, err = run(capsysbinary, "list", book, "--json", *flags)
    assert (status, err) == (0, "")
    assert json.loads(out.decode("utf-8")) == expected

    status, out, err = run(capsysbinary, "list", book, *flags)
    assert (status, err) == (0, "")
    lines = out.decode("utf-8").splitlines()
    assert re.split(r"\s{2,}", lines[0]) == ["index", "id", "visible", "name", "target"]
    assert [re.split(r"\s{2,}", line.strip()) for line in lines[1:]] == [
        [
            str(r["index"]),
            str(r["sheet_id"]),
            "yes" if r["visible"] else "no",
            r["name"],
            r["target"],
        ]
        for r in expected
    ]
    # Columns line up: every name starts where the header's does.
    column = lines[0].index("name")
    assert [line[column:].split("  ")[0] for line in lines[1:]] == [r["name"] for r in expected]


@pytest.mark.parametrize(
    ("flags", "refused"),
    [
        ([], False),
        (["--max-entries", "100", "--max-entry-size", "1M"], False),
        (["--max-entries", "3"], True),
        (["--max-entry-size", "100"], True),
        (["--max-total-uncompressed", "1K"], True),
    ],
)
def test_list_takes_the_archive_limits(capsysbinary, book, flags, refused):
    status, out, err = run(capsysbinary, "list", book, "--json", *flags)
    if refused:
        assert (status, out) == (1, b"")
        assert err.startswith(f"plumtab: {book}: XLSX parsing error: ZIP ")
    else:
        assert (status, err) == (0, "")
        assert [record["name"] for record in json.loads(out)] == ["Data", "Données €", "Second"]


def test_list_escapes_line_breaks_in_names(capsysbinary, make_xlsx):
    path = make_xlsx(package_parts({"two&#10;lines": worksheet_xml("")}))
    status, out, _ = run(capsysbinary, "list", path)
    assert status == 0
    assert out.decode().splitlines()[1].split()[3] == "two\\nlines"


# --- convert: one sheet ------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("flags", "sheet"),
    [
        ([], 0),
        (["--sheet", "Second"], "Second"),
        (["--index", "2"], 2),
        (["--sheet", "Données €"], 1),
    ],
)
def test_convert_prints_the_selected_sheet(capsysbinary, book, flags, sheet):
    status, out, err = run(capsysbinary, "convert", book, *flags)
    assert (status, err) == (0, "")
    assert out == plumtab.read_sheet_to_csv(book, sheet).encode("utf-8")


# Each flag of `convert` with the CsvOptions fields it sets; every field has a flag.
FLAGS = [
    (["--sheet", "Second"], {"sheet_by_name": "Second"}),
    (["--index", "1"], {"sheet_by_index": 1}),
    (["--delimiter", ";"], {"delimiter": ";"}),
    (["--delimiter", "tab"], {"delimiter": "\t"}),
    (["--delimiter", "\\t"], {"delimiter": "\t"}),
    (["--crlf"], {"newline": plumtab.Newline.CRLF}),
    (["--bom"], {"include_bom": True}),
    (["--raw-dates"], {"date_mode": plumtab.DateMode.RAW}),
    (["--numbers", "fixed"], {}),
    (["--numbers", "shortest"], {"number_style": plumtab.NumberStyle.SHORTEST}),
    (["--numbers", "displayed"], {"number_style": plumtab.NumberStyle.DISPLAYED}),
    (["--quote-all"], {"quote_all": True}),
    (["--strings-in-memory"], {"shared_strings_mode": plumtab.SharedStringsMode.IN_MEMORY}),
    (["--strings-external"], {"shared_strings_mode": plumtab.SharedStringsMode.EXTERNAL}),
    (["--propagate-merged"], {"merged_handling": plumtab.MergedHandling.PROPAGATE}),
    (["--skip-hidden-rows"], {"include_hidden_rows": False}),
    (["--skip-hidden-columns"], {"include_hidden_columns": False}),
    (["--range", "$b2:C$9"], {"cell_range": "$b2:C$9"}),
    (["--max-rows", "100"], {"max_rows": 100}),
    (["--grid"], {"layout": plumtab.Layout.GRID}),
    (["--max-entries", "12"], {"max_entries": 12}),
    (["--max-entries", "4294967295"], {"max_entries": 2**32 - 1}),
    (["--max-entry-size", "2K"], {"max_entry_size": 2048}),
    (["--max-entry-size", "18446744073709551615"], {"max_entry_size": 2**64 - 1}),
    (["--max-total-uncompressed", "3GiB"], {"max_total_uncompressed": 3 * 2**30}),
    (["--max-total-uncompressed", "5m"], {"max_total_uncompressed": 5 * 2**20}),
]


def test_every_option_field_has_a_flag():
    covered = {field for _, fields in FLAGS for field in fields}
    assert covered == set(option_fields(plumtab.CsvOptions()))


@pytest.mark.parametrize(("flags", "fields"), FLAGS, ids=[" ".join(flags) for flags, _ in FLAGS])
def test_flags_set_exactly_their_option_fields(capsysbinary, monkeypatch, book, flags, fields):
    seen = []

    def spy(path, output, sheet, options, *, jobs=None, progress=None):
        seen.append(options)
        return output.write(b"x\n")

    monkeypatch.setattr(plumtab, "write_sheet_to_csv", spy)
    status, out, _ = run(capsysbinary, "convert", book, *flags)
    assert (status, out) == (0, b"x\n")
    expected = option_fields(plumtab.CsvOptions())
    expected.update(fields)
    assert option_fields(seen[0]) == expected


@pytest.mark.parametrize(
    ("flags", "fields"),
    [
        (["--delimiter", ";"], {"delimiter": ";"}),
        (["--crlf"], {"newline": plumtab.Newline.CRLF}),
        (["--bom", "--crlf"], {"include_bom": True, "newline": plumtab.Newline.CRLF}),
        (["--quote-all"], {"quote_all": True}),
        (["--raw-dates"], {"date_mode": plumtab.DateMode.RAW}),
        (["--numbers", "shortest"], {"number_style": plumtab.NumberStyle.SHORTEST}),
        (["--numbers", "displayed"], {"number_style": plumtab.NumberStyle.DISPLAYED}),
        (["--propagate-merged"], {"merged_handling": plumtab.MergedHandling.PROPAGATE}),
        (["--skip-hidden-rows"], {"include_hidden_rows": False}),
        (["--skip-hidden-columns"], {"include_hidden_columns": False}),
        (["--range", "A2:C4"], {"cell_range": "A2:C4"}),
        (["--max-rows", "2"], {"max_rows": 2}),
        (["--grid", "--range", "B:D"], {"layout": plumtab.Layout.GRID, "cell_range": "B:D"}),
    ],
)
@pytest.mark.parametrize("to_file", [False, True], ids=["stdout", "file"])
def test_output_is_the_library_text_byte_for_byte(
    capsysbinary, tmp_path, book, flags, fields, to_file
):
    expected = plumtab.read_sheet_to_csv(book, 0, options(**fields)).encode("utf-8")
    assert expected != plumtab.read_sheet_to_csv(book).encode("utf-8")
    target = tmp_path / "out.csv"
    status, out, err = run(
        capsysbinary, "convert", book, *flags, *(["-o", target] if to_file else [])
    )
    assert (status, err) == (0, "")
    assert (target.read_bytes() if to_file else out) == expected
    if to_file:
        assert out == b""


@pytest.mark.parametrize("existing", [True, False], ids=["existing folder", "trailing slash"])
def test_output_into_a_folder_is_named_after_the_workbook(capsysbinary, tmp_path, book, existing):
    folder = tmp_path / "out"
    if existing:
        folder.mkdir()
    status, _, _ = run(capsysbinary, "convert", book, "-o", str(folder) + ("" if existing else "/"))
    assert status == 0
    assert os.listdir(folder) == ["book.csv"]
    assert (folder / "book.csv").read_bytes() == plumtab.read_sheet_to_csv(book).encode()


def test_an_output_link_given_with_o_is_written_through(capsysbinary, tmp_path, book):
    real = tmp_path / "real.csv"
    real.write_text("old")
    link = tmp_path / "link.csv"
    link.symlink_to(real)
    status, _, err = run(capsysbinary, "convert", book, "-o", link)
    assert (status, err) == (0, "")
    assert link.is_symlink()
    assert real.read_bytes() == plumtab.read_sheet_to_csv(book).encode()


def test_dev_stdout_as_output_is_written_in_place(book):
    """As a program, its stdout a pipe: /dev/stdout is a link to that pipe.

    (Not with stdout a file: a faulty build would then replace /dev/stdout itself.)"""
    result = subprocess.run(
        [sys.executable, "-m", "plumtab", "convert", book, "-o", "/dev/stdout"],
        capture_output=True,
        timeout=120,
    )
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == plumtab.read_sheet_to_csv(book).encode()


def test_a_text_stream_in_place_of_stdout_gets_the_text(monkeypatch, tmp_path):
    # Over 1 MiB of two- and three-byte characters, so the pieces written split some of them.
    path = long_text_book(tmp_path / "long.xlsx", 3_000, "é€" * 200)
    stdout = io.StringIO()
    monkeypatch.setattr(sys, "stdout", stdout)
    assert cli.main(["convert", path]) == 0
    assert stdout.getvalue() == plumtab.read_sheet_to_csv(path)
    assert len(stdout.getvalue().encode()) > 2 << 20


@pytest.mark.parametrize(
    ("flags", "message"),
    [
        (["--sheet", "Nope"], "Error reading XLSX file: Sheet not found: Nope"),
        (["--index", "7"], "Error reading XLSX file: Sheet index out of range: 7"),
        (["--max-entries", "3"], "XLSX parsing error: ZIP file contains too many entries"),
        (
            ["--max-total-uncompressed", "1K"],
            "XLSX parsing error: ZIP file total uncompressed size exceeds limit",
        ),
    ],
)
def test_conversion_failures_exit_1_with_the_message(capsysbinary, tmp_path, book, flags, message):
    target = tmp_path / "out.csv"
    status, out, err = run(capsysbinary, "convert", book, *flags, "-o", target)
    assert (status, out) == (1, b"")
    assert err == f"plumtab: {book}: {message}\n"
    assert not target.exists()


def test_missing_and_broken_files_exit_1(capsysbinary, tmp_path):
    missing = tmp_path / "missing.xlsx"
    broken = tmp_path / "broken.xlsx"
    broken.write_bytes(b"not a zip archive")
    for command in (["convert"], ["list"]):
        for path, message in [
            (missing, f"ZIP file does not exist: {missing}"),
            (broken, f"Failed to open ZIP file: {broken}"),
        ]:
            status, _, err = run(capsysbinary, *command, path)
            assert (status, err) == (1, f"plumtab: {path}: XLSX parsing error: {message}\n")


@pytest.mark.parametrize(
    "argv",
    [
        [],
        ["frobnicate"],
        ["convert"],
        ["convert", "{book}", "--sheet", "Data", "--index", "0"],
        ["convert", "{book}", "--all-sheets", "--sheet", "Data", "-o", "{out}"],
        ["convert", "{book}", "{book}"],
        ["convert", "{book}", "{book}", "-o", "-"],
        ["convert", "{book}", "--all-sheets"],
        ["convert", "{book}", "--delimiter", ";;"],
        ["convert", "{book}", "--delimiter", '"'],
        ["convert", "{book}", "--delimiter", "é"],
        ["convert", "{book}", "--strings-in-memory", "--strings-external"],
        ["convert", "{book}", "--index", "first"],
        ["convert", "{book}", "--numbers", "general"],
        ["convert", "{book}", "--jobs", "0"],
        ["convert", "{book}", "--max-entries", "-1"],
        ["convert", "{book}", "--max-entries", "4294967296"],
        ["convert", "{book}", "--range", "Data!A1:B2"],
        ["convert", "{book}", "--range", "B3:F"],
        ["convert", "{book}", "--max-rows", "0"],
        ["convert", "{book}", "--max-rows", "-5"],
        ["convert", "{book}", "--max-rows", "ten"],
        ["convert", "{book}", "--max-entry-size", "1.5G"],
        ["convert", "{book}", "--max-entry-size", "16777216T"],
        ["list"],
        ["list", "{book}", "--all-sheets"],
        ["list", "{book}", "--max-entries", "-1"],
    ],
)
def test_bad_usage_exits_2_without_converting(capsysbinary, tmp_path, book, argv):
    argv = [arg.format(book=book, out=tmp_path / "out") for arg in argv]
    status, out, err = run(capsysbinary, *argv)
    assert (status, out) == (2, b"")
    assert "usage: plumtab" in err and "Traceback" not in err
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize(
    ("argv", "usage", "message"),
    [
        (["convert", "{book}", "--bogus"], "plumtab convert", "unrecognized arguments: --bogus"),
        (["list", "{book}", "-x", "1"], "plumtab list", "unrecognized arguments: -x 1"),
        (
            ["convert", "{book}", "--all-sheets"],
            "plumtab convert",
            "--all-sheets needs an output folder: -o DIR",
        ),
        (
            ["convert", "{book}", "{book}"],
            "plumtab convert",
            "several workbooks need an output folder: -o DIR",
        ),
        (
            ["convert", "-", "{book}", "-", "-o", "out"],
            "plumtab convert",
            "standard input ('-') can be read only once",
        ),
    ],
)
def test_usage_errors_show_the_commands_own_usage(capsysbinary, book, argv, usage, message):
    status, _, err = run(capsysbinary, *[arg.format(book=book) for arg in argv])
    assert status == 2
    assert err.startswith(f"usage: {usage} ")
    assert err.rstrip().endswith(f"error: {message}")


def test_short_options_for_sheet_and_delimiter(capsysbinary, book):
    long = run(capsysbinary, "convert", book, "--sheet", "Second", "--delimiter", ";")
    short = run(capsysbinary, "convert", book, "-s", "Second", "-d", ";")
    assert short == long and long[0] == 0 and long[1] == b"second sheet\n"


def test_help_and_version(capsysbinary):
    status, out, _ = run(capsysbinary, "--version")
    assert (status, out.decode()) == (0, f"plumtab {plumtab.__version__}\n")
    status, out, _ = run(capsysbinary, "convert", "--help")
    assert status == 0
    text = " ".join(out.decode().split())
    # Each option's default is stated next to it.
    for phrase in [
        "(default: ',')",
        "(default: LF)",
        "(default: 10000)",
        "(default: 4294967296, 4 GiB;",
        "(default: 17179869184, 16 GiB)",
        "(default: the first sheet)",
    ]:
        assert phrase in text


# --- convert: all sheets and many files --------------------------------------------------------

UNSAFE_NAMES = [
    "Data",
    "DATA",
    "Data_2",
    "../escape",
    "..",
    ".",
    "a/b",
    "a\\b",
    "/abs",
    "tab&#9;here",
    "line&#10;break",
    "CON",
    "nul.txt",
    "-rf",
    "x" * 300,
    "é" * 200,
    "Résumé",
    "RÉSUMÉ",
    "Re\u0301sume\u0301",
    "right\u202eleft",
    "a:b*c?d",
]


def xml_attribute(name):
    # The names hold character references (&#9;) on purpose; nothing else needs escaping.
    assert "<" not in name and '"' not in name
    return name


@pytest.fixture
def unsafe_book(make_xlsx):
    sheets = {
        xml_attribute(name): worksheet_xml(f'<row r="1"><c r="A1"><v>{index}</v></c></row>')
        for index, name in enumerate(UNSAFE_NAMES)
    }
    return make_xlsx(package_parts(sheets), name="unsafe.xlsx")


def assert_safe_names(folder, count):
    names = os.listdir(folder)
    assert len(names) == count
    keys = {unicodedata.normalize("NFC", name).casefold() for name in names}
    assert len(keys) == count, names
    for name in names:
        assert len(name.encode()) <= 200
        assert not name.startswith((".", "-")) and "/" not in name and "\\" not in name
        assert all(unicodedata.category(ch)[0] != "C" for ch in name), name
        real = os.path.realpath(os.path.join(folder, name))
        assert real == os.path.join(os.path.realpath(folder), name)
    return names


def test_all_sheets_get_one_safe_file_each(capsysbinary, tmp_path, unsafe_book):
    out = tmp_path / "out"
    before = sorted(os.listdir(tmp_path))
    status, stdout, err = run(capsysbinary, "convert", unsafe_book, "--all-sheets", "-o", out)
    assert (status, stdout, err) == (0, b"", "")
    assert sorted(os.listdir(tmp_path)) == sorted(before + ["out"])
    names = assert_safe_names(out, len(UNSAFE_NAMES))
    # The files are named in sheet order, so each holds its own sheet's text.
    contents = {(out / name).read_bytes(): name for name in names}
    assert sorted(contents) == sorted(f"{i}\n".encode() for i in range(len(UNSAFE_NAMES)))
    by_index = {int(text): name for text, name in contents.items()}
    assert [by_index[i] for i in (0, 1, 2, 3, 6, 7, 9, 11, 13)] == [
        "Data.csv",
        "DATA_2.csv",
        "Data_2_2.csv",
        "_escape.csv",
        "a_b.csv",
        "a_b_2.csv",
        "tab_here.csv",
        "_CON.csv",
        "_rf.csv",
    ]


@pytest.mark.parametrize(
    ("names", "expected"),
    [
        (["Sales", "sales", "SALES"], ["Sales.csv", "sales_2.csv", "SALES_3.csv"]),
        (["..", "", " . "], ["sheet.csv", "sheet_2.csv", "sheet_3.csv"]),
        (["../../etc/passwd"], ["_.._etc_passwd.csv"]),
        (["Q1\r\n2024", "com1", "Aux.Data"], ["Q1__2024.csv", "_com1.csv", "_Aux.Data.csv"]),
        (["Straße", "STRASSE"], ["Straße.csv", "STRASSE_2.csv"]),
    ],
)
def test_unique_file_names(names, expected):
    assert cli.unique_file_names(names) == expected


def test_long_names_are_cut_on_a_character_boundary():
    (name,) = cli.unique_file_names(["東" * 100])
    assert name == "東" * 40 + ".csv"


@pytest.mark.parametrize("layout", ["file link", "folder link"])
def test_nothing_is_written_through_a_link_out_of_the_folder(capsysbinary, tmp_path, book, layout):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "Data.csv").write_text("precious")
    out = tmp_path / "out"
    out.mkdir()
    if layout == "file link":
        (out / "Data.csv").symlink_to(outside / "Data.csv")
        argv = ["convert", book, "--all-sheets", "-o", out]
    else:
        (out / "book").symlink_to(outside, target_is_directory=True)
        argv = ["convert", book, book, "--all-sheets", "-o", out]
    status, _, err = run(capsysbinary, *argv)
    assert status == 1
    assert "refusing to write" in err and "Traceback" not in err
    assert os.listdir(outside) == ["Data.csv"]
    assert (outside / "Data.csv").read_text() == "precious"


def test_several_workbooks_into_one_folder(capsysbinary, tmp_path, book):
    (tmp_path / "other").mkdir()
    twin = tmp_path / "other" / "BOOK.xlsx"
    twin.write_bytes(pathlib.Path(book).read_bytes())
    out = tmp_path / "out"
    status, _, err = run(
        capsysbinary, "convert", book, twin, "--sheet", "Second", "-o", out, "-j", "2"
    )
    assert (status, err) == (0, "")
    expected = plumtab.read_sheet_to_csv(book, "Second").encode()
    assert sorted(os.listdir(out)) == ["BOOK_2.csv", "book.csv"]
    assert all((out / name).read_bytes() == expected for name in os.listdir(out))

    status, _, err = run(capsysbinary, "convert", book, twin, "--all-sheets", "-o", out / "all")
    assert (status, err) == (0, "")
    for folder in ("book", "BOOK_2"):
        for index, sheet in enumerate(plumtab.get_sheet_list(book)):
            written = (out / "all" / folder / f"{sheet.name}.csv").read_bytes()
            assert written == plumtab.read_sheet_to_csv(book, index).encode()


# --- standard input --------------------------------------------------------------------------


def tree(folder):
    """Every file under `folder` by its relative path, with its bytes."""
    return {
        str(path.relative_to(folder)): path.read_bytes()
        for path in sorted(pathlib.Path(folder).rglob("*"))
        if path.is_file()
    }


def run_program(argv, stdin, cwd):
    return subprocess.run(
        [sys.executable, "-m", "plumtab", *argv],
        stdin=stdin if not isinstance(stdin, bytes) else None,
        input=stdin if isinstance(stdin, bytes) else None,
        capture_output=True,
        cwd=cwd,
        timeout=120,
    )


@pytest.mark.parametrize("through", ["a pipe", "a file"])
@pytest.mark.parametrize(
    "argv",
    [
        ["list", "{file}", "--json"],
        ["list", "{file}", "--visible"],
        ["convert", "{file}", "--sheet", "Second"],
        ["convert", "{file}", "--index", "1", "--crlf", "-o", "out.csv"],
        ["convert", "{file}", "--all-sheets", "-o", "out"],
        ["convert", "{file}", "-o", "out/"],
        ["convert", "{book}", "{file}", "-o", "out"],
        ["convert", "{file}", "{book}", "--all-sheets", "-o", "out", "-j", "2"],
    ],
)
def test_dash_reads_the_workbook_from_standard_input(tmp_path, book, argv, through):
    """Each command from standard input gives what it gives from a copy of the workbook named
    stdin.xlsx, standard input read once whatever the command converts."""
    (tmp_path / "named").mkdir()
    (tmp_path / "piped").mkdir()
    copy = tmp_path / "named" / "stdin.xlsx"
    copy.write_bytes(pathlib.Path(book).read_bytes())
    named = run_program([a.format(file=copy, book=book) for a in argv], None, tmp_path / "named")
    assert (named.returncode, named.stderr) == (0, b"")
    with open(book, "rb") as file:
        stdin = pathlib.Path(book).read_bytes() if through == "a pipe" else file
        piped = run_program(
            [a.format(file="-", book=book) for a in argv], stdin, tmp_path / "piped"
        )
    assert (piped.returncode, piped.stderr) == (0, b"")
    assert piped.stdout == named.stdout
    outputs = tree(tmp_path / "named")
    del outputs["stdin.xlsx"]
    assert tree(tmp_path / "piped") == outputs
    assert outputs or piped.stdout


def test_every_sheet_from_standard_input_that_can_be_read_once(
    capsysbinary, monkeypatch, tmp_path, make_xlsx
):
    """Sheets of one name take a call each: standard input is still read only once."""
    path = twin_book(make_xlsx, second=2)
    data = pathlib.Path(path).read_bytes()

    class Once:
        """A pipe as the least a file object can be: read() alone, refused after its end."""

        def __init__(self):
            self._data = io.BytesIO(data)
            self._ended = False

        def read(self, size=-1):
            assert not self._ended, "standard input read again after its end"
            piece = self._data.read(size)
            self._ended = not piece
            return piece

    monkeypatch.setattr(sys, "stdin", types.SimpleNamespace(buffer=Once()))
    status, _, err = run(capsysbinary, "convert", "-", "--all-sheets", "-o", tmp_path / "out")
    assert (status, err) == (0, "")
    assert tree(tmp_path / "out") == {"Twin.csv": b"1\n", "Twin_2.csv": b"2\n", "Last.csv": b"3\n"}


@pytest.mark.parametrize("command", ["list", "convert"])
def test_a_bad_workbook_on_standard_input_is_named_as_stdin(tmp_path, command):
    result = run_program([command, "-"], b"not a zip archive", tmp_path)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"plumtab: -: XLSX parsing error: Failed to open ZIP file: <stdin>\n"


def test_a_terminal_on_standard_input_is_refused(tmp_path):
    controller, terminal = os.openpty()
    try:
        result = run_program(["list", "-"], terminal, tmp_path)
    finally:
        os.close(controller)
        os.close(terminal)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"plumtab: -: standard input is a terminal: pipe the workbook into it\n"


def twin_book(make_xlsx, second=1, last=3):
    """Sheets Twin, Twin (only a hand-made workbook can have that) and Last; each holds its
    number in A1, or is the given damaged part."""

    def part(content):
        if isinstance(content, int):
            return worksheet_xml(f'<row r="1"><c r="A1"><v>{content}</v></c></row>')
        return f'<worksheet xmlns="{SPREADSHEET_NS}">{content}</worksheet>'

    parts = package_parts({"Twin": part(1), "Other": part(second), "Last": part(last)})
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace('name="Other"', 'name="Twin"')
    return make_xlsx(parts, name="twin.xlsx")


def test_sheets_of_the_same_name_are_each_converted(capsysbinary, tmp_path, make_xlsx):
    path = twin_book(make_xlsx, second=2)
    out = tmp_path / "out"
    status, _, err = run(capsysbinary, "convert", path, "--all-sheets", "-o", out)
    assert (status, err) == (0, "")
    written = {name: (out / name).read_bytes() for name in os.listdir(out)}
    assert written == {"Twin.csv": b"1\n", "Twin_2.csv": b"2\n", "Last.csv": b"3\n"}
    assert written["Twin_2.csv"] == plumtab.read_sheet_to_csv(path, 1).encode()


@pytest.mark.parametrize(
    ("damaged", "failing"),
    [("second", "Sheet parsing errors"), ("last", "Sheet parsing errors for 'Last'")],
    ids=["the second Twin, converted by position", "Last, converted by name"],
)
def test_a_sheet_that_fails_changes_no_file(capsysbinary, tmp_path, make_xlsx, damaged, failing):
    path = twin_book(make_xlsx, **{damaged: "<sheetData></row>"})
    out = tmp_path / "out"
    out.mkdir()
    for name in ("Twin.csv", "Twin_2.csv", "Last.csv"):
        (out / name).write_text("before")
    status, _, err = run(capsysbinary, "convert", path, "--all-sheets", "-o", out)
    assert status == 1
    assert err == (
        f"plumtab: {path}: Error reading XLSX file: {failing}: Worksheet parsing error: "
        "XML parsing error in worksheet (line 1, column 89)\n"
    )
    # Every file as it was, and no temporary file left beside them.
    assert {name: (out / name).read_text() for name in os.listdir(out)} == dict.fromkeys(
        ("Twin.csv", "Twin_2.csv", "Last.csv"), "before"
    )


def test_a_folder_in_the_way_of_a_repeated_sheet_changes_no_file(capsysbinary, tmp_path, make_xlsx):
    """The second Twin's file is staged like the others, so a folder in its place is found
    before any file is replaced, not after the other sheets have replaced theirs."""
    path = twin_book(make_xlsx, second=2)
    out = tmp_path / "out"
    out.mkdir()
    for name in ("Twin.csv", "Last.csv"):
        (out / name).write_text("before")
    (out / "Twin_2.csv").mkdir()
    status, _, err = run(capsysbinary, "convert", path, "--all-sheets", "-o", out)
    assert status == 1
    blocked = os.path.join(os.path.realpath(out), "Twin_2.csv")
    assert err == f"plumtab: {path}: [Errno 21] Is a directory: {blocked!r}\n"
    assert sorted(os.listdir(out)) == ["Last.csv", "Twin.csv", "Twin_2.csv"]
    assert [(out / name).read_text() for name in ("Twin.csv", "Last.csv")] == ["before"] * 2
    assert os.listdir(out / "Twin_2.csv") == []


def test_a_failed_workbook_gets_no_folder(capsysbinary, tmp_path, book, make_xlsx):
    damaged = make_xlsx(
        package_parts({"S": f'<worksheet xmlns="{SPREADSHEET_NS}"><sheetData></row></worksheet>'}),
        name="damaged.xlsx",
    )
    out = tmp_path / "out"
    status, _, err = run(capsysbinary, "convert", book, damaged, "--all-sheets", "-o", out)
    assert status == 1
    assert err.endswith(f"plumtab: 1 of 2 files failed: {damaged}\n")
    assert os.listdir(out) == ["book"]
    assert sorted(os.listdir(out / "book")) == ["Data.csv", "Données €.csv", "Second.csv"]


def test_jobs_bound_the_sheets_converted_at_once_over_all_workbooks(
    capsysbinary, monkeypatch, tmp_path, book
):
    """Three workbooks of three sheets with -j 4: however the threads run, the jobs given to the
    conversions in flight never add up to more than 4."""
    real = plumtab.write_multiple_sheets
    state = threading.Condition()
    in_flight = []
    peaks = []
    started = 0

    def counting(path, outputs, options=None, *, jobs=None, progress=None):
        nonlocal started
        with state:
            started += 1
            in_flight.append(jobs)
            peaks.append(list(in_flight))
            state.notify_all()
            # Held until a second workbook has started, so that two are surely in flight.
            assert state.wait_for(lambda: started >= 2, timeout=60)
        try:
            return real(path, outputs, options, jobs=jobs, progress=progress)
        finally:
            with state:
                in_flight.remove(jobs)

    monkeypatch.setattr(plumtab, "write_multiple_sheets", counting)
    status, _, err = run(
        capsysbinary, "convert", book, book, book, "--all-sheets", "-o", tmp_path, "-j", "4"
    )
    assert (status, err) == (0, "")
    assert started == 3
    assert max(sum(jobs) for jobs in peaks) == 4
    assert max(len(jobs) for jobs in peaks) >= 2
    for folder in ("book", "book_2", "book_3"):
        for index, sheet in enumerate(plumtab.get_sheet_list(book)):
            written = (tmp_path / folder / f"{sheet.name}.csv").read_bytes()
            assert written == plumtab.read_sheet_to_csv(book, index).encode()


def test_failed_workbooks_do_not_stop_the_others(tmp_path, book):
    """As a program: exit 1, one line per failure and a summary, no traceback."""
    broken = tmp_path / "broken.xlsx"
    broken.write_bytes(b"PK but not really")
    missing = tmp_path / "missing.xlsx"
    out = tmp_path / "out"
    argv = ["convert", book, str(broken), str(missing), "-o", str(out), "--jobs", "3"]
    result = subprocess.run(
        [sys.executable, "-m", "plumtab", *argv], capture_output=True, text=True, timeout=120
    )
    assert (result.returncode, result.stdout) == (1, "")
    lines = result.stderr.splitlines()
    # Failures are reported as they happen, in any order; the summary keeps the given order.
    assert sorted(lines[:-1]) == [
        f"plumtab: {broken}: XLSX parsing error: Failed to open ZIP file: {broken}",
        f"plumtab: {missing}: XLSX parsing error: ZIP file does not exist: {missing}",
    ]
    assert lines[-1] == f"plumtab: 2 of 3 files failed: {broken}, {missing}"
    assert os.listdir(out) == ["book.csv"]
    assert (out / "book.csv").read_bytes() == plumtab.read_sheet_to_csv(book).encode()


@pytest.mark.parametrize(
    "command",
    [
        [sys.executable, "-m", "plumtab"],
        [os.path.join(sysconfig.get_path("scripts"), "plumtab")],
    ],
    ids=["python -m plumtab", "plumtab script"],
)
def test_installed_entry_points(command, book):
    result = subprocess.run(
        [*command, "convert", book, "--sheet", "Data", "--crlf"], capture_output=True, timeout=120
    )
    assert (result.returncode, result.stderr) == (0, b"")
    crlf = options(newline=plumtab.Newline.CRLF)
    assert result.stdout == plumtab.read_sheet_to_csv(book, "Data", crlf).encode()
    result = subprocess.run(
        [*command, "list", "missing.xlsx"], capture_output=True, text=True, timeout=120
    )
    assert result.returncode == 1 and "Traceback" not in result.stderr


def test_a_reader_that_goes_away_is_a_quiet_failure(tmp_path):
    path = tmp_path / "long.xlsx"
    with xlsxwriter.Workbook(path, {"constant_memory": True}) as workbook:
        sheet = workbook.add_worksheet()
        for row in range(30_000):  # far more CSV than a pipe holds
            sheet.write_row(row, 0, [row, row * 0.5, "text"])
    process = subprocess.Popen(
        [sys.executable, "-m", "plumtab", "convert", str(path)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    assert process.stdout.read(8) == b"0,0,text"
    process.stdout.close()
    try:
        _, err = process.communicate(timeout=120)
    finally:
        process.kill()
    # Not a success: the output is cut short. Not a traceback either.
    assert (process.returncode, err) == (1, b"")


# --- progress bar ------------------------------------------------------------------------------


class Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize(
    ("terminal", "tqdm_installed", "bar"),
    [(True, True, True), (True, False, False), (False, True, False)],
    ids=["terminal", "terminal without tqdm", "not a terminal"],
)
def test_progress_bar_only_on_a_terminal_with_tqdm(
    monkeypatch, tmp_path, book, terminal, tqdm_installed, bar
):
    if bar:
        pytest.importorskip("tqdm")
    if not tqdm_installed:
        monkeypatch.setitem(sys.modules, "tqdm", None)  # import tqdm now raises ImportError
    stderr = Terminal() if terminal else io.StringIO()
    monkeypatch.setattr(sys, "stderr", stderr)
    status = cli.main(["convert", book, book, book, "-o", str(tmp_path / "out"), "-j", "2"])
    assert status == 0
    assert sorted(os.listdir(tmp_path / "out")) == ["book.csv", "book_2.csv", "book_3.csv"]
    if bar:
        assert "3/3" in stderr.getvalue() and "\r" in stderr.getvalue()
    else:
        assert stderr.getvalue() == ""


class FakeBar:
    """Stands in for tqdm.tqdm: keeps what each bar was made with and given."""

    def __init__(self, made, **settings):
        self.settings = settings
        self.count = 0
        self.closed = False
        made.append(self)

    def update(self, count):
        self.count += count

    def write(self, line, file=None):
        print(line, file=file)

    def close(self):
        self.closed = True


@pytest.fixture
def fake_tqdm(monkeypatch):
    """A fake tqdm module; returns the list of bars made. The test puts a terminal in place of
    stderr itself: output capture sets sys.stderr again once fixtures are set up."""
    made = []
    module = types.ModuleType("tqdm")
    module.tqdm = lambda **settings: FakeBar(made, **settings)
    monkeypatch.setitem(sys.modules, "tqdm", module)
    return made


@pytest.mark.parametrize(
    "argv",
    [
        ["convert", "{book}", "-o", "{out}/one.csv"],
        ["convert", "{book}"],
        ["convert", "{book}", "--all-sheets", "-o", "{out}"],
    ],
    ids=["to a file", "to stdout", "all sheets"],
)
def test_one_workbook_shows_a_bar_of_bytes(
    capsysbinary, monkeypatch, tmp_path, book, fake_tqdm, argv
):
    argv = [arg.format(book=book, out=tmp_path) for arg in argv]
    monkeypatch.setattr(sys, "stderr", Terminal())
    status, _, _ = run(capsysbinary, *argv)
    assert status == 0
    (bar,) = fake_tqdm
    assert bar.settings["unit"] == "B" and bar.settings["unit_scale"] is True
    # Compressed worksheet data: at least one worksheet part, counted up to its total.
    assert 0 < bar.settings["total"] == bar.count
    assert bar.closed


def test_several_workbooks_show_a_bar_of_files(
    capsysbinary, monkeypatch, tmp_path, book, fake_tqdm
):
    monkeypatch.setattr(sys, "stderr", Terminal())
    status, _, _ = run(capsysbinary, "convert", book, book, "-o", tmp_path, "--all-sheets")
    assert status == 0
    (bar,) = fake_tqdm
    assert (bar.settings["unit"], bar.settings["total"], bar.count, bar.closed) == (
        "file",
        2,
        2,
        True,
    )


@pytest.mark.parametrize(
    "argv",
    [
        ["convert", "{book}", "-o", "{out}/one.csv"],
        ["convert", "{book}", "--all-sheets", "-o", "{out}"],
        ["convert", "{book}", "{book}", "-o", "{out}"],
    ],
    ids=["one sheet", "all sheets", "several workbooks"],
)
def test_no_progress_turns_every_bar_off(
    capsysbinary, monkeypatch, tmp_path, book, fake_tqdm, argv
):
    argv = [arg.format(book=book, out=tmp_path) for arg in argv]
    monkeypatch.setattr(sys, "stderr", Terminal())
    status, _, _ = run(capsysbinary, *argv, "--no-progress")
    assert (status, fake_tqdm) == (0, [])


# --- memory ------------------------------------------------------------------------------------

# The peak resident size of the process itself: VmHWM starts afresh with the new program, while
# getrusage's ru_maxrss would start from the peak of the pytest process that forked it.
MEASURE = r"""
import re, sys
from plumtab import cli
def peak():
    with open("/proc/self/status") as status:
        return int(re.search(r"VmHWM:\s*(\d+) kB", status.read()).group(1)) * 1024
before = peak()
status = cli.main(sys.argv[1:])
print(status, peak() - before, file=sys.stderr)
"""


@pytest.fixture(scope="module")
def large_book(tmp_path_factory):
    """A workbook of a few MB whose sheet gives 64 MB of CSV, and the digest of that CSV."""
    path = long_text_book(tmp_path_factory.mktemp("large") / "large.xlsx", 120_000, "x" * 550)
    return path, hashlib.sha256(plumtab.read_sheet_to_csv(path).encode()).hexdigest()


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        while piece := stream.read(1 << 20):
            digest.update(piece)
    return digest.hexdigest()


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs Linux /proc")
@pytest.mark.parametrize("jobs", ["1", "2"])
@pytest.mark.parametrize(
    "flags",
    [["-o", "{out}/large.csv"], [], ["--all-sheets", "-o", "{out}"]],
    ids=["to a file", "to stdout", "all sheets"],
)
def test_the_csv_is_never_held_whole_in_memory(tmp_path, large_book, flags, jobs):
    large_book, expected = large_book
    flags = [flag.format(out=tmp_path) for flag in flags] + ["--jobs", jobs]
    with open(tmp_path / "stdout.csv", "wb") as stdout:
        result = subprocess.run(
            [sys.executable, "-c", MEASURE, "convert", large_book, *flags],
            stdout=stdout,
            stderr=subprocess.PIPE,
            text=True,
            timeout=300,
        )
    status, growth = map(int, result.stderr.split())
    written = [p for p in tmp_path.rglob("*.csv") if p.stat().st_size]
    (csv,) = written
    size = csv.stat().st_size
    assert (status, file_digest(csv)) == (0, expected)
    assert size > 60 << 20
    # Peak memory grows by far less than the CSV: it is written as it is made. On several
    # threads the chunks in flight hold a bounded amount of text, whatever the sheet's size.
    assert growth < (size // 8 if jobs == "1" else 24 << 20)
