"""Benchmarks plumtab's XLSX-to-CSV conversion against the libraries users would otherwise
pick, on the same generated workbooks, and writes the tables to a Markdown file.

    bench/.venv/bin/python bench/run.py [--quick] [--runs N] [--shapes NAME ...] [--tools NAME ...]

`make bench` (and `make bench-quick`) set up bench/.venv and call this. For each shape: the
workbook is generated (or taken from bench/.cache/), plumtab's CSV is checked against the
generator's values, then every tool converts it in a child process of its own, several times;
the table shows the median wall time, the peak RSS and the ratios to plumtab and to the floor.
Exits non-zero when plumtab's CSV fails its check or plumtab cannot convert.
"""

from __future__ import annotations

import argparse
import datetime
import json
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from dataclasses import dataclass, field
from importlib import metadata
from pathlib import Path

import generate
import runners
import shapes as S

BENCH = Path(__file__).resolve().parent
FLOOR = "floor-scan"  # the floor the "x floor" column divides by
FASTEST_PEERS_REPEATED = 2  # peers that take every run: those whose first run was fastest
PACKAGES = (
    "plumtab",
    "python-calamine",
    "openpyxl",
    "xlsx2csv",
    "pandas",
    "polars",
    "fastexcel",
    "pyarrow",
    "numpy",
    "duckdb",
    "duckdb-extension-excel",
    "XlsxWriter",
)


@dataclass
class Measurement:
    seconds: float | None = None
    cpu_seconds: float | None = None
    peak_kib: int | None = None
    baseline_kib: int | None = None
    lines: int | None = None
    error: str | None = None


@dataclass
class ToolResult:
    tool: str
    runs: list[Measurement] = field(default_factory=list)

    def ok(self) -> list[Measurement]:
        return [m for m in self.runs if m.error is None]

    def median(self) -> float | None:
        ok = self.ok()
        return statistics.median(m.seconds for m in ok) if ok else None

    def error(self) -> str | None:
        return next((m.error for m in self.runs if m.error), None)


@dataclass
class ShapeResult:
    shape: S.Shape
    path: Path
    check: str
    check_passed: bool
    tools: dict[str, ToolResult] = field(default_factory=dict)


# ---- Running one child. ----


def spawn(tool: str, path: Path, sheets: list[str], timeout: float) -> Measurement:
    """Runs one conversion in a fresh child process, started by bench/launch.py, which reads
    the child's peak RSS from os.wait4. A run past `timeout` is killed with its launcher."""
    scratch = Path(tempfile.mkdtemp(prefix="plumtab-bench-", dir=runners.scratch_parent()))
    try:
        command = [
            sys.executable,
            "-I",
            "-S",
            str(BENCH / "launch.py"),
            str(scratch / "rusage"),
            sys.executable,
            str(BENCH / "runners.py"),
            tool,
            str(path),
            str(scratch),
            *sheets,
        ]
        with open(scratch / "stderr", "w+", encoding="utf-8", errors="replace") as stderr:
            launcher = subprocess.Popen(
                command,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=stderr,
                cwd=BENCH,
                start_new_session=True,
            )
            try:
                launcher.wait(timeout)
                timed_out = False
            except subprocess.TimeoutExpired:
                os.killpg(launcher.pid, signal.SIGKILL)  # the launcher's own process group
                launcher.wait()
                timed_out = True
            stderr.seek(0)
            tail = stderr.read()[-2000:].strip().splitlines()
        measurement = read_result(scratch / "result.json")
        peak_kib, code = read_rusage(scratch / "rusage")
        measurement.peak_kib = peak_kib
        if timed_out:
            measurement.error = f"timeout: killed after {timeout:g} s"
        elif measurement.error is None and measurement.seconds is None:
            why = (
                f"killed by signal {-code}"
                if code is not None and code < 0
                else f"exited with status {code}"
            )
            measurement.error = f"{why} without a result" + (f": {tail[-1]}" if tail else "")
        return measurement
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def read_rusage(path: Path) -> tuple:
    """(peak RSS in KiB, exit code) as the launcher wrote them; (None, None) when it did not."""
    try:
        peak, code = path.read_text().split()
        return int(peak), int(code)
    except (OSError, ValueError):
        return None, None


def read_result(path: Path) -> Measurement:
    if not path.exists():
        return Measurement()
    data = json.loads(path.read_text(encoding="utf-8"))
    return Measurement(
        seconds=data.get("seconds"),
        cpu_seconds=data.get("cpu_seconds"),
        baseline_kib=data.get("baseline_kib"),
        lines=data.get("lines"),
        error=data.get("error"),
    )


# ---- One shape: generate, check, measure. ----


def ensure_workbook(shape: S.Shape, quick: bool) -> Path:
    path = generate.cache_path(shape, quick)
    if not path.exists():
        print(f"  writing {path.name} (kept in bench/.cache/ for later runs)", flush=True)
        command = [sys.executable, str(BENCH / "generate.py"), "--only", shape.name]
        subprocess.run(command + (["--quick"] if quick else []), check=True, cwd=BENCH)
    return path


def check_plumtab(shape: S.Shape, path: Path, quick: bool, timeout: float) -> tuple:
    command = [sys.executable, str(BENCH / "check.py"), shape.name, str(path)]
    try:
        done = subprocess.run(
            command + (["--quick"] if quick else []),
            cwd=BENCH,
            capture_output=True,
            text=True,
            timeout=timeout,
        )
    except subprocess.TimeoutExpired:
        return f"FAILED: timeout after {timeout:g} s", False
    text = (done.stdout + done.stderr).strip() or f"exit status {done.returncode}"
    return (text, True) if done.returncode == 0 else (f"FAILED: {text}", False)


def warm_page_cache(path: Path) -> None:
    with open(path, "rb") as handle:
        while handle.read(1 << 24):
            pass


def bench_shape(shape: S.Shape, args: argparse.Namespace) -> ShapeResult:
    print(
        f"\n[{shape.name}] {shape.rows:,} rows x {shape.cols} columns x {shape.sheets} sheet(s)",
        flush=True,
    )
    path = ensure_workbook(shape, args.quick)
    check, passed = check_plumtab(shape, path, args.quick, args.timeout)
    print(f"  plumtab check: {check}", flush=True)
    result = ShapeResult(shape, path, check, passed)
    warm_page_cache(path)
    sheets = shape.sheet_names()
    always: set[str] = set()
    for run in range(args.runs):
        for tool in args.tools:
            if tool in runners.SEVERAL_SHEETS_ONLY and shape.sheets == 1:
                continue
            tool_result = result.tools.setdefault(tool, ToolResult(tool))
            if run > 0 and not repeat(tool_result, tool in always, args.repeat_under):
                continue
            measurement = spawn(tool, path, sheets, args.timeout)
            tool_result.runs.append(measurement)
            print(f"  run {run + 1} {tool:14s} {describe(measurement)}", flush=True)
        if run == 0:
            always = always_repeated(result)
    return result


def always_repeated(result: ShapeResult) -> set[str]:
    """The tools that take every run whatever their first took: the floors, plumtab's rows and
    the two fastest peers, whose medians the comparison rests on."""
    ours = {tool for tool in result.tools if tool.startswith(("floor-", "plumtab"))}
    peers = [
        (tool_result.runs[0].seconds, tool)
        for tool, tool_result in result.tools.items()
        if tool not in ours
        and tool_result.runs[0].seconds is not None
        and tool_result.runs[0].error is None
    ]
    fastest = {tool for seconds, tool in sorted(peers)[:FASTEST_PEERS_REPEATED]}
    return ours | fastest


def repeat(result: ToolResult, always: bool, repeat_under: float) -> bool:
    """Whether to run a tool again: not after a failure, nor when one run already took long
    unless the tool is one that always takes every run."""
    first = result.runs[0]
    if first.error is not None or first.seconds is None:
        return False
    return always or first.seconds < repeat_under


def describe(m: Measurement) -> str:
    if m.error:
        return f"FAILED ({m.error[:160]})"
    return f"{m.seconds:8.3f} s  {(m.peak_kib or 0) / 1024:8.1f} MiB"


# ---- The report. ----


def read_first(path: str, key: str) -> str:
    try:
        for line in Path(path).read_text().splitlines():
            if line.startswith(key):
                return line.split(":" if ":" in line else "=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return "unknown"


def machine_lines() -> list[str]:
    mem_kib = int(read_first("/proc/meminfo", "MemTotal").split()[0] or 0)
    versions = []
    for package in PACKAGES:
        try:
            versions.append(f"{package} {metadata.version(package)}")
        except metadata.PackageNotFoundError:
            versions.append(f"{package} (not installed)")
    stamp = Path(sys.prefix) / ".plumtab-source"  # written by bench/setup.sh
    built = stamp.read_text().strip() if stamp.exists() else "installed by hand"
    load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    return [
        f"- CPU: {read_first('/proc/cpuinfo', 'model name')}; {os.cpu_count()} logical cores",
        f"- RAM: {mem_kib / 2**20:.1f} GiB",
        f"- OS: {read_first('/etc/os-release', 'PRETTY_NAME')}, Linux {platform.release()}",
        f"- Python {platform.python_version()}; plumtab built from {built}",
        f"- Libraries: {', '.join(versions)}",
        f"- Load average when the run started: {load}",
    ]


def xml_bytes(path: Path) -> int:
    with zipfile.ZipFile(path) as archive:
        entries = set(runners.xml_entries(str(path)))
        return sum(info.file_size for info in archive.infolist() if info.filename in entries)


def ratio(value: float | None, base: float | None) -> str:
    if value is None or not base:
        return "–"
    return f"{value / base:.2f}" if value / base < 10 else f"{value / base:.1f}"


def shape_table(result: ShapeResult) -> list[str]:
    shape = result.shape
    base = result.tools.get("plumtab")
    floor = result.tools.get(FLOOR)
    plumtab_median = base.median() if base else None
    floor_median = floor.median() if floor else None
    lines = [
        f"## {shape.name}: {shape.rows:,} rows x {shape.cols} columns"
        + (f" x {shape.sheets} sheets" if shape.sheets > 1 else ""),
        "",
        f"{shape.summary}; written by {shape.writer}. File: {result.path.name}, "
        f"{result.path.stat().st_size / 2**20:.1f} MiB zipped, "
        f"{xml_bytes(result.path) / 2**20:.1f} MiB of worksheet and shared-strings XML.",
        "",
        f"plumtab round-trip check: {result.check.splitlines()[0]}",
    ]
    lines += [f"    {line}" for line in result.check.splitlines()[1:]]
    lines += [
        "",
        "| tool | median s | runs | CPU s | peak RSS MiB | RSS before MiB | conversion MiB "
        "| x plumtab | x floor | CSV lines |",
        "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|",
    ]
    failures = []
    for tool, tool_result in result.tools.items():
        name, _ = runners.TOOLS[tool]
        ok = tool_result.ok()
        if not ok:
            failures.append(f"- {name}: {tool_result.error()}")
            lines.append(f"| {name} | failed | {len(tool_result.runs)} | | | | | | | |")
            continue
        median = tool_result.median()
        cpu = statistics.median(m.cpu_seconds for m in ok)
        peak = max(m.peak_kib for m in ok) / 1024
        before = max(m.baseline_kib for m in ok) / 1024
        count = "" if tool.startswith("floor") else f"{ok[0].lines:,}"
        added = max(m.peak_kib - m.baseline_kib for m in ok) / 1024
        lines.append(
            f"| {name} | {median:.3f} | {len(ok)} | {cpu:.2f} | {peak:.0f} | {before:.0f} "
            f"| {added:.0f} | {ratio(median, plumtab_median)} | {ratio(median, floor_median)} "
            f"| {count} |"
        )
    if failures:
        lines += ["", "Failed:", *failures]
    return lines + [""]


def report(
    results: list[ShapeResult],
    args: argparse.Namespace,
    elapsed: float,
    started: datetime.datetime,
    machine: list[str],
) -> str:
    mode = "quick (smoke-test sizes)" if args.quick else "full"
    lines = [
        "# plumtab benchmark results",
        "",
        f"Mode: {mode}; {args.runs} run(s) per tool, median shown (a tool whose first run "
        f"failed is run once, and so is a peer whose first run took {args.repeat_under:.0f} s "
        f"or more unless it is one of the two fastest peers); per-run timeout "
        f"{args.timeout:.0f} s. Started {started:%Y-%m-%d %H:%M} UTC, took {elapsed / 60:.1f} min.",
        "Generated by `make bench` (bench/run.py); bench/README.md explains the shapes, the "
        "runners and the columns.",
        "",
        "## Machine",
        "",
        *machine,
        "",
        "Columns: *median s* is the wall time of the conversion alone (after imports, in a "
        "fresh process, file in the page cache); *CPU s* is user + system time of that "
        "conversion (above the wall time means several threads); *peak RSS* is the child's "
        "ru_maxrss, *RSS before* the same just before the conversion started (interpreter and "
        "imports, which varies with how much of the libraries' files is in the page cache), "
        "*conversion MiB* the difference; *x plumtab* and *x floor* divide the median by "
        "plumtab's and by the inflate + scan floor's; *CSV lines* counts line feeds in the "
        "output.",
        "",
        "Where the CSV text goes: "
        + "; ".join(
            f"{name}: {output}"
            for tool, (name, output) in runners.TOOLS.items()
            if tool in args.tools and not tool.startswith("floor")
        )
        + ".",
        "",
    ]
    for result in results:
        lines += shape_table(result)
    return "\n".join(lines)


# ---- Entry point. ----


def parse_args(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small files, one run each")
    parser.add_argument("--runs", type=int, help="runs per tool (default 5, quick 1)")
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds per run")
    parser.add_argument(
        "--repeat-under",
        type=float,
        default=12.0,
        help="run a peer again only if its first run took less (seconds) or it is one of the "
        "two fastest; the slow peers run once, which keeps the full run under an hour",
    )
    parser.add_argument("--shapes", nargs="*", help="shape names (default: all)")
    parser.add_argument(
        "--tools",
        nargs="*",
        default=list(runners.TOOLS),
        choices=list(runners.TOOLS),
        help="tools (default: all)",
    )
    parser.add_argument("--output", type=Path, help="Markdown file to write")
    args = parser.parse_args(argv)
    args.runs = args.runs or (1 if args.quick else 5)
    if args.output is None:
        args.output = BENCH / (".cache/RESULTS-quick.md" if args.quick else "RESULTS.md")
    return args


def main(argv: list[str]) -> int:
    args = parse_args(argv)
    started, clock = datetime.datetime.now(datetime.timezone.utc), time.monotonic()
    machine = machine_lines()
    shapes = [s for s in S.build_shapes(args.quick) if not args.shapes or s.name in args.shapes]
    results = [bench_shape(shape, args) for shape in shapes]
    text = report(results, args, time.monotonic() - clock, started, machine)
    args.output.parent.mkdir(parents=True, exist_ok=True)
    args.output.write_text(text + "\n", encoding="utf-8")
    print("\n" + text + f"\nWritten to {args.output}")
    failed = [r.shape.name for r in results if not r.check_passed]
    if failed:
        print(
            f"\n*** plumtab's round-trip check FAILED for: {', '.join(failed)} ***", file=sys.stderr
        )
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
