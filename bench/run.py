"""Benchmarks plumtab's XLSX-to-CSV conversion against the libraries users would otherwise
pick, on the same generated workbooks, and writes the tables to a Markdown file.

    bench/.venv/bin/python bench/run.py [--quick] [--runs N] [--shapes NAME ...] [--tools NAME ...]

`make bench` (and `make bench-quick`) set up bench/.venv and call this. For each shape: the
workbook is generated (or taken from bench/.cache/), plumtab's CSV is checked against the
generator's values, then every tool converts it in a child process of its own, several times;
the table shows the median wall and CPU time, the peak RSS and the ratios to plumtab and to the
floor. On the numeric and text shapes the stage timer (bench/stages.cpp) splits plumtab's CPU
time into its stages. The report opens with a check of the performance goals and links a chart
of the run (bench/chart.png). Exits non-zero when plumtab's CSV fails its check or plumtab
cannot convert.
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
FLOOR = "floor-scan"  # the zlib floor, which the "x floor" column divides by
PLUMTAB = "plumtab"  # the default row, which the "x plumtab" column divides by
PLUMTAB_J1 = "plumtab-j1"
PLUMTAB_FILE = "plumtab-file"
FASTEST_PEERS_REPEATED = 2  # peers that take every run: those whose first run was fastest
STAGES = Path(sys.prefix) / "plumtab-stages"  # the stage timer, built by bench/setup.sh
STAGED_SHAPES = ("numeric", "text")
STAGE_REPEATS = 3  # at most; the median is shown
PROJECTED_CORES = (2, 4, 8)

# The performance goals, as the report's goal check tests them.
PEER_FACTOR = 3.0  # the fastest peer takes at least this many times plumtab's time
FLOOR_FACTORS = {  # plumtab at the default jobs against the zlib floor, at most
    "numeric": 1.0,
    "wide": 1.0,
    "inline": 1.0,
    "text": 1.5,
    "mixed": 1.5,
    "many_sheets": 1.5,
}
PARALLEL_SHAPES = ("numeric", "text")  # one big sheet, where both cores must be used
PARALLEL_FACTOR = 0.6  # wall at the default jobs against the CPU seconds at jobs=1, at most
J1_FLOOR_FACTORS = {"numeric": 1.6}  # plumtab at jobs=1 against the zlib floor, at most
MEMORY_MARGIN = 1.10  # str results: peak RSS at most the reference + 10%
FILE_PEAK_MIB = 64  # rows that write files: peak RSS at most this
# The reference for the memory of str results: the peak RSS in MiB of the full run committed on
# 2026-12-17 (plumtab at e88d4d9), before a sheet could be converted on several threads; there,
# jobs=1 and the default were the same one-thread conversion except on many_sheets.
MEMORY_REFERENCE_MIB = {
    "numeric": {PLUMTAB: 215, PLUMTAB_J1: 215},
    "text": {PLUMTAB: 191, PLUMTAB_J1: 191},
    "mixed": {PLUMTAB: 216, PLUMTAB_J1: 216},
    "wide": {PLUMTAB: 202, PLUMTAB_J1: 202},
    "many_sheets": {PLUMTAB: 234, PLUMTAB_J1: 224},
    "inline": {PLUMTAB: 155, PLUMTAB_J1: 155},
}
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
    stopped: bool = False  # a peer's run ended at the cap: its time is a lower bound


@dataclass
class ToolResult:
    tool: str
    runs: list[Measurement] = field(default_factory=list)

    def ok(self) -> list[Measurement]:
        return [m for m in self.runs if m.error is None and not m.stopped]

    def median(self) -> float | None:
        ok = self.ok()
        return statistics.median(m.seconds for m in ok) if ok else None

    def cpu(self) -> float | None:
        ok = self.ok()
        return statistics.median(m.cpu_seconds for m in ok) if ok else None

    def peak_mib(self) -> float | None:
        ok = self.ok()
        return max(m.peak_kib for m in ok) / 1024 if ok else None

    def stopped(self) -> Measurement | None:
        return next((m for m in self.runs if m.stopped), None)

    def error(self) -> str | None:
        return next((m.error for m in self.runs if m.error), None)


@dataclass
class Stages:
    """plumtab's CPU seconds on one thread, by stage (medians over the repeats)."""

    inflate: float = 0.0
    parse: float = 0.0  # scanning and parsing the parts, loading the tables
    render: float = 0.0  # rendering the cells and writing the CSV text
    repeats: int = 0
    error: str | None = None

    @property
    def total(self) -> float:
        return self.inflate + self.parse + self.render

    def projected(self, cores: int) -> float:
        """The wall time on `cores` cores when everything but inflating is spread over them
        and inflating runs beside it."""
        return max(self.inflate, (self.parse + self.render) / cores)


@dataclass
class ShapeResult:
    shape: S.Shape
    path: Path
    check: str
    check_passed: bool
    tools: dict[str, ToolResult] = field(default_factory=dict)
    stages: Stages | None = None


# ---- Running one child. ----


def spawn(tool: str, path: Path, sheets: list[str], timeout: float, cap: float) -> Measurement:
    """Runs one conversion in a fresh child process, started by bench/launch.py, which reads
    the child's peak RSS from os.wait4. A conversion past `cap` seconds (0: none) ends itself
    and is reported as stopped; a run past `timeout` is killed with its launcher, a failure."""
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
            str(cap),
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
        elif measurement.seconds is None and code == -signal.SIGALRM and cap:
            measurement.stopped = True
            measurement.baseline_kib = read_baseline(scratch / "started.json")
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


def read_baseline(path: Path) -> int | None:
    try:
        return json.loads(path.read_text(encoding="utf-8"))["baseline_kib"]
    except (OSError, ValueError, KeyError):
        return None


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
            tool_result = result.tools.setdefault(tool, ToolResult(tool))
            if run > 0 and not repeat(tool_result, tool in always, args.repeat_under):
                continue
            cap = args.peer_cap if runners.is_peer(tool) else 0.0
            measurement = spawn(tool, path, sheets, args.timeout, cap)
            tool_result.runs.append(measurement)
            print(f"  run {run + 1} {tool:14s} {describe(measurement, cap)}", flush=True)
        if run == 0:
            always = always_repeated(result)
    if shape.name in STAGED_SHAPES and args.stages:
        result.stages = time_stages(path, sheets[0], min(args.runs, STAGE_REPEATS), args.timeout)
        print(f"  stages        {describe_stages(result.stages)}", flush=True)
    return result


def time_stages(path: Path, sheet: str, repeats: int, timeout: float) -> Stages:
    """plumtab's stages on one thread, timed by bench/stages.cpp; each repeat times inflating,
    then inflating and parsing, then the whole conversion, and a stage is the difference."""
    if not STAGES.exists():
        return Stages(error=f"the stage timer was not built (bench/setup.sh; see {STAGES}.log)")
    try:
        done = subprocess.run(
            [str(STAGES), str(path), sheet, str(repeats)],
            capture_output=True,
            text=True,
            timeout=timeout * repeats,
        )
    except subprocess.TimeoutExpired:
        return Stages(error=f"timeout after {timeout * repeats:g} s")
    if done.returncode != 0:
        return Stages(error=(done.stderr.strip() or f"exit status {done.returncode}")[-300:])
    runs = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]

    def cpu(key: str) -> float:
        return statistics.median(run[key][0] for run in runs)

    inflate, parse, convert = cpu("inflate"), cpu("parse"), cpu("convert")
    return Stages(inflate, parse - inflate, convert - parse, len(runs))


def describe_stages(stages: Stages) -> str:
    if stages.error:
        return f"FAILED ({stages.error[:160]})"
    return (
        f"CPU s: inflate {stages.inflate:.3f}, scan+parse {stages.parse:.3f}, "
        f"render+write {stages.render:.3f}"
    )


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


def describe(m: Measurement, cap: float) -> str:
    if m.error:
        return f"FAILED ({m.error[:160]})"
    if m.stopped:
        return f"stopped at the {cap:g} s cap  {(m.peak_kib or 0) / 1024:8.1f} MiB so far"
    return f"{m.seconds:8.3f} s  {m.cpu_seconds:8.3f} CPU s  {(m.peak_kib or 0) / 1024:8.1f} MiB"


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
        f"- CPU: {read_first('/proc/cpuinfo', 'model name')}; {cpu_note()}",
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


def ratio(value: float | None, base: float | None, bound: str = "") -> str:
    """value / base to 2 decimals (1 from 10 on), after `bound` (">" for a lower bound)."""
    if value is None or not base:
        return "–"
    quotient = value / base
    return bound + (f"{quotient:.2f}" if quotient < 10 else f"{quotient:.1f}")


def shape_table(result: ShapeResult, cap: float) -> list[str]:
    shape = result.shape
    base = result.tools.get(PLUMTAB)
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
        "| tool | median s | CPU s | cores used | runs | peak RSS MiB | RSS before MiB "
        "| conversion MiB | x plumtab | x floor | CSV lines |",
        "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|",
    ]
    failures = []
    for tool, tool_result in result.tools.items():
        name, _ = runners.TOOLS[tool]
        ok = tool_result.ok()
        stopped = tool_result.stopped()
        if not ok and stopped:
            peak = (stopped.peak_kib or 0) / 1024
            before = (stopped.baseline_kib or 0) / 1024
            lines.append(
                f"| {name} | > {cap:g} | | | stopped | ≥ {peak:.0f} | {before:.0f} "
                f"| ≥ {peak - before:.0f} | {ratio(cap, plumtab_median, '> ')} "
                f"| {ratio(cap, floor_median, '> ')} | |"
            )
            continue
        if not ok:
            failures.append(f"- {name}: {tool_result.error()}")
            lines.append(f"| {name} | failed | | | {len(tool_result.runs)} | | | | | | |")
            continue
        median = tool_result.median()
        cpu = tool_result.cpu()
        peak = max(m.peak_kib for m in ok) / 1024
        before = max(m.baseline_kib for m in ok) / 1024
        count = "" if tool.startswith("floor") else f"{ok[0].lines:,}"
        added = max(m.peak_kib - m.baseline_kib for m in ok) / 1024
        late = sum(m.stopped for m in tool_result.runs)  # a later run past the cap
        runs = f"{len(ok)}" + (f" (+{late} stopped)" if late else "")
        lines.append(
            f"| {name} | {median:.3f} | {cpu:.2f} | {ratio(cpu, median)} | {runs} "
            f"| {peak:.0f} | {before:.0f} | {added:.0f} | {ratio(median, plumtab_median)} "
            f"| {ratio(median, floor_median)} | {count} |"
        )
    if failures:
        lines += ["", "Failed:", *failures]
    return lines + [""]


# ---- The goal check. ----


@dataclass
class Verdict:
    goal: str
    shape: str
    measured: str
    target: str
    met: str  # "yes", "no", "unknown" (a lower bound below the target) or "n/a"


def median_of(result: ShapeResult, tool: str) -> float | None:
    found = result.tools.get(tool)
    return found.median() if found else None


def fastest_peer(result: ShapeResult, cap: float) -> tuple | None:
    """(tool, seconds, lower bound?) of the peer with the lowest median; a peer stopped at the
    cap counts as taking the cap. None when every peer failed."""
    candidates = []
    for tool, tool_result in result.tools.items():
        if not runners.is_peer(tool):
            continue
        median = tool_result.median()
        if median is not None:
            candidates.append((median, False, tool))
        elif tool_result.stopped():
            candidates.append((cap, True, tool))
    if not candidates:
        return None
    seconds, lower, tool = min(candidates)
    return tool, seconds, lower


def usable_cpus() -> int:
    """The CPUs the run may use (its affinity, which the tools' default threads follow)."""
    return len(os.sched_getaffinity(0))


def cpu_note() -> str:
    machine = os.cpu_count() or 1
    usable = usable_cpus()
    if usable == machine:
        return f"{machine} logical cores"
    return f"{machine} logical cores, of which the run was given {usable} (taskset)"


def at_most(value: float | None, limit: float) -> str:
    return "n/a" if value is None else ("yes" if value <= limit else "no")


def goal_verdicts(results: list[ShapeResult], args: argparse.Namespace) -> list[Verdict]:
    verdicts = []
    by_name = {result.shape.name: result for result in results}
    threads = usable_cpus()
    for result in results:
        name = result.shape.name
        plumtab = median_of(result, PLUMTAB)
        peer = fastest_peer(result, args.peer_cap)
        if peer is None or plumtab is None:
            measured, met = "no peer or no plumtab figure", "n/a"
        else:
            tool, seconds, lower = peer
            runs = len(result.tools[tool].ok())
            bound = "> " if lower else ""
            quotient = seconds / plumtab
            measured = (
                f"{runners.TOOLS[tool][0]} {bound}{seconds:.2f} s"
                + ("" if lower else f" ({plural(runs, 'run')})")
                + f" / plumtab {plumtab:.3f} s = {ratio(seconds, plumtab, bound)}"
            )
            met = "yes" if quotient >= PEER_FACTOR else ("unknown" if lower else "no")
        verdicts.append(
            Verdict("fastest peer / plumtab", name, measured, f"≥ {PEER_FACTOR:g}", met)
        )
    for result in results:
        name = result.shape.name
        if name not in FLOOR_FACTORS:
            continue
        plumtab, floor = median_of(result, PLUMTAB), median_of(result, FLOOR)
        value = plumtab / floor if plumtab and floor else None
        verdicts.append(
            Verdict(
                "plumtab (default jobs) / zlib floor",
                name,
                f"{plumtab or 0:.3f} s / {floor or 0:.3f} s = {ratio(plumtab, floor)}",
                f"≤ {FLOOR_FACTORS[name]:g}",
                at_most(value, FLOOR_FACTORS[name]),
            )
        )
    for name in PARALLEL_SHAPES:
        if name not in by_name:
            continue
        result = by_name[name]
        wall = median_of(result, PLUMTAB)
        one = result.tools.get(PLUMTAB_J1)
        cpu = one.cpu() if one else None
        value = wall / cpu if wall and cpu else None
        verdicts.append(
            Verdict(
                f"wall at default jobs ({threads} CPUs) / CPU s at jobs=1",
                name,
                f"{wall or 0:.3f} s / {cpu or 0:.2f} CPU s = {ratio(wall, cpu)}",
                f"≤ {PARALLEL_FACTOR:g}",
                at_most(value, PARALLEL_FACTOR),
            )
        )
    for name, limit in J1_FLOOR_FACTORS.items():
        if name not in by_name:
            continue
        one, floor = median_of(by_name[name], PLUMTAB_J1), median_of(by_name[name], FLOOR)
        verdicts.append(
            Verdict(
                "plumtab jobs=1 / zlib floor",
                name,
                f"{one or 0:.3f} s / {floor or 0:.3f} s = {ratio(one, floor)}",
                f"≤ {limit:g}",
                at_most(one / floor if one and floor else None, limit),
            )
        )
    # The references are full-size figures: a quick run has nothing to compare them with.
    for result in [] if args.quick else results:
        references = MEMORY_REFERENCE_MIB.get(result.shape.name, {})
        for tool in (PLUMTAB, PLUMTAB_J1):
            found = result.tools.get(tool)
            peak = found.peak_mib() if found else None
            if peak is None or tool not in references:
                continue
            limit = references[tool] * MEMORY_MARGIN
            verdicts.append(
                Verdict(
                    f"peak RSS, {runners.TOOLS[tool][0]} (str)",
                    result.shape.name,
                    f"{peak:.0f} MiB",
                    f"≤ {limit:.0f} MiB ({references[tool]} + 10%)",
                    at_most(peak, limit),
                )
            )
    for result in results:
        found = result.tools.get(PLUMTAB_FILE)
        peak = found.peak_mib() if found else None
        if peak is not None:
            verdicts.append(
                Verdict(
                    "peak RSS, plumtab → file",
                    result.shape.name,
                    f"{peak:.0f} MiB",
                    f"≤ {FILE_PEAK_MIB} MiB",
                    at_most(peak, FILE_PEAK_MIB),
                )
            )
    return verdicts


def goal_section(results: list[ShapeResult], args: argparse.Namespace) -> list[str]:
    verdicts = goal_verdicts(results, args)
    met = sum(v.met == "yes" for v in verdicts)
    missed = [f"{v.goal} on {v.shape}" for v in verdicts if v.met == "no"]
    lines = [
        "## Goal check",
        "",
        f"Each line tests one performance goal on this run's medians ({args.runs} run(s) per "
        "tool; the goals ask for medians of 5 from one full run). The zlib floor is *floor: "
        "inflate + scan*; a peer stopped at the cap counts as taking the cap, which makes its "
        "ratio a lower bound (*unknown* when that bound is below the target). The memory "
        "references are the peak RSS of the committed full run of 2026-12-17 (plumtab at "
        "e88d4d9).",
    ]
    if args.quick:
        lines += [
            "",
            "Quick run: the files are small, so these verdicts only show the check; the memory "
            "of `str` results is compared in a full run only.",
        ]
    lines += [
        "",
        "| goal | shape | measured | target | met |",
        "|---|---|---|---|---|",
        *(f"| {v.goal} | {v.shape} | {v.measured} | {v.target} | {v.met} |" for v in verdicts),
        "",
        f"Met: {met} of {len(verdicts)}." + (f" Missed: {'; '.join(missed)}." if missed else ""),
        "",
    ]
    return lines


def plural(count: int, noun: str) -> str:
    return f"{count} {noun}" + ("" if count == 1 else "s")


def cpu_text(seconds: float | None) -> str:
    """Seconds to 2 decimals, 3 below one second (the quick run's figures)."""
    if seconds is None:
        return "–"
    return f"{seconds:.2f}" if seconds >= 1 else f"{seconds:.3f}"


def stages_section(results: list[ShapeResult]) -> list[str]:
    staged = [r for r in results if r.stages is not None]
    if not staged:
        return []
    cores = " | ".join(f"{n} cores" for n in PROJECTED_CORES)
    lines = [
        "## plumtab's stages",
        "",
        "CPU seconds of one sheet converted on one thread, timed by `bench/stages.cpp` (median of "
        f"{plural(max(r.stages.repeats for r in staged if r.stages), 'run')}): *inflate* "
        "inflates the "
        "worksheet and shared-strings parts; *scan + parse* "
        "reads them into rows and tables (a run that also parses, less the inflate run); "
        "*render + write* turns the rows into CSV text (the whole conversion, less the parse "
        "run). Inflating a part is one stream, while the rest can be spread over threads, so "
        "the wall time on N cores is projected as max(inflate, (scan + parse + render + write) "
        "/ N). The measured columns are from the table of the shape below.",
        "",
        f"| shape | inflate | scan + parse | render + write | total | {cores} "
        "| measured: CPU s at jobs=1 | measured: wall at default jobs |",
        "|---|--:|--:|--:|--:|" + "--:|" * len(PROJECTED_CORES) + "--:|--:|",
    ]
    for result in staged:
        stages = result.stages
        assert stages is not None
        if stages.error:
            lines.append(f"| {result.shape.name} | failed: {stages.error} |")
            continue
        one = result.tools.get(PLUMTAB_J1)
        cpu = one.cpu() if one else None
        wall = median_of(result, PLUMTAB)
        projected = " | ".join(cpu_text(stages.projected(n)) for n in PROJECTED_CORES)
        lines.append(
            f"| {result.shape.name} | {cpu_text(stages.inflate)} | {cpu_text(stages.parse)} "
            f"| {cpu_text(stages.render)} | {cpu_text(stages.total)} | {projected} "
            f"| {cpu_text(cpu)} | {cpu_text(wall)} |"
        )
    return lines + [""]


# ---- The chart. ----

# Floors in greys, plumtab's rows in warm colours, the peers in the rest.
CHART_COLOURS = {
    "floor-inflate": "#d0d0d0",
    "floor-scan": "#a0a0a0",
    "floor-isal": "#707070",
    "plumtab": "#d62728",
    "plumtab-j1": "#ff7f0e",
    "plumtab-file": "#f7b6d2",
    "calamine": "#1f77b4",
    "openpyxl": "#2ca02c",
    "xlsx2csv": "#9467bd",
    "pandas": "#8c564b",
    "polars": "#17becf",
    "duckdb": "#bcbd22",
}


def draw_chart(results: list[ShapeResult], path: Path, title: str, cap: float) -> None:
    """Median seconds and peak RSS for each tool and shape, on log scales: a hatched bar is a
    peer stopped at the cap (its height a lower bound), an x a tool that failed."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch
    from matplotlib.ticker import FuncFormatter, NullFormatter

    tools = [tool for tool in runners.TOOLS if any(tool in r.tools for r in results)]
    figure, (time_axis, memory_axis) = plt.subplots(2, 1, figsize=(15, 10))
    width = 0.84 / max(len(tools), 1)
    for index, tool in enumerate(tools):
        colour = CHART_COLOURS.get(tool, "#333333")
        for position, result in enumerate(results):
            found = result.tools.get(tool)
            if found is None:
                continue
            x = position - 0.42 + width * (index + 0.5)
            stopped = found.stopped()
            if found.ok():
                time_axis.bar(x, found.median(), width, color=colour)
                memory_axis.bar(x, found.peak_mib(), width, color=colour)
            elif stopped:
                style = {"color": colour, "hatch": "///", "edgecolor": "black", "linewidth": 0}
                time_axis.bar(x, cap, width, **style)
                memory_axis.bar(x, (stopped.peak_kib or 0) / 1024, width, **style)
            else:
                for axis in (time_axis, memory_axis):
                    axis.plot(x, 0.03, "x", color=colour, transform=axis.get_xaxis_transform())
    plain = FuncFormatter(lambda value, _: f"{value:g}")
    for axis, label in (
        (time_axis, "median seconds of the conversion"),
        (memory_axis, "peak RSS of the process, MiB"),
    ):
        axis.set_yscale("log")
        axis.set_ylabel(label + " (log scale)")
        axis.yaxis.set_major_formatter(plain)
        low, high = axis.get_ylim()
        # Within a decade or so the major ticks are too few to read values by: label the minor.
        axis.yaxis.set_minor_formatter(plain if high / low < 30 else NullFormatter())
        axis.grid(axis="y", which="both", alpha=0.3)
        axis.set_axisbelow(True)
        axis.set_xticks(range(len(results)))
        axis.set_xticklabels([result.shape.name for result in results])
    if any(r.tools[t].stopped() and not r.tools[t].ok() for r in results for t in r.tools):
        time_axis.axhline(cap, color="black", linestyle="--", linewidth=0.8)
    handles: list = [
        Patch(color=CHART_COLOURS.get(t, "#333333"), label=runners.TOOLS[t][0]) for t in tools
    ]
    handles += [
        Patch(
            facecolor="white",
            edgecolor="black",
            hatch="///",
            label=f"stopped at the {cap:g} s cap (dashed):\ntakes longer",
        ),
        Line2D([], [], marker="x", linestyle="", color="black", label="failed"),
    ]
    figure.legend(handles=handles, loc="center left", bbox_to_anchor=(0.775, 0.5), fontsize=9)
    time_axis.set_title(title)
    figure.tight_layout(rect=(0, 0, 0.77, 1))
    path.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(path, dpi=100)
    plt.close(figure)


# ---- The report. ----


def report(
    results: list[ShapeResult],
    args: argparse.Namespace,
    elapsed: float,
    started: datetime.datetime,
    machine: list[str],
    chart: str,
) -> str:
    mode = "quick (smoke-test sizes)" if args.quick else "full"
    lines = [
        "# plumtab benchmark results",
        "",
        f"Mode: {mode}; {args.runs} run(s) per tool, median shown (a tool whose first run "
        f"failed is run once, and so is a peer whose first run took {args.repeat_under:.0f} s "
        f"or more unless it is one of the two fastest peers); "
        + (
            f"a peer's conversion still running after {args.peer_cap:g} s is stopped and shown "
            "as taking more; "
            if args.peer_cap
            else ""
        )
        + f"per-run timeout {args.timeout:.0f} s. Started {started:%Y-%m-%d %H:%M} UTC, took "
        f"{elapsed / 60:.1f} min.",
        "Generated by `make bench` (bench/run.py); bench/README.md explains the shapes, the "
        "runners and the columns.",
        "",
        "## Machine",
        "",
        *machine,
        "",
        chart,
        "",
        *goal_section(results, args),
        *stages_section(results),
        "## Tables",
        "",
        "Columns: *median s* is the wall time of the conversion alone (after imports, in a "
        "fresh process, file in the page cache); *CPU s* is user + system time of that "
        "conversion, and *cores used* CPU s divided by the wall time (above 1: several "
        "threads); *peak RSS* is the child's ru_maxrss, *RSS before* the same just before the "
        "conversion started (interpreter and imports, which varies with how much of the "
        "libraries' files is in the page cache), *conversion MiB* the difference; *x plumtab* "
        "and *x floor* divide the median by plumtab's (default jobs) and by the inflate + scan "
        "floor's; *CSV lines* counts line feeds in the output. A peer stopped at the cap shows "
        "its time as a lower bound and its memory so far.",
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
        lines += shape_table(result, args.peer_cap)
    return "\n".join(lines)


def make_chart(results: list[ShapeResult], args: argparse.Namespace) -> str:
    """Draws the chart; returns the report's line for it (a link, or why there is none)."""
    mode = "quick run" if args.quick else "full run"
    title = f"plumtab and its peers, {mode}: time and memory per shape"
    try:
        draw_chart(results, args.chart, title, args.peer_cap)
    except Exception as error:  # the tables stand without it
        return f"(No chart: {type(error).__name__}: {error})"
    link = os.path.relpath(args.chart, args.output.resolve().parent)
    return f"![Median seconds and peak RSS per tool and shape]({link})"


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
    parser.add_argument(
        "--peer-cap",
        type=float,
        default=40.0,
        help="stop a peer's conversion after this many seconds and show it as taking more "
        "(0: never); the slowest peers would otherwise take half of a full run",
    )
    parser.add_argument("--shapes", nargs="*", help="shape names (default: all)")
    parser.add_argument(
        "--tools",
        nargs="*",
        default=list(runners.TOOLS),
        choices=list(runners.TOOLS),
        help="tools (default: all)",
    )
    parser.add_argument(
        "--no-stages", dest="stages", action="store_false", help="skip plumtab's stage timer"
    )
    parser.add_argument("--output", type=Path, help="Markdown file to write")
    parser.add_argument("--chart", type=Path, help="PNG file of the chart")
    args = parser.parse_args(argv)
    args.runs = args.runs or (1 if args.quick else 5)
    if args.output is None:
        args.output = BENCH / (".cache/RESULTS-quick.md" if args.quick else "RESULTS.md")
    if args.chart is None:
        args.chart = BENCH / (".cache/chart-quick.png" if args.quick else "chart.png")
    return args


def main(argv: list[str]) -> int:
    args = parse_args(argv)
    started, clock = datetime.datetime.now(datetime.timezone.utc), time.monotonic()
    machine = machine_lines()
    shapes = [s for s in S.build_shapes(args.quick) if not args.shapes or s.name in args.shapes]
    results = [bench_shape(shape, args) for shape in shapes]
    chart = make_chart(results, args)
    text = report(results, args, time.monotonic() - clock, started, machine, chart)
    args.output.parent.mkdir(parents=True, exist_ok=True)
    args.output.write_text(text + "\n", encoding="utf-8")
    print("\n" + text + f"\nWritten to {args.output} (chart: {args.chart})")
    failed = [r.shape.name for r in results if not r.check_passed]
    if failed:
        print(
            f"\n*** plumtab's round-trip check FAILED for: {', '.join(failed)} ***", file=sys.stderr
        )
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
