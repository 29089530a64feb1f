"""Many conversions at once: 8 threads x 50 calls over different generated files, with the shared
strings in memory and in temporary files, must give exactly what the same calls give one at a
time, and leave no temporary file behind."""

from __future__ import annotations

import datetime
import threading

import xlsxwriter

import plumtab
from conftest import package_parts, strings_files, worksheet_xml

THREADS = 8
CALLS_PER_THREAD = 50
MODES = [plumtab.SharedStringsMode.IN_MEMORY, plumtab.SharedStringsMode.EXTERNAL]


def write_book(path, seed: int) -> None:
    """A workbook whose content depends on `seed`: shared and inline strings, numbers, dates,
    merges, hidden rows and columns, over two or three sheets."""
    with xlsxwriter.Workbook(path) as book:
        date = book.add_format({"num_format": "yyyy-mm-dd hh:mm"})
        for index in range(2 + seed % 2):
            sheet = book.add_worksheet(f"S{index}")
            for r in range(400 + 37 * seed):
                sheet.write_string(r, 0, f'row {r} of book {seed}, "sheet" {index}')
                sheet.write_number(r, 1, r * (seed + 1) / 7)
                sheet.write_datetime(
                    r, 2, datetime.datetime(2000 + seed, 1, 1) + datetime.timedelta(hours=r), date
                )
                sheet.write_string(r, 3 + (r + seed) % 5, f"text {r % (seed + 2)}")
            sheet.merge_range(1, 8, 3, 10, f"merged {seed}")
            sheet.set_row(5, None, None, {"hidden": True})
            sheet.set_column(2, 2, None, None, {"hidden": True})


def options_for(job: int) -> plumtab.CsvOptions:
    options = plumtab.CsvOptions()
    options.shared_strings_mode = MODES[job % 2]
    if job % 3 == 0:
        options.merged_handling = plumtab.MergedHandling.PROPAGATE
    if job % 5 == 0:
        options.include_hidden_rows = False
        options.include_hidden_columns = False
    if job % 7 == 0:
        options.delimiter = ";"
        options.newline = plumtab.Newline.CRLF
    return options


def run(job: int, paths: list[str]):
    """One call, chosen by the job number: a sheet, several sheets or a listing."""
    path = paths[job % len(paths)]
    options = options_for(job)
    try:
        if job % 4 == 3:
            return ("multi", plumtab.read_multiple_sheets(path, ["S1", "S0"], options))
        if job % 11 == 10:
            return ("list", [repr(s) for s in plumtab.get_sheet_list(path)])
        return ("sheet", plumtab.read_sheet_to_csv(path, job % 2, options))
    except RuntimeError as error:
        return ("error", str(error))


def test_eight_threads_of_fifty_conversions_equal_one_at_a_time(
    tmp_path, make_xlsx, temp_dir_watch
):
    paths = []
    for seed in range(12):
        path = tmp_path / f"book{seed}.xlsx"
        write_book(path, seed)
        paths.append(str(path))
    # Two files that fail, so that failures also meet under load.
    broken = package_parts(
        {"S0": worksheet_xml('<row r="1"><c r="A1"><v>1</v></c>')[:-30], "S1": ""}
    )
    paths.append(make_xlsx(broken))
    paths.append(str(tmp_path / "missing.xlsx"))

    jobs = [
        [thread * CALLS_PER_THREAD + i for i in range(CALLS_PER_THREAD)]
        for thread in range(THREADS)
    ]
    expected = {job: run(job, paths) for batch in jobs for job in batch}
    assert {kind for kind, _ in expected.values()} == {"sheet", "multi", "list", "error"}
    assert strings_files(temp_dir_watch) == []

    results: dict[int, object] = {}
    start = threading.Barrier(THREADS)

    def worker(batch):
        start.wait()
        for job in batch:
            results[job] = run(job, paths)

    threads = [threading.Thread(target=worker, args=(batch,)) for batch in jobs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    assert len(results) == THREADS * CALLS_PER_THREAD
    mismatched = [job for job in expected if results[job] != expected[job]]
    assert mismatched == []
    assert strings_files(temp_dir_watch) == []
