"""scripts/check_wheel_symbols.py, the symbol check of `make wheels`, on lines of `objdump -T`."""

from __future__ import annotations

import importlib.util
import pathlib

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_wheel_symbols.py"
found = importlib.util.spec_from_file_location("check_wheel_symbols", SCRIPT)
assert found and found.loader
check = importlib.util.module_from_spec(found)
found.loader.exec_module(check)

UNDEFINED = "0000000000000000      DF *UND*\t0000000000000000 {version} {name}"
DEFINED = "0000000000217ac0 g    DF .text\t0000000000000196  {version}        {name}"

# (objdump line, the problems the check reports for it)
CASES = [
    (UNDEFINED.format(version="(GLIBC_2.2.5)", name="memcpy"), []),
    # Versions compare by number: 2.2.5 and 2.3.4 are older than 2.17, 2.18 and 2.28 newer.
    (UNDEFINED.format(version="(GLIBC_2.3.4)", name="__memcpy_chk"), []),
    (UNDEFINED.format(version="(GLIBC_2.17)", name="clock_gettime"), []),
    (
        UNDEFINED.format(version="(GLIBC_2.18)", name="__cxa_thread_atexit_impl"),
        ["__cxa_thread_atexit_impl needs GLIBC_2.18, above GLIBC_2.17"],
    ),
    (
        UNDEFINED.format(version="(GLIBC_2.28)", name="fcntl64"),
        ["fcntl64 needs GLIBC_2.28, above GLIBC_2.17"],
    ),
    (
        UNDEFINED.format(version="(GLIBCXX_3.4.21)", name="_ZNSt7__cxx1112basic_stringC1Ev"),
        ["_ZNSt7__cxx1112basic_stringC1Ev needs the C++ runtime's GLIBCXX_3.4.21"],
    ),
    (
        UNDEFINED.format(version="(CXXABI_1.3)", name="__cxa_begin_catch"),
        ["__cxa_begin_catch needs the C++ runtime's CXXABI_1.3"],
    ),
    (DEFINED.format(version="Base", name="PyInit__plumtab"), []),
    (DEFINED.format(version="Base", name="xmlReadMemory"), ["xmlReadMemory is exported"]),
    # A symbol without version information, as a static library's leaks out.
    (
        "0000000000001234 g    DF .text\t0000000000000010 inflate",
        ["inflate is exported"],
    ),
    (
        "0000000000000000  w   D  *UND*\t0000000000000000  __gmon_start__",
        [],
    ),
    ("DYNAMIC SYMBOL TABLE:", []),
]


@pytest.mark.parametrize(("line", "problems"), CASES)
def test_each_symbol_is_judged_by_its_version_and_section(line, problems):
    assert check.symbol_problems(line) == problems


def test_problems_of_several_symbols_are_all_reported():
    output = "\n".join(
        [
            "_plumtab.so:     file format elf64-x86-64",
            "",
            "DYNAMIC SYMBOL TABLE:",
            UNDEFINED.format(version="(GLIBC_2.2.5)", name="free"),
            UNDEFINED.format(version="(GLIBC_2.34)", name="__libc_start_main"),
            DEFINED.format(version="Base", name="deflate"),
        ]
    )
    assert check.symbol_problems(output) == [
        "__libc_start_main needs GLIBC_2.34, above GLIBC_2.17",
        "deflate is exported",
    ]
