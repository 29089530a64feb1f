"""The command line: `plumtab list` and `plumtab convert`, run in-process and as programs."""

from __future__ import annotations

import datetime
import io
import json
import os
import pathlib
import re
import subprocess
import sys
import sysconfig
import unicodedata

import pytest
import xlsxwriter

import plumtab
from conftest import package_parts, worksheet_xml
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

    def spy(path, sheet, options):
        seen.append(options)
        return "x\n"

    monkeypatch.setattr(plumtab, "read_sheet_to_csv", spy)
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
        "(default: 268435456, 256 MiB)",
        "(default: 2147483648, 2 GiB)",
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
