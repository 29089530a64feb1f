"""Converting on threads: the budget of --jobs shared by every workbook, every sheet of a
workbook into one folder, and a list of workbooks converted at once with their failures
reported as they happen."""

from __future__ import annotations

import contextlib
import importlib
import sys
import threading
from collections.abc import Iterator, Sequence
from concurrent.futures import ThreadPoolExecutor, as_completed
from typing import Any, Callable

import plumtab

from .._replace import Replacements
from .._targets import path_inside, unique_file_names
from ._streams import PROG, error_text, progress_bar

# The private function that stops the conversions of other threads is not in the stub.
_plumtab: Any = importlib.import_module("plumtab._plumtab")


class Slots:
    """The conversions that --jobs allows at once, shared by every workbook being converted.

    A workbook converting its sheets in parallel waits for one slot, then takes as many more as
    are free at that moment, up to what it asked for, and gives them all back when it is done.
    So the sheets converted at once, over all workbooks together, never exceed the total, and a
    workbook never waits for more than one slot (no two workbooks can hold each other up).
    """

    def __init__(self, total: int) -> None:
        self._free = total
        self._changed = threading.Condition()

    @contextlib.contextmanager
    def take(self, wanted: int) -> Iterator[int]:
        with self._changed:
            while self._free == 0:
                self._changed.wait()
            taken = max(1, min(wanted, self._free))
            self._free -= taken
        try:
            yield taken
        finally:
            with self._changed:
                self._free += taken
                self._changed.notify_all()


def write_all_sheets(
    source: Any,
    directory: str,
    options: plumtab.CsvOptions,
    slots: Slots,
    progress: Callable[[int, int], object] | None = None,
) -> list[str]:
    """Writes every sheet of `source` (a path or what plumtab's functions take for one) as
    <sheet>.csv into `directory`; returns the paths.

    The sheets are converted in parallel, as many at once as `slots` grants, in one call, so
    the workbook is opened and its shared strings read once. Each file is refused when it is a
    symbolic link or resolves outside `directory`. Unless every sheet converted, no file in
    `directory` changes.
    """
    names = [sheet.name for sheet in plumtab.get_sheet_list(source, options)]
    paths = [path_inside(directory, name) for name in unique_file_names(names)]
    firsts: dict[str, str] = {}
    repeats: list[tuple[int, str]] = []
    for index, (name, path) in enumerate(zip(names, paths)):
        if name in firsts:
            # A second sheet of the same name: a call by name would give the first one.
            repeats.append((index, path))
        else:
            firsts[name] = path
    with Replacements() as staged:
        with slots.take(len(firsts)) as jobs:
            # The repeats go to temporary files first and replace their targets only once the
            # other sheets have converted too.
            for index, path in repeats:
                plumtab.write_sheet_to_csv(
                    source, staged.open_file(path), index, options, jobs=jobs
                )
            plumtab.write_multiple_sheets(source, firsts, options, jobs=jobs, progress=progress)
        staged.commit()
    return paths


def run_jobs(
    jobs: Sequence[tuple[str, Callable[[], object]]], workers: int, progress: bool = True
) -> list[tuple[str, str]]:
    """Runs (source, work) jobs in `workers` threads; returns the failures as (source, message).

    Each failure is reported on stderr as soon as it happens; the other jobs go on.
    """
    failures: list[tuple[str, str]] = []
    bar = progress_bar(len(jobs)) if progress else None

    def report(source: str, message: str) -> None:
        failures.append((source, message))
        line = f"{PROG}: {source}: {message}"
        if bar is not None:
            bar.write(line, file=sys.stderr)
        else:
            print(line, file=sys.stderr)

    try:
        if workers <= 1 or len(jobs) <= 1:
            for source, work in jobs:
                try:
                    work()
                except Exception as error:  # noqa: BLE001 - each failure is reported, not raised
                    report(source, error_text(error))
                if bar is not None:
                    bar.update(1)
        else:
            pool = ThreadPoolExecutor(max_workers=min(workers, len(jobs)))
            try:
                futures = {pool.submit(work): source for source, work in jobs}
                for future in as_completed(futures):
                    raised = future.exception()
                    if raised is not None:
                        report(futures[future], error_text(raised))
                    if bar is not None:
                        bar.update(1)
            except KeyboardInterrupt:
                # Ctrl-C reaches this thread only: the conversions running in the others are
                # stopped too (their files left as they were), those not yet started dropped.
                _plumtab._abandon_conversions()
                raise
            finally:
                pool.shutdown(wait=True, cancel_futures=True)
    finally:
        if bar is not None:
            bar.close()
    order = {source: position for position, (source, _) in enumerate(jobs)}
    failures.sort(key=lambda failure: order[failure[0]])
    return failures
