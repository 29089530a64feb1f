"""scripts/check_layers.py, the include-direction check of `make lint`, on small source trees."""

from __future__ import annotations

import pathlib
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_layers.py"

# (file, include line, what the check prints after "file:line: ", or None when it is allowed)
CASES = [
    (
        "core/csv/writer.h",
        '#include "../api/csv_options.h"',
        "csv includes core/api/csv_options.h (a higher layer)",
    ),
    (
        "core/package/zip.cpp",
        '#include "core/api/xlsx_error.h"',
        "package includes core/api/xlsx_error.h (a higher layer)",
    ),
    (
        "core/util/numbers.h",
        '#include "../package/zip.h"',
        "util includes core/package/zip.h (a higher layer)",
    ),
    (
        "core/workbook/book.cpp",
        '#include "../styles/registry.h"',
        "workbook includes core/styles/registry.h (another layer of the same rank)",
    ),
    (
        "core/xml/reader.cpp",
        '#include "../package/zip.h"',
        "xml includes core/package/zip.h (a higher layer)",
    ),
    (
        "core/csv/render.cpp",
        '#include "../newfolder/x.h"',
        "csv includes core/newfolder/x.h (a folder with no rank)",
    ),
    (
        "bindings/module.cpp",
        '#include "core/csv/csv_writer.h"',
        "bindings includes core/csv/csv_writer.h (bindings may include only core/api/)",
    ),
    (
        "bindings/fs_path.h",
        '#include "core/util/xlsx_error.h"',
        "bindings includes core/util/xlsx_error.h (bindings may include only core/api/)",
    ),
    (
        "core/api/conversion.cpp",
        '#include "bindings/fs_path.h"',
        "api includes bindings/fs_path.h (a higher layer)",
    ),
    ("bindings/module.cpp", '#include "core/api/operations.h"', None),
    ("bindings/register_files.cpp", '#include "bindings/core_call.h"', None),
    ("core/api/conversion.cpp", '#  include "../csv/csv_writer.h"', None),
    ("core/worksheet/parser.cpp", '#include "core/sharedstrings/store.h"', None),
    ("core/worksheet/parser.cpp", '#include "../xml/xml_reader.h"', None),
    ("core/package/opc.cpp", '#include "core/xml/xml_reader.h"', None),
    ("core/worksheet/parser.cpp", '#include "cell_ref.h"', None),
    ("core/worksheet/parser.cpp", "#include <vector>", None),
    ("core/sharedstrings/store.cpp", '#include "../util/xlsx_error.h"', None),
]


def write_tree(root: pathlib.Path, cases: list[tuple[str, str, str | None]]) -> list[str]:
    """Writes each case's include line into its file; returns the lines the check must print."""
    lines: dict[str, list[str]] = {}
    expected = []
    for file, include, message in cases:
        body = lines.setdefault(file, ["// a source file"])
        body.append(include)
        if message is not None:
            expected.append(f"{file}:{len(body)}: {message}")
    for file, body in lines.items():
        path = root / file
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("\n".join(body) + "\n", encoding="utf-8")
    (root / "bindings").mkdir(exist_ok=True)
    return expected


def run_check(root: pathlib.Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True, timeout=60
    )


def test_every_include_against_the_order_is_reported(tmp_path):
    expected = write_tree(tmp_path, CASES)
    result = run_check(tmp_path)
    assert sorted(result.stdout.splitlines()) == sorted(expected)
    assert result.returncode == 1
    assert f"{len(expected)} include(s)" in result.stderr


def test_a_tree_of_allowed_includes_passes(tmp_path):
    write_tree(tmp_path, [case for case in CASES if case[2] is None])
    result = run_check(tmp_path)
    assert result.returncode == 0, result.stdout
    assert result.stdout.startswith("check_layers: passed")


@pytest.mark.parametrize("folder", ["core/newfolder", "core/Worksheet"])
def test_a_folder_without_a_rank_is_reported(tmp_path, folder):
    write_tree(tmp_path, [(f"{folder}/x.h", '#include "y.h"', None)])
    result = run_check(tmp_path)
    assert result.stdout.splitlines() == [
        f"{folder}/x.h:1: {folder.split('/')[1]} is a folder with no rank"
    ]
    assert result.returncode == 1
