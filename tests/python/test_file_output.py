"""Converting straight to files and file objects: the same bytes as the text functions, targets
replaced only on success, sheets converted in parallel, progress, and memory that stays flat."""

import datetime
import io
import json
import os
import subprocess
import sys

import pytest
import xlsxwriter

import plumtab
from conftest import SPREADSHEET_NS, package_parts, worksheet_xml


def options(**fields):
    result = plumtab.CsvOptions()
    for name, value in fields.items():
        setattr(result, name, value)
    return result


SHEETS = ["Data", "Merged", "Hidden", "Big"]


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    """Every kind of cell, merged ranges, hidden rows and columns, and a sheet of a few MiB."""
    path = tmp_path_factory.mktemp("book") / "book.xlsx"
    with xlsxwriter.Workbook(path) as workbook:
        date = workbook.add_format({"num_format": "yyyy-mm-dd"})
        money = workbook.add_format({"num_format": "#,##0.00;[Red]-#,##0.00"})
        data = workbook.add_worksheet("Data")
        data.write_row(0, 0, ["name", "when", "amount", "ok", "note"])
        data.write_string(1, 0, "Zürich – 東京")
        data.write_datetime(1, 1, datetime.date(2024, 2, 29), date)
        data.write_number(1, 2, 1234.5, money)
        data.write_boolean(1, 3, True)
        data.write_string(1, 4, 'say "hi",\ntwice')
        data.write_number(2, 2, 0.1 + 0.2)
        merged = workbook.add_worksheet("Merged")
        merged.merge_range("A1:C1", "Title")
        merged.merge_range("A2:A3", 42)
        merged.write_string(1, 1, "b2")
        hidden = workbook.add_worksheet("Hidden")
        hidden.write_row(0, 0, ["a", "b", "c"])
        hidden.write_row(1, 0, ["d", "e", "f"])
        hidden.set_row(1, None, None, {"hidden": True})
        hidden.set_column("B:B", None, None, {"hidden": True})
        big = workbook.add_worksheet("Big")
        for row in range(30_000):
            big.write_row(row, 0, [row, f"text {row % 100}, quoted", row / 7, "line\nbreak"])
    return str(path)


OPTION_SETS = {
    "defaults": {},
    "semicolon, quote all": {"delimiter": ";", "quote_all": True},
    "CRLF and BOM": {"newline": plumtab.Newline.CRLF, "include_bom": True},
    "raw dates, shortest": {
        "date_mode": plumtab.DateMode.RAW,
        "number_style": plumtab.NumberStyle.SHORTEST,
    },
    "displayed": {"number_style": plumtab.NumberStyle.DISPLAYED},
    "propagate, hidden shown": {
        "merged_handling": plumtab.MergedHandling.PROPAGATE,
        "include_hidden_rows": True,
        "include_hidden_columns": True,
    },
    "external strings": {"shared_strings_mode": plumtab.SharedStringsMode.EXTERNAL},
}


@pytest.mark.parametrize("fields", OPTION_SETS.values(), ids=OPTION_SETS.keys())
def test_files_hold_exactly_the_text_of_the_text_functions(book, tmp_path, fields):
    chosen = options(**fields)
    expected = {name: plumtab.read_sheet_to_csv(book, name, chosen).encode() for name in SHEETS}
    assert len(expected["Big"]) > 1 << 20  # more than one piece
    for name in SHEETS:
        target = tmp_path / f"{name}.csv"
        assert plumtab.write_sheet_to_csv(book, target, name, chosen) == len(expected[name])
        assert target.read_bytes() == expected[name]
        stream = io.BytesIO()
        assert plumtab.write_sheet_to_csv(book, stream, name, chosen) == len(expected[name])
        assert stream.getvalue() == expected[name]
    for jobs in (1, 2):
        targets = {name: tmp_path / f"{jobs}-{name}.csv" for name in SHEETS}
        written = plumtab.write_multiple_sheets(book, targets, chosen, jobs=jobs)
        assert written == {name: len(expected[name]) for name in SHEETS}
        assert {name: path.read_bytes() for name, path in targets.items()} == expected
        texts = plumtab.read_multiple_sheets(book, SHEETS, chosen, jobs=jobs)
        assert {name: text.encode() for name, text in texts.items()} == expected


@pytest.mark.parametrize(
    ("sheet", "name"),
    [(None, "Data"), (-1, "Data"), (2, "Hidden"), ("Merged", "Merged"), (b"Big", "Big")],
)
def test_the_sheet_is_chosen_as_in_read_sheet_to_csv(book, sheet, name):
    stream = io.BytesIO()
    plumtab.write_sheet_to_csv(book, stream, sheet)
    assert stream.getvalue() == plumtab.read_sheet_to_csv(book, name).encode()


def test_paths_of_every_kind_and_the_new_files_permissions(book, tmp_path):
    expected = plumtab.read_sheet_to_csv(book).encode()
    targets = [str(tmp_path / "str.csv"), os.fsencode(tmp_path / "bytes.csv"), tmp_path / "p.csv"]
    old_mask = os.umask(0o027)
    try:
        for target in targets:
            plumtab.write_sheet_to_csv(book, target)
            with open(target, "rb") as written:
                assert written.read() == expected
            assert os.stat(target).st_mode & 0o777 == 0o640
    finally:
        os.umask(old_mask)


def test_a_link_is_kept_and_the_file_it_names_replaced(book, tmp_path):
    expected = plumtab.read_sheet_to_csv(book).encode()
    (tmp_path / "real").mkdir()
    named = tmp_path / "real" / "file.csv"
    named.write_bytes(b"before\n")
    dangling = tmp_path / "real" / "new.csv"
    opened = tmp_path / "redirected.csv"
    with open(opened, "wb") as redirect:
        # As /dev/stdout is when the output is redirected to a file: a link to a link.
        links = {
            tmp_path / "link.csv": named,
            tmp_path / "dangling.csv": dangling,
            tmp_path / "stdout": f"/proc/self/fd/{redirect.fileno()}",
        }
        for link, points_to in links.items():
            link.symlink_to(points_to)
            plumtab.write_sheet_to_csv(book, link)
            assert os.readlink(link) == str(points_to)
    for written in (named, dangling, opened):
        assert written.read_bytes() == expected
    assert sorted(os.listdir(tmp_path / "real")) == ["file.csv", "new.csv"]
    with pytest.raises(IsADirectoryError):
        plumtab.write_sheet_to_csv(book, tmp_path / "real")
    assert sorted(os.listdir(tmp_path / "real")) == ["file.csv", "new.csv"]


def damaged_book(make_xlsx):
    return make_xlsx(
        package_parts(
            {
                "Good": worksheet_xml('<row r="1"><c r="A1"><v>1</v></c></row>'),
                "Bad": "<worksheet><sheetData>",
                "Also": worksheet_xml('<row r="1"><c r="A1"><v>2</v></c></row>'),
            }
        )
    )


def stop(done, total):
    raise KeyError("stopped by progress")


FAILURES = {
    "damaged sheet": ({"Bad": 0}, None, plumtab.XlsxError, "Sheet parsing errors"),
    "missing sheet": ({"Nope": 0}, None, plumtab.XlsxError, "Sheet not found: Nope"),
    "progress raises": ({"Good": 0}, stop, KeyError, "stopped by progress"),
    "damaged among good": ({"Good": 0, "Bad": 1, "Also": 2}, None, plumtab.XlsxError, "'Bad'"),
    "missing among good": ({"Good": 0, "Nope": 1}, None, plumtab.XlsxError, "Nope"),
    "progress, several": ({"Good": 0, "Also": 1}, stop, KeyError, "stopped by progress"),
}


@pytest.mark.parametrize("jobs", [1, 2])
@pytest.mark.parametrize(
    ("sheets", "progress", "error", "text"), FAILURES.values(), ids=FAILURES.keys()
)
def test_a_failure_leaves_every_target_as_it_was(
    make_xlsx, tmp_path, sheets, progress, error, text, jobs
):
    path = damaged_book(make_xlsx)
    folder = tmp_path / "out"
    folder.mkdir()
    # Half the targets exist beforehand, half do not.
    targets = {name: folder / f"{name}.csv" for name in sheets}
    for name, position in sheets.items():
        if position % 2 == 0:
            targets[name].write_bytes(b"before\n")
    before = sorted(os.listdir(folder))
    if len(sheets) == 1:
        (name,) = sheets
        with pytest.raises(error, match=text):
            plumtab.write_sheet_to_csv(path, targets[name], name, progress=progress)
        assert sorted(os.listdir(folder)) == before
    with pytest.raises(error, match=text):
        plumtab.write_multiple_sheets(path, targets, jobs=jobs, progress=progress)
    assert sorted(os.listdir(folder)) == before
    for name, position in sheets.items():
        if position % 2 == 0:
            assert targets[name].read_bytes() == b"before\n"


def test_the_first_failing_sheet_in_order_is_the_error_whatever_the_jobs(make_xlsx, tmp_path):
    path = damaged_book(make_xlsx)
    for jobs in (1, 2, 3):
        with pytest.raises(plumtab.XlsxError, match="Sheet not found: Nope"):
            plumtab.write_multiple_sheets(path, {"Good": io.BytesIO(), "Nope": tmp_path / "n"})
        with pytest.raises(plumtab.XlsxError, match="for 'Bad'"):
            plumtab.write_multiple_sheets(
                path, {"Also": io.BytesIO(), "Bad": io.BytesIO(), "Nope": io.BytesIO()}, jobs=jobs
            )
        with pytest.raises(plumtab.XlsxError, match="for 'Bad'"):
            plumtab.read_multiple_sheets(path, ["Also", "Bad", "Nope"], jobs=jobs)


def test_a_damaged_string_table_fails_the_call_before_a_byte_is_written(make_xlsx, tmp_path):
    # With more than one thread the table is read while the sheets convert, and their first rows
    # use strings that come before the damage.
    rows = "".join(
        f'<row r="{r}"><c r="A{r}" t="s"><v>{r % 100}</v></c></row>' for r in range(1, 20001)
    )
    parts = package_parts({"Text": worksheet_xml(rows), "More": worksheet_xml(rows)})
    items = "".join(f"<si><t>s{i}</t></si>" for i in range(5000))
    parts["xl/sharedStrings.xml"] = (
        f'<sst xmlns="{SPREADSHEET_NS}">{items}<si><t>'.encode() + b"\xff</t></si></sst>"
    )
    path = make_xlsx(parts)
    message = "Encoding error in part: xl/sharedStrings.xml"
    for jobs in (1, 2, 3):
        target = tmp_path / f"text{jobs}.csv"
        stream = io.BytesIO()
        with pytest.raises(plumtab.XlsxError, match=message):
            plumtab.write_sheet_to_csv(path, target, "Text", jobs=jobs)
        with pytest.raises(plumtab.XlsxError, match=message):
            plumtab.write_sheet_to_csv(path, stream, "Text", jobs=jobs)
        with pytest.raises(plumtab.XlsxError, match=message):
            plumtab.write_multiple_sheets(path, {"Text": target, "More": stream}, jobs=jobs)
        with pytest.raises(plumtab.XlsxError, match=message):
            plumtab.read_sheet_to_csv(path, "Text", jobs=jobs)
        assert not target.exists()
        assert stream.getvalue() == b""


class Recorder(io.RawIOBase):
    """A raw file that takes at most `most` bytes a call and records the size asked of each."""

    def __init__(self, most=None, fail_after=None):
        self.data = bytearray()
        self.sizes = []
        self.most = most
        self.fail_after = fail_after

    def writable(self):
        return True

    def write(self, piece):
        if self.fail_after is not None and len(self.sizes) >= self.fail_after:
            raise OSError(28, "No space left on device")
        self.sizes.append(len(piece))
        taken = len(piece) if self.most is None else min(self.most, len(piece))
        self.data += bytes(piece[:taken])
        return taken


def test_file_objects_get_pieces_of_at_most_one_mebibyte(book):
    expected = plumtab.read_sheet_to_csv(book, "Big").encode()
    whole = Recorder()
    assert plumtab.write_sheet_to_csv(book, whole, "Big") == len(expected)
    assert bytes(whole.data) == expected
    assert len(whole.sizes) >= 2
    assert max(whole.sizes) <= 1 << 20
    # A raw file that takes a little at a time is asked again for the rest.
    partial = Recorder(most=100_000)
    plumtab.write_sheet_to_csv(book, partial, "Big")
    assert bytes(partial.data) == expected


class TextSink:
    """A text output that is no io class: an encoding, and a write that takes str only."""

    encoding = "utf-8"

    def __init__(self):
        self.parts = []

    def write(self, text):
        assert isinstance(text, str)
        self.parts.append(text)
        return len(text)

    def getvalue(self):
        return "".join(self.parts)


def test_text_outputs_get_str_cut_on_character_boundaries(make_xlsx, tmp_path, capsys):
    wide = "€😀é" * 500
    rows = "".join(
        f'<row r="{n}"><c r="A{n}" t="inlineStr"><is><t>{wide}</t></is></c></row>'
        for n in range(1, 600)
    )
    path = make_xlsx(package_parts({"S": worksheet_xml(rows)}))
    expected = plumtab.read_sheet_to_csv(path)
    raw = expected.encode()
    # The pieces handed over cut characters: the decoding across them is what is tested. On one
    # thread the writer hands over pieces of a fixed size; chunks of several end with rows.
    pieces = Recorder()
    plumtab.write_sheet_to_csv(path, pieces, jobs=1)
    ends = [sum(pieces.sizes[: i + 1]) for i in range(len(pieces.sizes) - 1)]
    assert any(0x80 <= raw[end] < 0xC0 for end in ends)

    with open(tmp_path / "text.csv", "w", encoding="utf-8", newline="") as opened:
        assert plumtab.write_sheet_to_csv(path, opened, jobs=1) == len(raw)
    assert (tmp_path / "text.csv").read_bytes() == raw
    for output in (io.StringIO(), TextSink()):
        assert plumtab.write_sheet_to_csv(path, output, jobs=1) == len(raw)
        assert output.getvalue() == expected
    several = {"S": io.StringIO()}
    assert plumtab.write_multiple_sheets(path, several, jobs=1) == {"S": len(raw)}
    assert several["S"].getvalue() == expected
    capsys.readouterr()
    plumtab.write_sheet_to_csv(path, sys.stdout, jobs=1)
    assert capsys.readouterr().out == expected


def test_errors_of_the_output_propagate_as_they_are(book, tmp_path):
    failing = Recorder(fail_after=1)
    with pytest.raises(OSError) as raised:
        plumtab.write_sheet_to_csv(book, failing, "Big")
    assert raised.value.errno == 28
    # What was written before the failure stays written.
    assert len(failing.data) == failing.sizes[0] > 0
    closed = io.BytesIO()
    closed.close()
    with pytest.raises(ValueError, match="closed file"):
        plumtab.write_sheet_to_csv(book, closed)
    for wrong in (42, (1, "out.csv"), bytearray(b"out.csv")):
        with pytest.raises(TypeError, match="output must be"):
            plumtab.write_sheet_to_csv(book, wrong)
    with pytest.raises(FileNotFoundError):
        plumtab.write_sheet_to_csv(book, tmp_path / "no" / "such" / "folder.csv")
    if os.path.exists("/dev/full"):
        # A device is written in place, not replaced, and its error names the target.
        with pytest.raises(OSError) as raised:
            plumtab.write_sheet_to_csv(book, "/dev/full")
        assert (raised.value.errno, raised.value.filename) == (28, "/dev/full")
        assert not os.path.isfile("/dev/full")
    # Failing outputs among several: the first in order is the error raised.
    outputs = {"Data": io.BytesIO(), "Big": Recorder(fail_after=0), "Hidden": closed}
    for jobs in (1, 2):
        with pytest.raises(OSError, match="No space"):
            plumtab.write_multiple_sheets(book, outputs, jobs=jobs)


@pytest.mark.parametrize(
    ("call", "error"),
    [
        (lambda book, out: plumtab.write_multiple_sheets(book, {"Data": out}, jobs=0), ValueError),
        (lambda book, out: plumtab.write_multiple_sheets(book, [("Data", out)]), TypeError),
        (lambda book, out: plumtab.write_sheet_to_csv(book, out, progress=1), TypeError),
        (lambda book, out: plumtab.read_multiple_sheets(book, ["Data"], jobs=-1), ValueError),
    ],
)
def test_bad_arguments_are_refused_before_any_file_is_left(book, tmp_path, call, error):
    with pytest.raises(error):
        call(book, tmp_path / "out.csv")
    assert os.listdir(tmp_path) == []


def test_progress_counts_compressed_bytes_to_the_total(book):
    def totals(fields, jobs):
        calls = []
        plumtab.write_multiple_sheets(
            book,
            {name: io.BytesIO() for name in SHEETS},
            options(**fields),
            jobs=jobs,
            progress=lambda done, total: calls.append((done, total)),
        )
        assert calls[-1][0] == calls[-1][1]
        assert all(a[0] <= b[0] and a[1] == b[1] for a, b in zip(calls, calls[1:]))
        return calls[-1][1]

    plain = totals({}, 1)
    assert plain == totals({}, 2)
    # Propagating merged values reads every part twice.
    assert totals({"merged_handling": plumtab.MergedHandling.PROPAGATE}, 2) == 2 * plain
    single = []
    plumtab.write_sheet_to_csv(book, io.BytesIO(), "Big", progress=lambda *a: single.append(a))
    assert single[-1][0] == single[-1][1] < plain


MEMORY_CHILD = r"""
import json, sys
import plumtab

def peak_mb():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) for l in status if l.startswith("VmHWM:")) / 1024

before = peak_mb()
jobs = {"jobs": int(sys.argv[3])} if len(sys.argv) > 3 else {}
written = plumtab.write_sheet_to_csv(sys.argv[1], sys.argv[2], **jobs)
print(json.dumps({"before": before, "after": peak_mb(), "written": written}))
"""


# The chunks in flight share one budget, however many threads hold them.
@pytest.mark.parametrize("jobs", [None, 16], ids=["default jobs", "16 jobs"])
def test_writing_a_large_sheet_to_a_file_keeps_memory_flat(make_xlsx, tmp_path, jobs):
    # Every cell is one shared string of 2000 bytes: 160 MB of CSV from a small part.
    text = "x" * 1999 + ","
    row = "".join('<c t="s"><v>0</v></c>' for _ in range(10))
    rows = "".join(f'<row r="{r}">{row}</row>' for r in range(1, 8001))
    parts = package_parts({"Wide": worksheet_xml(rows)})
    parts["xl/sharedStrings.xml"] = (
        '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        f"<si><t>{text}</t></si></sst>"
    )
    path = make_xlsx(parts)
    target = tmp_path / "wide.csv"
    completed = subprocess.run(
        [sys.executable, "-c", MEMORY_CHILD, path, str(target)] + ([str(jobs)] if jobs else []),
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert completed.returncode == 0, completed.stderr[-3000:]
    result = json.loads(completed.stdout)
    assert result["written"] == target.stat().st_size > 150 << 20
    assert result["after"] - result["before"] <= 64, result
