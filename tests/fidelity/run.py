"""Cross-checks plumtab against an independent reader on every real file, on workbooks written
by xlsxwriter and openpyxl, and on hostile files; writes REPORT.md and prints a summary.

    python tests/fidelity/run.py [--corpus DIR] [--report FILE] [--only corpus|generated|odd]

Every sheet of every file in the corpus folder files/ is converted by plumtab three times
(default options; hidden rows and columns left out; merged ranges propagated) and set beside
python-calamine's reading of it (openpyxl where calamine cannot read the sheet, and for error
cells, which calamine reports as empty). A difference is either explained by an entry of
explained.toml whose category test it passes, or it counts. Every file of odd/ must fail with a
RuntimeError, in time, without a crash and without leaving a temporary file.

Exit status 0 when every sheet matches or is explained, no explanation is stale, every
generated workbook matches and every odd file fails cleanly; 1 otherwise.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
from collections import Counter
from dataclasses import dataclass, field
from importlib import metadata
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import plumtab  # noqa: E402
import workbook_check  # noqa: E402
from compare import DEFAULT, HIDDEN_EXCLUDED, MERGED_PROPAGATED  # noqa: E402
from explanations import Context, Explanations, load  # noqa: E402
from generated import write_all  # noqa: E402
from odd_files import OddResult, check_odd_folder, signature  # noqa: E402
from workbook_check import SHEET_LIST, SheetResult, check_workbook, format_code_lookup  # noqa: E402

REPO = HERE.parents[1]
VARIANTS = (DEFAULT, HIDDEN_EXCLUDED, MERGED_PROPAGATED)
SHOWN_DIFFERENCES = 5


def default_corpus() -> Path:
    return Path(os.environ.get("PLUMTAB_CORPUS") or REPO.parent / "shared" / "corpus")


@dataclass
class Outcome:
    corpus: list[SheetResult] = field(default_factory=list)
    generated: list[SheetResult] = field(default_factory=list)
    odd: list[OddResult] = field(default_factory=list)
    stale: list = field(default_factory=list)
    explanations: Explanations | None = None
    ran: set[str] = field(default_factory=set)

    @property
    def ok(self) -> bool:
        counted = self.corpus + self.generated
        return (
            all(r.status in ("match", "explained") for r in counted)
            and not self.stale
            and all(r.clean for r in self.odd)
        )


def settle(results: list[SheetResult], explanations: Explanations | None) -> None:
    """Turns differing sheets whose every difference is explained into `explained`."""
    for result in results:
        if result.status != "differs" or explanations is None or result.comparison.problems:
            result.unexplained = list(result.differences)
            continue
        context = Context(result.duplicate_entries, format_code_lookup(result))
        explained, unexplained = explanations.classify(
            result.file, result.sheet, result.differences, context
        )
        result.explained, result.unexplained = explained, unexplained
        if not unexplained:
            result.status = "explained"


def run_corpus(folder: Path, explanations: Explanations) -> tuple[list[SheetResult], list]:
    results = []
    for path in sorted((folder / "files").iterdir()):
        if path.is_file():
            results.extend(check_workbook(str(path), path.name, VARIANTS))
    settle(results, explanations)
    stale = [entry for entry in explanations.entries if not entry.used]
    return results, stale


def run_generated() -> list[SheetResult]:
    with tempfile.TemporaryDirectory(prefix="plumtab_fidelity_") as folder:
        results = []
        for path in write_all(Path(folder)):
            results.extend(check_workbook(str(path), path.name, VARIANTS))
    settle(results, None)
    return results


def run(
    corpus: Path | None, parts: set[str], jobs: int | None = None, chunk_size: int | None = None
) -> Outcome:
    outcome = Outcome()
    if "corpus" in parts and corpus is not None:
        outcome.explanations = load()
        outcome.corpus, outcome.stale = run_corpus(corpus, outcome.explanations)
        outcome.ran.add("corpus")
    if "generated" in parts:
        outcome.generated = run_generated()
        outcome.ran.add("generated")
    if "odd" in parts and corpus is not None:
        outcome.odd = check_odd_folder(corpus / "odd", jobs, chunk_size)
        outcome.ran.add("odd")
    return outcome


# ---------------------------------------------------------------------------------------------
# Report


def cell(text: str) -> str:
    """Text made safe for one Markdown table cell."""
    text = text.replace("\\", "\\\\").replace("|", "\\|").replace("\n", "\\n").replace("\r", "\\r")
    return text if len(text) <= 400 else text[:397] + "..."


def status_text(result: SheetResult) -> str:
    if result.status == "explained":
        return "explained"
    return result.status


def grouped(results: list[SheetResult]) -> dict[tuple[str, str], dict[str, SheetResult]]:
    groups: dict[tuple[str, str], dict[str, SheetResult]] = {}
    for result in results:
        groups.setdefault((result.file, result.sheet), {})[result.variant] = result
    return groups


def detail(result: SheetResult) -> str:
    if result.status == "fails":
        return result.message
    if result.status == "explained":
        return ", ".join(f"{name} ({count})" for name, count in sorted(result.explained.items()))
    if result.status == "differs":
        parts = list(result.comparison.problems)
        shown = result.unexplained[:SHOWN_DIFFERENCES]
        parts += [d.describe() for d in shown]
        rest = len(result.unexplained) - len(shown)
        if rest > 0:
            parts.append(f"... and {rest} more")
        if result.explained:
            parts.append(
                "explained: " + ", ".join(f"{n} ({c})" for n, c in sorted(result.explained.items()))
            )
        return "; ".join(parts)
    return ""


def summary_lines(outcome: Outcome) -> list[str]:
    lines = []
    if "corpus" in outcome.ran:
        files = {r.file for r in outcome.corpus}
        sheets = [r for r in outcome.corpus if r.variant == DEFAULT.name and r.sheet != SHEET_LIST]
        counts = Counter(r.status for r in sheets)
        checks = Counter(r.status for r in outcome.corpus)
        cells = sum(r.comparison.cells_compared for r in outcome.corpus if r.comparison)
        second = sum(r.comparison.second_opinions for r in outcome.corpus if r.comparison)
        lines.append(
            f"corpus: {len(files)} files, {len(sheets)} sheets (default options): "
            f"{counts['match']} match, {counts['explained']} explained, "
            f"{counts['differs']} differ, {counts['fails']} fail"
        )
        lines.append(
            f"corpus checks (sheet lists + sheets x 3 option sets): {sum(checks.values())}: "
            f"{checks['match']} match, {checks['explained']} explained, "
            f"{checks['differs']} differ, {checks['fails']} fail; {cells} cells compared, "
            f"{second} settled by openpyxl"
        )
        if outcome.stale:
            lines.append(f"stale explanations: {len(outcome.stale)}")
    if "generated" in outcome.ran:
        checks = Counter(r.status for r in outcome.generated)
        files = {r.file for r in outcome.generated}
        cells = sum(r.comparison.cells_compared for r in outcome.generated if r.comparison)
        lines.append(
            f"generated: {len(files)} workbooks, {sum(checks.values())} checks: "
            f"{checks['match']} match, {checks['differs']} differ, {checks['fails']} fail; "
            f"{cells} cells compared"
        )
    if "odd" in outcome.ran:
        outcomes = Counter(r.outcome for r in outcome.odd)
        leftovers = sum(1 for r in outcome.odd if r.leftovers)
        lines.append(
            f"odd: {len(outcome.odd)} files: {outcomes['error']} RuntimeError, "
            f"{outcomes['converted']} converted, {outcomes['crash']} crashed, "
            f"{outcomes['hang']} hung, {outcomes['other exception']} other exception; "
            f"{leftovers} left temporary files"
        )
    lines.append("result: " + ("OK" if outcome.ok else "FAILED"))
    return lines


def versions() -> str:
    found = []
    for name in ("python-calamine", "openpyxl", "XlsxWriter"):
        try:
            found.append(f"{name} {metadata.version(name)}")
        except metadata.PackageNotFoundError:
            found.append(f"{name} (not installed)")
    return ", ".join(found)


def report(outcome: Outcome, corpus: Path | None) -> str:
    out = ["# Fidelity cross-check", ""]
    out += [
        "Written by `make fidelity` (`python tests/fidelity/run.py`); do not edit by hand.",
        "",
        "Every sheet of every corpus file is converted with plumtab and compared cell by cell with",
        "an independent reader: python-calamine, with openpyxl as the second opinion "
        "where calamine",
        "cannot read a sheet and for error cells (calamine reports them as empty). "
        "Each CSV line is",
        "set beside the row that its `row` element names. Numbers are compared as doubles to six",
        "decimals, dates and times as instants to the second, "
        "booleans, errors and strings exactly.",
        "Each sheet is checked with the default options, "
        "with hidden rows and columns left out, and",
        "with merged ranges propagated. A difference counts unless an entry of",
        "`tests/fidelity/explained.toml` covers the sheet "
        "and the difference passes the test of one",
        "of the entry's categories.",
        "",
        f"Readers: {versions()}.",
        "",
        "## Summary",
        "",
    ]
    out += [f"- {line}" for line in summary_lines(outcome)]
    out.append("")

    if "corpus" in outcome.ran and outcome.explanations is not None:
        out += ["## Explained differences", ""]
        sheets_by_category: Counter = Counter()
        cells_by_category: Counter = Counter()
        for result in outcome.corpus:
            for name, count in result.explained.items():
                cells_by_category[name] += count
                if result.variant == DEFAULT.name:
                    sheets_by_category[name] += 1
        out += [
            "| category | sheets (default options) | cells (all option sets) | reason |",
            "|---|---|---|---|",
        ]
        for name, reason in outcome.explanations.reasons.items():
            out.append(
                f"| {name} | {sheets_by_category[name]} | {cells_by_category[name]} "
                f"| {cell(' '.join(reason.split()))} |"
            )
        out.append("")
        out += [
            "Entries of the list:",
            "",
            "| file | sheet | categories | note |",
            "|---|---|---|---|",
        ]
        for entry in outcome.explanations.entries:
            out.append(
                f"| {cell(entry.file)} | {cell(entry.sheet)} | {', '.join(entry.categories)} "
                f"| {cell(entry.note)} |"
            )
        out.append("")
        if outcome.stale:
            out += ["Stale entries (their sheets no longer differ):", ""]
            out += [f"- {entry.file} / {entry.sheet}" for entry in outcome.stale]
            out.append("")

        out += ["## Corpus", ""]
        out += [
            "| file | sheet | default | hidden excluded | merged propagated | reader "
            "| first differences, reasons or failure |",
            "|---|---|---|---|---|---|---|",
        ]
        for (file, sheet), by_variant in grouped(outcome.corpus).items():
            statuses = [
                status_text(by_variant[v.name]) if v.name in by_variant else "" for v in VARIANTS
            ]
            if sheet == SHEET_LIST:
                statuses = [statuses[0], "", ""]
            worst = next(
                (
                    by_variant[v.name]
                    for v in VARIANTS
                    if v.name in by_variant and by_variant[v.name].status != "match"
                ),
                by_variant[DEFAULT.name],
            )
            readers = worst.reference or "-"
            text = detail(worst)
            if worst.variant != DEFAULT.name and text:
                text = f"[{worst.variant}] {text}"
            notes = "; ".join(worst.notes)
            if notes:
                text = f"{text} ({notes})" if text else notes
            out.append(
                f"| {cell(file)} | {cell(sheet)} | {' | '.join(statuses)} | {readers} "
                f"| {cell(text)} |"
            )
        out.append("")

    if "generated" in outcome.ran:
        out += ["## Generated workbooks", ""]
        out += [
            "Written afresh into a temporary folder by `tests/fidelity/generated.py` "
            "(xlsxwriter and",
            "openpyxl): every cell type, date, time, duration and other number formats, both date",
            "systems, hidden rows and columns, merged ranges, sparse cells up to column XFD,",
            "inline and rich strings, sheets of thousands of rows.",
            "",
            "| workbook | sheet | default | hidden excluded | merged propagated | cells "
            "| first differences or failure |",
            "|---|---|---|---|---|---|---|",
        ]
        for (file, sheet), by_variant in grouped(outcome.generated).items():
            statuses = [
                status_text(by_variant[v.name]) if v.name in by_variant else "" for v in VARIANTS
            ]
            base = by_variant[DEFAULT.name]
            worst = next((r for r in by_variant.values() if r.status != "match"), base)
            cells = base.comparison.cells_compared if base.comparison else 0
            out.append(
                f"| {file} | {cell(sheet)} | {' | '.join(statuses)} | {cells} "
                f"| {cell(detail(worst))} |"
            )
        out.append("")

    if "odd" in outcome.ran and corpus is not None:
        out += ["## Odd files", ""]
        out += [
            "Each converted in a child process "
            "(time limit, TMPDIR pointed at a private folder, every",
            "sheet read with the shared strings in memory and in a temporary file).",
            "",
            "| file | starts as | outcome | message | temporary files left |",
            "|---|---|---|---|---|",
        ]
        for result in outcome.odd:
            message = result.message.replace(str(corpus), "<corpus>")
            kind = signature(corpus / "odd" / result.file)
            out.append(
                f"| {cell(result.file)} | {kind} | {result.outcome} | {cell(message)} "
                f"| {len(result.leftovers)} |"
            )
        out.append("")
    return "\n".join(out)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--corpus", type=Path, default=default_corpus(), help="folder holding files/ and odd/"
    )
    parser.add_argument(
        "--report", type=Path, default=HERE / "REPORT.md", help="where to write the report"
    )
    parser.add_argument(
        "--only",
        choices=["corpus", "generated", "odd"],
        action="append",
        help="run only these parts",
    )
    parser.add_argument(
        "--jobs", type=int, help="threads of each conversion (default: the library's)"
    )
    parser.add_argument(
        "--chunk-size",
        type=int,
        help="bytes of a part each thread takes at a time (default: the library's); small "
        "sizes cut every real sheet and table",
    )
    arguments = parser.parse_args(argv)
    workbook_check.JOBS = arguments.jobs
    if arguments.chunk_size:
        plumtab._plumtab._set_chunk_size(arguments.chunk_size)

    parts = set(arguments.only or ["corpus", "generated", "odd"])
    corpus = arguments.corpus if (arguments.corpus / "files").is_dir() else None
    if corpus is None and parts & {"corpus", "odd"}:
        print(
            f"fidelity: no corpus at {arguments.corpus}; only the generated workbooks are checked"
        )
    outcome = run(corpus, parts, arguments.jobs, arguments.chunk_size)

    text = report(outcome, corpus)
    arguments.report.write_text(text + "\n", encoding="utf-8")
    for result in outcome.corpus + outcome.generated:
        if result.status in ("differs", "fails"):
            print(
                f"{result.status}: {result.file} / {result.sheet} [{result.variant}]: "
                f"{detail(result)[:600]}"
            )
    for entry in outcome.stale:
        print(f"stale explanation: {entry.file} / {entry.sheet}")
    for result in outcome.odd:
        if not result.clean:
            print(
                f"odd file not failing cleanly: {result.file}: {result.outcome} "
                f"{result.message[:300]} leftovers={result.leftovers}"
            )
    for line in summary_lines(outcome):
        print(line)
    print(f"report: {arguments.report}")
    return 0 if outcome.ok else 1


if __name__ == "__main__":
    sys.exit(main())
