"""Output names and targets: safe, distinct file names made from sheet and workbook names, and
paths checked to stay inside the folder they are written to. The command line names its files
with these, and they are public (plumtab.unique_file_names, ...) for scripts that do the same."""

from __future__ import annotations

import os
import unicodedata
from collections.abc import Iterable

# Longest file-name stem made from a sheet or workbook name, in UTF-8 bytes. With the suffix
# that keeps names apart and ".csv" it stays far below the usual 255-byte limit.
MAX_STEM_BYTES = 120

# Characters that separate paths or that Windows refuses in file names.
_FORBIDDEN = frozenset('/\\<>:"|?*')
# Control, format (bidirectional overrides, zero-width), surrogate and line-separator characters.
_INVISIBLE_CATEGORIES = frozenset({"Cc", "Cf", "Cs", "Zl", "Zp"})
_RESERVED_STEMS = frozenset(
    ["CON", "PRN", "AUX", "NUL"] + [f"{p}{n}" for p in ("COM", "LPT") for n in range(1, 10)]
)


def safe_file_stem(name: str, fallback: str = "sheet") -> str:
    """A file-name stem made from a sheet or workbook name.

    Path separators, characters that Windows forbids, control and other invisible characters
    become "_"; leading and trailing dots and spaces are dropped (so "." and ".." cannot
    survive); a leading "-" becomes "_" so the name is never read as an option; names that
    Windows reserves (CON, NUL, COM1, ...) get a "_" in front; the result is cut to
    MAX_STEM_BYTES bytes of UTF-8. An empty result gives `fallback`.
    """
    text = "".join(
        "_" if ch in _FORBIDDEN or unicodedata.category(ch) in _INVISIBLE_CATEGORIES else ch
        for ch in name
    )
    text = text.strip(" .")
    encoded = text.encode("utf-8")
    if len(encoded) > MAX_STEM_BYTES:
        text = encoded[:MAX_STEM_BYTES].decode("utf-8", errors="ignore").rstrip(" .")
    if not text:
        text = fallback
    if text.startswith("-"):
        text = "_" + text[1:]
    if text.split(".", 1)[0].rstrip(" ").upper() in _RESERVED_STEMS:
        text = "_" + text
    return text


def _clash_key(name: str) -> str:
    # Case-insensitive file systems (and macOS's normalisation) must not see two names as one.
    return unicodedata.normalize("NFC", name).casefold()


def unique_file_names(
    names: Iterable[str], suffix: str = ".csv", taken: Iterable[str] = (), fallback: str = "sheet"
) -> list[str]:
    """Safe file names for `names`, in order, no two equal even when case is ignored.

    Each name is made safe as a file-name stem, then given `suffix`: path separators,
    characters that Windows forbids, control and other invisible characters become "_"; leading
    and trailing dots and spaces are dropped; a leading "-" becomes "_"; names that Windows
    reserves (CON, NUL, COM1, ...) get a "_" in front; the stem is cut to 120 bytes of UTF-8,
    and an empty one becomes `fallback`. A name that would clash with an earlier one, or with a
    name in `taken`, gets "_2", "_3", ... before the suffix.
    """
    used = {_clash_key(name) for name in taken}
    result = []
    for name in names:
        stem = safe_file_stem(name, fallback)
        candidate = stem + suffix
        number = 2
        while _clash_key(candidate) in used:
            candidate = f"{stem}_{number}{suffix}"
            number += 1
        used.add(_clash_key(candidate))
        result.append(candidate)
    return result


def workbook_stem(path: str) -> str:
    """The workbook's file name without its directory and extension."""
    base = os.path.basename(os.path.normpath(path))
    stem, _ = os.path.splitext(base)
    return stem or base


def path_inside(directory: str, name: str) -> str:
    """The path of the file `name` directly inside `directory`, to write with plumtab's file
    functions; refused (OSError) when it is a symbolic link or would resolve outside `directory`.

    Those functions keep a link given as the target and replace the file it names, so a link
    planted in `directory` would send the CSV elsewhere; the check makes it an error instead.
    The path is that of `directory` resolved, joined with `name`.
    """
    root = os.path.realpath(directory)
    target = os.path.join(root, name)
    if os.path.islink(target):
        raise OSError(f"refusing to write through a symbolic link: {target}")
    if os.path.dirname(os.path.realpath(target)) != root:
        raise OSError(f"refusing to write outside {directory}: {name}")
    return target


def make_directory_inside(directory: str, name: str) -> str:
    """Creates (or reuses) the folder `name` directly inside `directory`; returns its path.

    Refused (OSError) as path_inside refuses a file: through a symbolic link or outside
    `directory`.
    """
    target = path_inside(directory, name)
    os.makedirs(target, exist_ok=True)
    return target
