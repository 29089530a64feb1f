"""One measured conversion, run in a child process of its own by bench/run.py:

    python bench/runners.py TOOL XLSX_PATH SCRATCH_DIR CAP_SECONDS SHEET_NAME [SHEET_NAME ...]

The tool's modules are imported first; only the conversion of the named sheets to CSV text is
timed (wall and CPU). The child writes its RSS before the conversion to SCRATCH_DIR/started.json
and a small JSON result to SCRATCH_DIR/result.json; the parent reads the child's peak RSS from
os.wait4 and removes SCRATCH_DIR afterwards. A conversion still running CAP_SECONDS after it
started (0: no cap) ends the child with SIGALRM, which the parent reports as stopped at the cap.

Where the CSV goes is fixed per tool (see TOOLS): most leave the CSV text of every sheet in
memory as Python str objects, as plumtab's API returns it; duckdb's COPY can only write files,
and plumtab → file writes them as a pipeline would, to SCRATCH_DIR, which the parent puts in
/dev/shm when there is one, so no disk is involved.

The two floors decompress the worksheet and shared-strings entries with zipfile, in 1 MiB
chunks; the second also looks at every byte once (bytes.count per chunk). The ISA-L floor
inflates the same entries with ISA-L, as plumtab does, through a small C helper that
bench/setup.sh builds (bench/isal_floor.c), loaded with ctypes.
"""

from __future__ import annotations

import csv
import ctypes
import io
import json
import os
import resource
import signal
import struct
import sys
import tempfile
import time
import zipfile
from pathlib import Path
from typing import Callable

Converter = Callable[[str, list[str]], dict[str, object]]
CHUNK = 1 << 20

# Display name, and where its CSV text ends up.
TOOLS = {
    "floor-inflate": ("floor: inflate", "discarded"),
    "floor-scan": ("floor: inflate + scan", "discarded"),
    "floor-isal": ("floor: ISA-L inflate", "discarded"),
    "plumtab": ("plumtab", "str in memory"),
    "plumtab-j1": ("plumtab jobs=1", "str in memory"),
    "plumtab-file": ("plumtab → file", "files in tmpfs"),
    "plumtab-preview": ("plumtab max_rows=100 (preview)", "str in memory"),
    "calamine": ("python-calamine + csv", "str in memory"),
    "openpyxl": ("openpyxl read-only + csv", "str in memory"),
    "xlsx2csv": ("xlsx2csv", "str in memory"),
    "pandas": ("pandas read_excel(calamine) + to_csv", "str in memory"),
    "polars": ("polars read_excel(calamine) + write_csv", "str in memory"),
    "duckdb": ("duckdb read_xlsx + COPY", "files in tmpfs"),
}


def is_peer(tool: str) -> bool:
    """The other libraries, as opposed to the floors and plumtab's own rows."""
    return not tool.startswith(("floor-", "plumtab"))


def csv_text(rows) -> str:
    buffer = io.StringIO()
    csv.writer(buffer, lineterminator="\n").writerows(rows)
    return buffer.getvalue()


def xml_entries(path: str) -> list[str]:
    """The parts a converter must inflate: the worksheets and the shared-strings table."""
    with zipfile.ZipFile(path) as archive:
        return [
            name
            for name in archive.namelist()
            if (name.startswith("xl/worksheets/") and name.endswith(".xml"))
            or name == "xl/sharedStrings.xml"
        ]


def floor(count_bytes: bool) -> Converter:
    def convert(path: str, sheets: list[str]) -> dict[str, object]:
        seen = {}
        with zipfile.ZipFile(path) as archive:
            for name in xml_entries(path):
                total = 0
                with archive.open(name) as entry:
                    while chunk := entry.read(CHUNK):
                        total += chunk.count(b"<") if count_bytes else len(chunk)
                seen[name] = total
        return seen

    return convert


def isal_floor() -> Converter:
    helper = ctypes.CDLL(str(Path(sys.prefix) / "isal_floor.so"))
    inflate = helper.isal_floor_inflate
    inflate.restype = ctypes.c_longlong
    inflate.argtypes = [ctypes.c_char_p, ctypes.c_uint64, ctypes.c_void_p, ctypes.c_uint32]
    out = ctypes.create_string_buffer(CHUNK)

    def convert(path: str, sheets: list[str]) -> dict[str, object]:
        seen = {}
        with zipfile.ZipFile(path) as archive, open(path, "rb") as raw:
            for name in xml_entries(path):
                info = archive.getinfo(name)
                # The entry's data follows its local header, whose name and extra field
                # lengths may differ from the central directory's.
                raw.seek(info.header_offset)
                header = raw.read(30)
                name_length, extra_length = struct.unpack("<HH", header[26:30])
                raw.seek(name_length + extra_length, os.SEEK_CUR)
                data = raw.read(info.compress_size)
                if info.compress_type != zipfile.ZIP_DEFLATED:
                    seen[name] = len(data)
                    continue
                total = inflate(data, len(data), out, CHUNK)
                if total != info.file_size:
                    raise RuntimeError(f"ISA-L inflated {name} to {total} bytes")
                seen[name] = total
        return seen

    return convert


def plumtab_options():
    import plumtab

    # The default archive limits (256 MiB per entry, 2 GiB in all) refuse the largest shapes:
    # the numeric sheet's XML alone is about 370 MB. A caller with big files raises them.
    options = plumtab.CsvOptions()
    options.max_entry_size = 1 << 34
    options.max_total_uncompressed = 1 << 36
    return options


def plumtab_converter(jobs: int | None = None, max_rows: int = 0) -> Converter:
    """Texts in memory, on `jobs` threads (default: one per CPU); the first `max_rows` rows of
    each sheet only, when given."""
    import plumtab

    options = plumtab_options()
    if max_rows:
        options.max_rows = max_rows
    extra = {} if jobs is None else {"jobs": jobs}

    def convert(path: str, sheets: list[str]) -> dict[str, object]:
        if len(sheets) == 1:
            text = plumtab.read_sheet_to_csv(path, sheets[0], options, **extra)
            return {sheets[0]: text}
        return dict(plumtab.read_multiple_sheets(path, sheets, options, **extra))

    return convert


def plumtab_file_converter(scratch: Path) -> Converter:
    """Each sheet straight to a file, the way a pipeline would use it."""
    import plumtab

    options = plumtab_options()

    def convert(path: str, sheets: list[str]) -> dict[str, object]:
        outputs = {name: scratch / f"sheet{index}.csv" for index, name in enumerate(sheets)}
        if len(sheets) == 1:
            plumtab.write_sheet_to_csv(path, outputs[sheets[0]], sheets[0], options)
        else:
            plumtab.write_multiple_sheets(path, outputs, options)
        return dict(outputs)

    return convert


def calamine_converter() -> Converter:
    from python_calamine import CalamineWorkbook

    def convert(path: str, sheets: list[str]) -> dict[str, object]:
        book = CalamineWorkbook.from_path(path)
        return {name: csv_text(book.get_sheet_by_name(name).to_python()) for name in sheets}

    return convert


def openpyxl_converter() -> Converter:
    import openpyxl

    def convert(path: str, sheets: list[str]) -> dict[str, object]:
        book = openpyxl.load_workbook(path, read_only=True, data_only=True)
        try:
            return {name: csv_text(book[name].iter_rows(values_only=True)) for name in sheets}
        finally:
            book.close()

    return convert


def xlsx2csv_converter() -> Converter:
    from xlsx2csv import Xlsx2csv

    def convert(path: str, sheets: list[str]) -> dict[str, object]:
        book = Xlsx2csv(path, outputencoding="utf-8")
        out = {}
        for name in sheets:
            buffer = io.StringIO()
            book.convert(buffer, sheetname=name)
            out[name] = buffer.getvalue()
        return out

    return convert


def pandas_converter() -> Converter:
    import pandas

    def convert(path: str, sheets: list[str]) -> dict[str, object]:
        frames = pandas.read_excel(path, sheet_name=sheets, engine="calamine")
        return {name: frame.to_csv(index=False) for name, frame in frames.items()}

    return convert


def polars_converter() -> Converter:
    import polars

    def convert(path: str, sheets: list[str]) -> dict[str, object]:
        frames = polars.read_excel(path, sheet_name=sheets, engine="calamine")
        return {name: frame.write_csv() for name, frame in frames.items()}

    return convert


def duckdb_extension_path() -> Path:
    """The excel extension shipped by the duckdb-extension-excel package, for this duckdb."""
    import duckdb
    import duckdb_extension_excel

    base = Path(duckdb_extension_excel.__file__).parent / "extensions"
    path = base / f"v{duckdb.__version__}" / "excel.duckdb_extension"
    if not path.exists():
        raise RuntimeError(f"no excel extension for duckdb {duckdb.__version__} under {base}")
    return path


def sql_string(text: str) -> str:
    return "'" + text.replace("'", "''") + "'"


def duckdb_converter(scratch: Path) -> Converter:
    import duckdb

    connection = duckdb.connect()
    # Offline, `INSTALL excel` cannot download; load the packaged, signed extension instead.
    connection.execute(f"LOAD {sql_string(str(duckdb_extension_path()))}")

    def convert(path: str, sheets: list[str]) -> dict[str, object]:
        out = {}
        for index, name in enumerate(sheets):
            target = scratch / f"{index}.csv"
            connection.execute(
                f"COPY (SELECT * FROM read_xlsx({sql_string(path)}, sheet={sql_string(name)}))"
                f" TO {sql_string(str(target))} (FORMAT csv, HEADER true)"
            )
            out[name] = target
        return out

    return convert


def scratch_parent() -> str:
    """Where the parent makes each child's scratch directory: tmpfs when there is one."""
    return "/dev/shm" if os.access("/dev/shm", os.W_OK) else tempfile.gettempdir()


CONVERTERS: dict[str, Callable[[Path], Converter]] = {
    "floor-inflate": lambda scratch: floor(count_bytes=False),
    "floor-scan": lambda scratch: floor(count_bytes=True),
    "floor-isal": lambda scratch: isal_floor(),
    "plumtab": lambda scratch: plumtab_converter(),
    "plumtab-j1": lambda scratch: plumtab_converter(jobs=1),
    "plumtab-file": plumtab_file_converter,
    # A preview reads only the start of each worksheet: on the numeric sheet its CPU time is
    # to stay under 5% of the full conversion's.
    "plumtab-preview": lambda scratch: plumtab_converter(max_rows=100),
    "calamine": lambda scratch: calamine_converter(),
    "openpyxl": lambda scratch: openpyxl_converter(),
    "xlsx2csv": lambda scratch: xlsx2csv_converter(),
    "pandas": lambda scratch: pandas_converter(),
    "polars": lambda scratch: polars_converter(),
    "duckdb": duckdb_converter,
}


# UTF-8 continuation bytes: deleting them from the bytes leaves one byte per character.
CONTINUATION = bytes(range(0x80, 0xC0))


def measure_output(outputs: dict[str, object]) -> dict[str, int]:
    """Lines and characters of CSV produced (files are read back a piece at a time, so that
    counting adds nothing to the peak memory of the conversion)."""
    lines = chars = 0
    for value in outputs.values():
        if isinstance(value, Path):
            with open(value, "rb") as handle:
                while piece := handle.read(CHUNK):
                    lines += piece.count(b"\n")
                    chars += len(piece.translate(None, CONTINUATION))
            value.unlink()
            continue
        if isinstance(value, str):
            data = value
        else:  # a floor: nothing produced
            return {"lines": 0, "chars": 0}
        lines += data.count("\n")
        chars += len(data)
    return {"lines": lines, "chars": chars}


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def run(tool: str, path: str, scratch: Path, cap: float, sheets: list[str]) -> dict:
    convert = CONVERTERS[tool](scratch)
    baseline_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    (scratch / "started.json").write_text(json.dumps({"baseline_kib": baseline_kib}))
    # SIGALRM's default action ends the process from the kernel, whatever the tool's native
    # code is doing with the interpreter at that moment.
    signal.signal(signal.SIGALRM, signal.SIG_DFL)
    cpu_before, started = cpu_seconds(), time.perf_counter()
    signal.setitimer(signal.ITIMER_REAL, cap)
    outputs = convert(path, sheets)
    signal.setitimer(signal.ITIMER_REAL, 0)
    seconds = time.perf_counter() - started
    cpu = cpu_seconds() - cpu_before
    return {
        "seconds": seconds,
        "cpu_seconds": cpu,
        "baseline_kib": baseline_kib,
        **measure_output(outputs),
    }


def main(argv: list[str]) -> int:
    tool, path, scratch, cap, *sheets = argv
    try:
        result = run(tool, path, Path(scratch), float(cap), sheets)
        status = 0
    except Exception as error:  # reported to the parent as this tool's failure
        result = {"error": f"{type(error).__name__}: {error}".strip()}
        status = 1
    (Path(scratch) / "result.json").write_text(json.dumps(result), encoding="utf-8")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
