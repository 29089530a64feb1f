"""Ctrl-C: a real SIGINT stops a conversion long before it would have ended, in Python and in
the command line, and leaves neither the target nor a temporary file behind."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
import zipfile

import pytest

from conftest import CONTENT_TYPES, PACKAGE_RELS, relationships_xml, workbook_xml, worksheet_xml

ROWS = 4_000_000

# Prints "ready", runs one call, then "stopped <monotonic time>" (exit 3) on KeyboardInterrupt or
# "done <seconds>" (exit 0).
CHILD = r"""
import os, sys, time
import plumtab
path, out, call = sys.argv[1:4]
class Stream:
    def __init__(self, path):
        self._file = open(path, "rb")
    def read(self, size=-1):
        return self._file.read(size)
calls = {
    "write": lambda: plumtab.write_sheet_to_csv(path, out, "A"),
    "read": lambda: plumtab.read_sheet_to_csv(path, "A"),
    "several": lambda: plumtab.read_multiple_sheets(path, ["A", "B"], jobs=2),
    "from a file object": lambda: plumtab.read_multiple_sheets(open(path, "rb"), ["A", "B"]),
    "from a stream": lambda: plumtab.write_sheet_to_csv(Stream(path), out, "A"),
}
print("ready", flush=True)
start = time.monotonic()
try:
    calls[call]()
except KeyboardInterrupt:
    print(f"stopped {time.monotonic()}", flush=True)
    sys.exit(3)
print(f"done {time.monotonic() - start}", flush=True)
"""


@pytest.fixture(scope="module")
def big_book(tmp_path_factory):
    """Two sheets, A and B, on one worksheet part of ROWS rows of ten numbers."""
    # One row repeated, streamed into the archive: written in a moment, converted in seconds.
    row = ("<row>" + "".join(f"<c><v>{i}.25</v></c>" for i in range(10)) + "</row>").encode()
    head, tail = worksheet_xml("").encode().split(b"</sheetData>")
    path = tmp_path_factory.mktemp("big") / "big.xlsx"
    sheets = '<sheet name="A" sheetId="1" r:id="rId1"/><sheet name="B" sheetId="2" r:id="rId2"/>'
    parts = {
        "[Content_Types].xml": CONTENT_TYPES,
        "_rels/.rels": PACKAGE_RELS,
        "xl/workbook.xml": workbook_xml(sheets),
        "xl/_rels/workbook.xml.rels": relationships_xml(
            ("rId1", "worksheet", "worksheets/sheet1.xml"),
            ("rId2", "worksheet", "worksheets/sheet1.xml"),
        ),
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        for name, text in parts.items():
            archive.writestr(name, text)
        with archive.open("xl/worksheets/sheet1.xml", "w") as part:
            part.write(head)
            block = row * 10_000
            for _ in range(ROWS // 10_000):
                part.write(block)
            part.write(b"</sheetData>" + tail)
    return str(path)


def prepare_child() -> None:
    # A shell starts background jobs with SIGINT ignored, and Python then leaves it ignored.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    # On two CPUs at most, whatever the machine, the conversion still takes seconds: long enough
    # for a stop to be told from its end.
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])


def start(argv: list[str]) -> subprocess.Popen[str]:
    return subprocess.Popen(
        argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, preexec_fn=prepare_child
    )


@pytest.fixture(scope="module")
def full_seconds(big_book, tmp_path_factory):
    """How long converting sheet A takes when nothing stops it."""
    out = tmp_path_factory.mktemp("full") / "out.csv"
    child = start([sys.executable, "-c", CHILD, big_book, str(out), "write"])
    stdout, stderr = child.communicate(timeout=300)
    assert child.returncode == 0, stderr
    seconds = float(stdout.split()[-1])
    # The test means something only when the conversion takes a while.
    assert seconds > 1.0
    return seconds


@pytest.mark.parametrize(
    "call", ["write", "read", "several", "from a file object", "from a stream"]
)
def test_sigint_stops_a_python_call_long_before_its_end(big_book, tmp_path, full_seconds, call):
    out = tmp_path / "out.csv"
    child = start([sys.executable, "-c", CHILD, big_book, str(out), call])
    assert child.stdout.readline() == "ready\n"
    time.sleep(min(0.5, full_seconds / 4))
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    stdout, stderr = child.communicate(timeout=60)
    assert child.returncode == 3, stderr
    stopped = float(stdout.split()[-1])
    assert stopped - sent < full_seconds / 3, (stopped - sent, full_seconds)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("several", [False, True], ids=["one workbook", "two workbooks"])
def test_sigint_stops_the_command_line_with_status_130(big_book, tmp_path, full_seconds, several):
    out = tmp_path / "out"
    argv = [sys.executable, "-m", "plumtab", "convert", big_book]
    if several:
        out.mkdir()
        argv += [big_book, "-o", f"{out}/"]
    else:
        argv += ["--sheet", "A", "-o", str(out)]
    argv.append("--no-progress")
    child = start(argv)
    time.sleep(0.3 + min(0.5, full_seconds / 4))  # the interpreter starts, then converts
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    _, stderr = child.communicate(timeout=60)
    ended = time.monotonic()
    assert (child.returncode, stderr) == (130, "plumtab: interrupted\n")
    assert ended - sent < full_seconds / 2, (ended - sent, full_seconds)
    # Neither the targets nor a temporary file: an empty folder at most.
    leftovers = os.listdir(out) if several else os.listdir(tmp_path)
    assert leftovers == []
