#!/usr/bin/env python3
"""Checks the dynamic symbols of the extension modules in portable wheels (`make wheels`).

A manylinux2014 wheel may ask for no glibc symbol version above GLIBC_2.17, and none of the C++
runtime's (GLIBCXX, CXXABI: zig's libc++ is linked in). It exports the module's entry point
alone, so that the libxml2 and zlib linked into it never stand in for another copy in the process.

Usage: check_wheel_symbols.py WHEEL...   (exit status 1 when any wheel breaks a rule)
"""

from __future__ import annotations

import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

MAX_GLIBC = (2, 17)

# A line of `objdump -T`: address, flags, section, size, then the version (in parentheses when
# hidden) and the name.
SYMBOL_LINE = re.compile(
    r"^[0-9a-f]+\s+(?P<flags>.{7})\s+(?P<section>\S+)\s+[0-9a-f]+\s+"
    r"(?:(?P<version>\(?[A-Za-z_][\w.]*\)?)\s+)?(?P<name>\S+)$"
)
VERSION = re.compile(r"^\(?(?P<library>[A-Z]+)_(?P<number>\d+(?:\.\d+)*)\)?$")


def symbol_problems(objdump_output: str) -> list[str]:
    """The rule each symbol of `objdump -T` output breaks, one line per symbol."""
    problems = []
    for line in objdump_output.splitlines():
        match = SYMBOL_LINE.match(line.strip())
        if not match:
            continue
        name = match["name"]
        version = VERSION.match(match["version"] or "")
        if version and version["library"] in ("GLIBCXX", "CXXABI"):
            problems.append(f"{name} needs the C++ runtime's {version[0].strip('()')}")
        elif version and version["library"] == "GLIBC":
            number = tuple(int(part) for part in version["number"].split("."))
            if number > MAX_GLIBC:
                problems.append(f"{name} needs GLIBC_{version['number']}, above GLIBC_2.17")
        if match["section"] != "*UND*" and not name.startswith("PyInit_"):
            problems.append(f"{name} is exported")
    return problems


# The objdump that reads an ELF file of each machine (e_machine), the host's for x86_64.
OBJDUMPS = {0x3E: "objdump", 0xB7: "aarch64-linux-gnu-objdump"}


def objdump_for(path: Path) -> str:
    machine = int.from_bytes(path.read_bytes()[18:20], "little")
    if machine not in OBJDUMPS:
        raise SystemExit(f"{path.name}: no objdump known for ELF machine {machine:#x}")
    return OBJDUMPS[machine]


def wheel_problems(wheel: Path) -> list[str]:
    problems = []
    with zipfile.ZipFile(wheel) as archive, tempfile.TemporaryDirectory() as folder:
        modules = [name for name in archive.namelist() if name.endswith(".so")]
        if not modules:
            return [f"{wheel.name}: no extension module"]
        for name in modules:
            path = Path(archive.extract(name, folder))
            output = subprocess.run(
                [objdump_for(path), "-T", str(path)], check=True, capture_output=True, text=True
            ).stdout
            if "PyInit_" not in output:
                problems.append(f"{wheel.name}: {name}: no PyInit_ entry point is exported")
            problems += [f"{wheel.name}: {name}: {p}" for p in symbol_problems(output)]
    return problems


def main(arguments: list[str]) -> int:
    if not arguments:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    failed = False
    for argument in arguments:
        problems = wheel_problems(Path(argument))
        for problem in problems:
            print(problem, file=sys.stderr)
        failed |= bool(problems)
        if not problems:
            print(f"{Path(argument).name}: symbols within GLIBC_2.17, no C++ runtime, one export")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
