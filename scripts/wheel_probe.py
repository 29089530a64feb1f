"""Writes every sheet of the given workbooks as the installed plumtab converts them (or the error
it reports) to standard output, so that two builds can be compared byte for byte: `make wheels`
runs it with the aarch64 wheel under emulation and with the x86_64 wheel of the same Python.

Usage: python wheel_probe.py WORKBOOK...
"""

from __future__ import annotations

import sys

import plumtab


def main(paths: list[str]) -> int:
    out = sys.stdout.buffer
    for path in paths:
        out.write(f"== {path}\n".encode())
        try:
            sheets = plumtab.get_sheet_list(path)
        except RuntimeError as error:
            out.write(f"!! {error}\n".encode())
            continue
        for index, sheet in enumerate(sheets):
            out.write(f"-- {index} {sheet.name}\n".encode())
            try:
                out.write(plumtab.read_sheet_to_csv(path, index).encode())
            except RuntimeError as error:
                out.write(f"!! {error}\n".encode())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
