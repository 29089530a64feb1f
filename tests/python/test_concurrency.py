"""Conversions in several Python threads at once."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import xlsxwriter

import plumtab


def write_book(path, seed, rows):
    with xlsxwriter.Workbook(path) as book:
        sheet = book.add_worksheet("S")
        fmt = book.add_format({"num_format": "yyyy-mm-dd"})
        for r in range(rows):
            sheet.write_number(r, 0, r * seed + 0.5)
            sheet.write_string(r, 1, f"value {r % (seed + 3)} of {seed}")
            sheet.write_datetime(r, 2, __import__("datetime").date(2000 + seed, 1, 1), fmt)


def test_parallel_results_equal_single_threaded_ones(tmp_path):
    paths = []
    for seed in range(6):
        path = tmp_path / f"book{seed}.xlsx"
        write_book(path, seed, 300)
        paths.append(str(path))
    modes = [plumtab.SharedStringsMode.IN_MEMORY, plumtab.SharedStringsMode.EXTERNAL]

    def convert(job):
        path, mode = job
        options = plumtab.CsvOptions()
        options.shared_strings_mode = mode
        return plumtab.read_sheet_to_csv(path, 0, options)

    jobs = [(path, mode) for path in paths for mode in modes] * 4
    expected = {job: convert(job) for job in jobs}
    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(convert, jobs))
    assert results == [expected[job] for job in jobs]


def test_the_interpreter_lock_is_released_during_a_conversion(tmp_path):
    path = tmp_path / "large.xlsx"
    with xlsxwriter.Workbook(path, {"constant_memory": True}) as book:
        sheet = book.add_worksheet()
        for r in range(150_000):
            sheet.write_row(r, 0, [r, r * 0.5, r + 7, "x"])

    ticks = 0
    stop = threading.Event()

    def count():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1
            time.sleep(0)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        started = time.perf_counter()
        text = plumtab.read_sheet_to_csv(str(path))
        elapsed = time.perf_counter() - started
        during = ticks
    finally:
        stop.set()
        counter.join()
    assert text.count("\n") == 150_000
    # With the lock held for the whole call the counter could not run at all meanwhile.
    assert elapsed > 0 and during > 100
