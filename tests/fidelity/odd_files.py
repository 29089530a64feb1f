"""Hostile, encrypted and broken files: each must end in a RuntimeError that names the problem,
and none may crash the process, hang, or leave a temporary file behind.

Every file is converted in a child process (a crash must not take the checker down), with a
time limit and with TMPDIR pointed at a private folder that is inspected afterwards. Every sheet
is read twice, with the shared strings in memory and in a temporary file.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

TIME_LIMIT_SECONDS = 60

CHILD = r"""
import json, sys
import plumtab

path = sys.argv[1]
jobs = json.loads(sys.argv[2])
if sys.argv[3] != "null":
    plumtab._plumtab._set_chunk_size(int(sys.argv[3]))
report = {"outcome": "converted", "sheets": [], "message": ""}
try:
    sheets = plumtab.get_sheet_list(path)
    report["sheets"] = [sheet.name for sheet in sheets]
    for mode in (plumtab.SharedStringsMode.IN_MEMORY, plumtab.SharedStringsMode.EXTERNAL):
        options = plumtab.CsvOptions()
        options.shared_strings_mode = mode
        texts = [
            plumtab.read_sheet_to_csv(path, index, options, jobs=jobs)
            for index in range(max(len(sheets), 1))
        ]
    report["lines"] = [text.count("\n") for text in texts]
    report["preview"] = [text[:120] for text in texts]
except RuntimeError as error:
    report = {"outcome": "error", "message": str(error)}
except Exception as error:
    report = {"outcome": "other exception", "message": f"{type(error).__name__}: {error}"}
print(json.dumps(report))
"""


@dataclass
class OddResult:
    file: str
    outcome: str  # "error", "converted", "crash", "hang", "other exception"
    message: str
    leftovers: list[str]
    detail: dict

    @property
    def clean(self) -> bool:
        """Failed with a RuntimeError, in time, without a crash or a leftover file."""
        return self.outcome == "error" and not self.leftovers


def signature(path: Path) -> str:
    head = path.read_bytes()[:8]
    if head == bytes.fromhex("D0CF11E0A1B11AE1"):
        return "OLE2 compound document"
    if head[:4] == b"PK\x03\x04" or head[:4] == b"PK\x05\x06":
        return "ZIP"
    return "other"


def check_odd_file(path: Path, jobs: int | None, chunk_size: int | None) -> OddResult:
    with tempfile.TemporaryDirectory(prefix="plumtab_fidelity_tmp_") as private:
        environment = dict(os.environ, TMPDIR=private, TMP=private, TEMP=private)
        try:
            child = subprocess.run(
                [sys.executable, "-c", CHILD, str(path), json.dumps(jobs), json.dumps(chunk_size)],
                capture_output=True,
                text=True,
                timeout=TIME_LIMIT_SECONDS,
                env=environment,
            )
        except subprocess.TimeoutExpired:
            return OddResult(
                path.name,
                "hang",
                f"no answer within {TIME_LIMIT_SECONDS} s",
                sorted(os.listdir(private)),
                {},
            )
        leftovers = sorted(os.listdir(private))
    if child.returncode != 0:
        tail = child.stderr.strip().splitlines()[-1:] if child.stderr.strip() else []
        return OddResult(
            path.name, "crash", f"exit status {child.returncode} {' '.join(tail)}", leftovers, {}
        )
    report = json.loads(child.stdout.strip().splitlines()[-1])
    return OddResult(path.name, report["outcome"], report.get("message", ""), leftovers, report)


def check_odd_folder(
    folder: Path, jobs: int | None = None, chunk_size: int | None = None
) -> list[OddResult]:
    """Every file of `folder`, converted with `jobs` threads in chunks of `chunk_size` bytes
    (None: the library's defaults)."""
    return [
        check_odd_file(path, jobs, chunk_size)
        for path in sorted(folder.iterdir())
        if path.is_file()
    ]
