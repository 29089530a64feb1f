"""Workbooks from file objects: every function that takes a workbook path takes a binary file
object too, read from its position, and gives the same bytes and the same errors."""

from __future__ import annotations

import http.server
import io
import os
import re
import subprocess
import sys
import tempfile
import threading
import urllib.request
import zipfile
from dataclasses import dataclass

import pytest

import plumtab
from conftest import package_parts, worksheet_xml


def semicolons():
    options = plumtab.CsvOptions()
    options.delimiter = ";"
    return options


def sheets(listing):
    return [(s.name, s.sheet_id, s.visible, s.target) for s in listing]


def written_one(workbook):
    output = io.BytesIO()
    count = plumtab.write_sheet_to_csv(workbook, output, "Three", semicolons())
    return count, output.getvalue()


def written_all(workbook):
    outputs = {name: io.BytesIO() for name in ("Three", "One", "Two")}
    counts = plumtab.write_multiple_sheets(workbook, outputs, jobs=3)
    return counts, {name: output.getvalue() for name, output in outputs.items()}


CALLS = {
    "read_sheet_to_csv": lambda w: plumtab.read_sheet_to_csv(w),
    "read_sheet_to_csv by name": lambda w: plumtab.read_sheet_to_csv(w, "Two", semicolons()),
    "read_specific_sheet": lambda w: plumtab.read_specific_sheet(w, "Three"),
    "read_multiple_sheets": lambda w: plumtab.read_multiple_sheets(
        w, ["Three", "One", "Two"], jobs=3
    ),
    "get_sheet_list": lambda w: sheets(plumtab.get_sheet_list(w)),
    "get_visible_sheets": lambda w: sheets(plumtab.get_visible_sheets(w)),
    "write_sheet_to_csv": written_one,
    "write_multiple_sheets": written_all,
}


def workbook_bytes(rows: int = 300) -> bytes:
    """Three sheets, the first hidden, the third long enough to span many reads."""
    long_rows = "".join(
        f'<row r="{r}"><c r="A{r}"><v>{r}</v></c>'
        f'<c r="B{r}" t="inlineStr"><is><t>row {r}; text</t></is></c></row>'
        for r in range(1, rows + 1)
    )
    parts = package_parts(
        {
            "One": worksheet_xml('<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c></row>'),
            "Two": worksheet_xml(
                '<row r="1"><c r="A1" t="inlineStr"><is><t>a;b</t></is></c><c r="B1"><v>3</v></c>'
                "</row>"
            ),
            "Three": worksheet_xml(long_rows),
        },
        hidden=("One",),
    )
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in parts.items():
            archive.writestr(name, content)
    return buffer.getvalue()


@dataclass
class Book:
    path: str
    data: bytes
    url: str


class _Serve(http.server.BaseHTTPRequestHandler):
    data = b""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(self.data)))
        self.end_headers()
        self.wfile.write(self.data)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    """The workbook as a file, as bytes, and served over HTTP on the loopback address."""
    data = workbook_bytes()
    path = tmp_path_factory.mktemp("objects") / "book.xlsx"
    path.write_bytes(data)
    handler = type("Handler", (_Serve,), {"data": data})
    server = http.server.HTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield Book(str(path), data, f"http://127.0.0.1:{server.server_port}/book.xlsx")
    server.shutdown()
    server.server_close()


class Reader:
    """A file object with read() alone, which hands out short pieces: an HTTP body or a pipe as
    the least a file object can be."""

    def __init__(self, data: bytes, name: object = None) -> None:
        self._stream = io.BytesIO(data)
        if name is not None:
            self.name = name

    def read(self, size: int = -1) -> bytes:
        return self._stream.read(min(size, 1000) if size >= 0 else -1)


class SeekingReader(Reader):
    """read(), seek() and tell() without a descriptor, as remote file systems' files are."""

    def seek(self, offset: int, whence: int = 0) -> int:
        return self._stream.seek(offset, whence)

    def tell(self) -> int:
        return self._stream.tell()


def spooled(data: bytes, max_size: int):
    spool = tempfile.SpooledTemporaryFile(max_size=max_size)
    spool.write(data)
    spool.seek(0)
    return spool


def temporary_file(data: bytes):
    file = tempfile.TemporaryFile()
    file.write(data)
    file.seek(0)
    return file


def pipe(data: bytes):
    """The reading end of a pipe that a thread fills with `data`."""
    read_end, write_end = os.pipe()

    def fill():
        with open(write_end, "wb") as stream:
            stream.write(data)

    threading.Thread(target=fill, daemon=True).start()
    return open(read_end, "rb")


# Each makes a fresh object holding the workbook, and says what messages call it.
KINDS = {
    "io.BytesIO": (lambda b: io.BytesIO(b.data), "<stream>"),
    "open(p, 'rb')": (lambda b: open(b.path, "rb"), "{path}"),
    "unbuffered open(p, 'rb')": (lambda b: open(b.path, "rb", buffering=0), "{path}"),
    "SpooledTemporaryFile in memory": (lambda b: spooled(b.data, 1 << 30), "<stream>"),
    "SpooledTemporaryFile on disk": (lambda b: spooled(b.data, 10), "<stream>"),
    "TemporaryFile": (lambda b: temporary_file(b.data), "<stream>"),
    "read() alone": (lambda b: Reader(b.data), "<stream>"),
    "read() alone, named": (lambda b: Reader(b.data, "from-the-web.xlsx"), "from-the-web.xlsx"),
    "read() alone, named by a number": (lambda b: Reader(b.data, 7), "<stream>"),
    "seek and read, no descriptor": (lambda b: SeekingReader(b.data), "<stream>"),
    "a pipe": (lambda b: pipe(b.data), "<stream>"),
    "an HTTP response": (lambda b: urllib.request.urlopen(b.url), "<stream>"),
}


def close(stream):
    getattr(stream, "close", lambda: None)()


@pytest.mark.parametrize("kind", KINDS.values(), ids=KINDS.keys())
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_a_file_object_gives_what_its_path_gives(book, call, kind):
    make, _ = kind
    expected = call(book.path)
    stream = make(book)
    try:
        assert call(stream) == expected
    finally:
        close(stream)


def test_the_results_compared_are_the_workbooks_own(book):
    stream = io.BytesIO(book.data)
    assert plumtab.read_sheet_to_csv(stream, "Two", semicolons()) == '"a;b";3\n'
    assert plumtab.read_sheet_to_csv(stream, "Three").splitlines()[299] == "300,row 300; text"
    assert sheets(plumtab.get_visible_sheets(stream)) == [
        ("Two", 2, True, "worksheets/sheet2.xml"),
        ("Three", 3, True, "worksheets/sheet3.xml"),
    ]


# --- errors ------------------------------------------------------------------------------------

OLE2 = bytes.fromhex("D0CF11E0A1B11AE1") + bytes(4096)


def limited():
    options = plumtab.CsvOptions()
    options.max_entries = 3
    return options


# (bytes of the workbook, the call); each must fail alike from the path and from a file object.
FAILURES = {
    "not an archive": (lambda data: b"this is not a zip archive", plumtab.read_sheet_to_csv),
    "empty": (lambda data: b"", plumtab.get_sheet_list),
    "compound document": (lambda data: OLE2, plumtab.get_sheet_list),
    "cut short": (lambda data: data[: len(data) // 2], plumtab.read_sheet_to_csv),
    "missing sheet": (lambda data: data, lambda w: plumtab.read_specific_sheet(w, "Nope")),
    "index out of range": (lambda data: data, lambda w: plumtab.read_sheet_to_csv(w, 9)),
    "archive limit": (lambda data: data, lambda w: plumtab.get_sheet_list(w, limited())),
}

ERROR_KINDS = {
    name: KINDS[name]
    for name in ("open(p, 'rb')", "io.BytesIO", "read() alone, named", "TemporaryFile")
}


@pytest.mark.parametrize("kind", ERROR_KINDS.values(), ids=ERROR_KINDS.keys())
@pytest.mark.parametrize("failure", FAILURES.values(), ids=FAILURES.keys())
def test_a_file_object_fails_as_its_path_fails_naming_the_object(tmp_path, book, failure, kind):
    bytes_of, call = failure
    make, name = kind
    data = bytes_of(book.data)
    path = tmp_path / "bad.xlsx"
    path.write_bytes(data)
    with pytest.raises(plumtab.XlsxError) as from_path:
        call(str(path))
    stream = make(Book(str(path), data, ""))
    try:
        with pytest.raises(plumtab.XlsxError) as from_stream:
            call(stream)
    finally:
        close(stream)
    assert type(from_stream.value) is type(from_path.value)
    expected = str(from_path.value).replace(str(path), name.format(path=path))
    assert str(from_stream.value) == expected


def test_the_failures_compared_are_the_expected_ones(book):
    with pytest.raises(plumtab.XlsxError) as error:
        plumtab.get_sheet_list(io.BytesIO(OLE2))
    assert str(error.value) == (
        "XLSX parsing error: Failed to open ZIP file: <stream> (the file is an OLE2 compound "
        "document: a password-protected workbook or a legacy .xls file)"
    )
    with pytest.raises(plumtab.SheetNotFoundError, match=r"^Error reading XLSX file: Sheet not"):
        plumtab.read_specific_sheet(Reader(book.data), "Nope")


# --- position ----------------------------------------------------------------------------------

PREFIX = b"not part of the workbook" * 100


def positioned(kind: str, data: bytes, at: int, tmp_path):
    """An object holding `data` whose position is `at`."""
    if kind == "file":
        path = tmp_path / "prefixed.bin"
        path.write_bytes(data)
        stream = open(path, "rb")
        stream.seek(at)
        return stream
    stream = io.BytesIO(data) if kind == "memory" else Reader(data)
    while at > 0:
        at -= len(stream.read(at))
    return stream


@pytest.mark.parametrize("kind", ["file", "memory", "stream"])
def test_reading_starts_at_the_objects_position(tmp_path, book, kind):
    expected = plumtab.read_multiple_sheets(book.path, ["One", "Three"])
    stream = positioned(kind, PREFIX + book.data, len(PREFIX), tmp_path)
    try:
        assert plumtab.read_multiple_sheets(stream, ["One", "Three"], jobs=2) == expected
    finally:
        close(stream)
    # A position inside the workbook leaves its start out, which no reader can do without.
    inside = positioned(kind, PREFIX + book.data, len(PREFIX) + 1, tmp_path)
    name = str(tmp_path / "prefixed.bin") if kind == "file" else "<stream>"
    with pytest.raises(plumtab.XlsxError) as error:
        plumtab.get_sheet_list(inside)
    assert str(error.value) == f"XLSX parsing error: Failed to open ZIP file: {name}"
    close(inside)


def test_a_seekable_object_stays_where_it_was_and_serves_every_call(tmp_path, book):
    for stream in (
        positioned("file", PREFIX + book.data, len(PREFIX), tmp_path),
        positioned("memory", PREFIX + book.data, len(PREFIX), tmp_path),
        SeekingReader(book.data),
    ):
        before = stream.tell()
        for call in CALLS.values():
            assert call(stream) == call(book.path)
            assert stream.tell() == before
        close(stream)


def test_an_object_that_cannot_seek_serves_one_call(book):
    stream = Reader(book.data)
    assert plumtab.get_sheet_list(stream)
    with pytest.raises(plumtab.XlsxError) as error:
        plumtab.get_sheet_list(stream)
    assert str(error.value) == "XLSX parsing error: Failed to open ZIP file: <stream>"


def test_sheets_converted_in_parallel_never_move_the_files_position(tmp_path, book):
    expected = plumtab.read_multiple_sheets(book.path, ["Three", "Two", "One"])
    with positioned("file", PREFIX + book.data, len(PREFIX), tmp_path) as stream:
        descriptor_at = os.lseek(stream.fileno(), 0, os.SEEK_CUR)
        for _ in range(5):
            got = plumtab.read_multiple_sheets(stream, ["Three", "Two", "One", "Three"], jobs=4)
            assert got == expected
        assert written_all(stream) == written_all(book.path)
        assert os.lseek(stream.fileno(), 0, os.SEEK_CUR) == descriptor_at
        assert stream.tell() == len(PREFIX)


def test_a_held_workbook_serves_several_calls_from_one_reading(book):
    read_calls = []

    class Counted(Reader):
        def read(self, size=-1):
            read_calls.append(size)
            return super().read(size)

    held = plumtab._plumtab._hold_workbook(Counted(book.data))
    reads = len(read_calls)
    assert reads > 1
    for call in CALLS.values():
        assert call(held) == call(book.path)
    assert len(read_calls) == reads
    # A path is held as the path.
    assert plumtab.read_sheet_to_csv(plumtab._plumtab._hold_workbook(book.path)) == (
        plumtab.read_sheet_to_csv(book.path)
    )


# --- what is refused ---------------------------------------------------------------------------

BYTES_REFUSED = (
    "xlsx_path holds the bytes of a workbook, not a path: pass io.BytesIO(data) to read a "
    "workbook from memory"
)


@pytest.mark.parametrize("kind", [bytes, bytearray])
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_workbook_bytes_in_place_of_a_path_are_refused(book, call, kind):
    with pytest.raises(TypeError) as error:
        call(kind(book.data))
    assert str(error.value) == BYTES_REFUSED


def test_bytes_that_name_a_file_stay_a_path_whatever_they_start_with(tmp_path, monkeypatch, book):
    monkeypatch.chdir(tmp_path)
    name = b"PK\x03\x04 book.xlsx"
    with open(name, "wb") as file:
        file.write(book.data)
    for path in (name, bytearray(name)):
        assert plumtab.read_sheet_to_csv(path) == plumtab.read_sheet_to_csv(book.path)
    # Other bytes that name no file are a missing path, as ever.
    with pytest.raises(plumtab.XlsxFileNotFoundError):
        plumtab.read_sheet_to_csv(b"missing.xlsx")


class TextReader(Reader):
    encoding = "utf-8"


TEXT_KINDS = {
    "open(p, 'r')": lambda b: open(b.path, encoding="latin-1"),
    "io.StringIO": lambda b: io.StringIO("PK"),
    "anything with an encoding": lambda b: TextReader(b.data),
}


@pytest.mark.parametrize("make", TEXT_KINDS.values(), ids=TEXT_KINDS.keys())
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_text_mode_file_objects_are_refused(book, call, make):
    stream = make(book)
    try:
        with pytest.raises(TypeError) as error:
            call(stream)
    finally:
        close(stream)
    assert str(error.value) == (
        "xlsx_path is a text-mode file object: open the workbook in binary mode ('rb')"
    )


class Returning:
    def __init__(self, pieces):
        self._pieces = list(pieces)

    def read(self, size=-1):
        piece = self._pieces.pop(0) if self._pieces else b""
        if isinstance(piece, BaseException):
            raise piece
        return piece


def test_what_read_returns_is_taken_as_bytes_or_refused(book):
    half = len(book.data) // 2
    head, tail = book.data[:half], book.data[half:]
    expected = plumtab.read_sheet_to_csv(book.path)
    assert plumtab.read_sheet_to_csv(Returning([bytearray(head), memoryview(tail)])) == expected
    with pytest.raises(TypeError) as error:
        plumtab.read_sheet_to_csv(Returning([head, "text"]))
    assert str(error.value) == "read() of the workbook's file object must return bytes, not str"
    failure = OSError("connection reset")
    with pytest.raises(OSError) as raised:
        plumtab.read_sheet_to_csv(Returning([head, failure]))
    assert raised.value is failure


def test_an_empty_piece_ends_the_stream(book):
    half = len(book.data) // 2
    with pytest.raises(plumtab.XlsxError) as error:
        plumtab.read_sheet_to_csv(Returning([book.data[:half], b"", book.data[half:]]))
    assert str(error.value) == "XLSX parsing error: Failed to open ZIP file: <stream>"


# --- memory ------------------------------------------------------------------------------------

# Converts the workbook's sheet from a file object and prints the CSV's length and how much the
# peak resident size grew (VmHWM starts afresh with the new program).
MEASURE = r"""
import re, sys
import plumtab

def peak():
    with open("/proc/self/status") as status:
        return int(re.search(r"VmHWM:\s*(\d+) kB", status.read()).group(1)) * 1024

class Stream:
    def __init__(self, path):
        self._file = open(path, "rb", buffering=0)
    def read(self, size=-1):
        return self._file.read(size)

path, kind = sys.argv[1:3]
workbook = Stream(path) if kind == "stream" else open(path, "rb")
before = peak()
text = plumtab.read_sheet_to_csv(workbook, "Three")
print(len(text), peak() - before)
"""

PADDING = 192 << 20


@pytest.fixture(scope="module")
def padded_book(tmp_path_factory):
    """The workbook behind 192 MiB of stored padding, so its parts lie past the first 64 MiB."""
    path = tmp_path_factory.mktemp("padded") / "padded.xlsx"
    with zipfile.ZipFile(path, "w") as archive:
        with archive.open(zipfile.ZipInfo("xl/media/padding.bin"), "w", force_zip64=True) as pad:
            block = bytes(1 << 20)
            for _ in range(PADDING >> 20):
                pad.write(block)
        with zipfile.ZipFile(io.BytesIO(workbook_bytes())) as source:
            for item in source.infolist():
                archive.writestr(item, source.read(item), zipfile.ZIP_DEFLATED)
    return str(path)


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs Linux /proc")
@pytest.mark.parametrize(
    ("kind", "bound"),
    # A stream is held in memory only up to 64 MiB; a file is read where it lies.
    [("stream", (64 + 32) << 20), ("file", 16 << 20)],
)
def test_a_large_workbook_is_never_held_whole_in_memory(tmp_path, book, padded_book, kind, bound):
    assert os.path.getsize(padded_book) > PADDING
    env = dict(os.environ, TMPDIR=str(tmp_path))
    result = subprocess.run(
        [sys.executable, "-c", MEASURE, padded_book, kind],
        capture_output=True,
        text=True,
        timeout=300,
        env=env,
    )
    assert result.returncode == 0, result.stderr
    length, growth = map(int, result.stdout.split())
    assert length == len(plumtab.read_sheet_to_csv(book.path, "Three"))
    assert growth < bound, growth
    # The temporary file had no name, so nothing is left of it.
    assert os.listdir(tmp_path) == []


def test_a_stream_beyond_the_memory_share_is_read_back_whole(padded_book, book):
    class ReadOnly:
        """A file's read() alone: a stream with neither descriptor nor seek."""

        def __init__(self, file):
            self.read = file.read

    expected = {
        "Three": plumtab.read_sheet_to_csv(book.path, "Three"),
        "Two": plumtab.read_sheet_to_csv(book.path, "Two"),
    }
    with open(padded_book, "rb", buffering=0) as file:
        got = plumtab.read_multiple_sheets(ReadOnly(file), ["Three", "Two"], jobs=2)
    assert got == expected
    assert re.fullmatch(r"(\d+,row \d+; text\n)+", got["Three"])
