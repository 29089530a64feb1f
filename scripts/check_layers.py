#!/usr/bin/env python3
"""Include direction: each folder of core/ includes only its own headers and those of lower layers.

    python scripts/check_layers.py [ROOT]

Scans the `#include "..."` lines of core/** and of bindings/*.cpp and *.h, in both the
root-relative "core/<layer>/x.h" (or "bindings/x.h") and the relative "../<layer>/x.h" forms,
prints every include that goes up (or sideways, into another folder of the same rank) and exits 1
if there is any. ROOT defaults to this checkout.
"""

from __future__ import annotations

import posixpath
import re
import sys
from pathlib import Path

# Ranks from the ground up. A layer may include its own folder and any lower rank.
RANKS = {
    "util": 1,
    "xml": 2,
    "package": 3,
    "workbook": 4,
    "styles": 4,
    "sharedstrings": 4,
    "worksheet": 5,
    "csv": 6,
    "api": 7,
    "bindings": 8,
}
# The Python module sees only the core's public operations.
BINDINGS_MAY_INCLUDE = {"api"}

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path: str) -> str | None:
    """The layer of a root-relative path: bindings, or the folder under core/."""
    parts = path.split("/")
    if parts[0] == "bindings":
        return "bindings"
    if parts[0] == "core" and len(parts) > 2:
        return parts[1]
    return None


def problem(layer: str, target: str) -> str | None:
    """Why `layer` may not include `target`'s layer, or None when it may."""
    if target == layer:
        return None
    if layer == "bindings":
        return None if target in BINDINGS_MAY_INCLUDE else "bindings may include only core/api/"
    if target not in RANKS:
        return "a folder with no rank"
    if RANKS[target] > RANKS[layer]:
        return "a higher layer"
    if RANKS[target] == RANKS[layer]:
        return "another layer of the same rank"
    return None


def sources(root: Path) -> list[Path]:
    found = [p for p in (root / "core").rglob("*") if p.suffix in SOURCE_SUFFIXES]
    found += (root / "bindings").glob("*.cpp")
    found += (root / "bindings").glob("*.h")
    return sorted(found)


def main(argv: list[str]) -> int:
    root = Path(argv[0]) if argv else Path(__file__).resolve().parent.parent
    violations = []
    files = sources(root)
    for source in files:
        relative = source.relative_to(root).as_posix()
        layer = layer_of(relative)
        if layer is None:
            continue
        if layer not in RANKS:
            violations.append(f"{relative}:1: {layer} is a folder with no rank")
            continue
        lines = source.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, start=1):
            match = INCLUDE.match(line)
            if match is None:
                continue
            written = match.group(1)
            if written.startswith(("core/", "bindings/")):
                target_path = posixpath.normpath(written)
            else:
                target_path = posixpath.normpath(
                    posixpath.join(posixpath.dirname(relative), written)
                )
            target = layer_of(target_path)
            if target is None:
                continue
            why = problem(layer, target)
            if why is not None:
                violations.append(f"{relative}:{number}: {layer} includes {target_path} ({why})")
    for violation in violations:
        print(violation)
    if violations:
        print(
            f"check_layers: {len(violations)} include(s) against the layer order", file=sys.stderr
        )
        return 1
    print(
        f"check_layers: passed ({len(files)} files, every include goes down or stays in its layer)"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
