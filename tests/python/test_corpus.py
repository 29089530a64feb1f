"""Every real file converts; every odd file fails cleanly."""

import pytest

import plumtab
from conftest import strings_files


def test_every_sheet_of_every_corpus_file_converts(corpus_dir, temp_dir_watch):
    failures = []
    for path in sorted((corpus_dir / "files").iterdir()):
        try:
            sheets = plumtab.get_sheet_list(str(path))
        except RuntimeError as error:
            failures.append(f"{path.name}: {error}")
            continue
        for index in range(len(sheets)):
            try:
                plumtab.read_sheet_to_csv(str(path), index)
            except RuntimeError as error:
                failures.append(f"{path.name}[{index}]: {error}")
    assert failures == []
    assert strings_files(temp_dir_watch) == []


def test_odd_files_fail_with_a_clear_error(corpus_dir, temp_dir_watch):
    converted = []
    for path in sorted((corpus_dir / "odd").iterdir()):
        try:
            sheets = plumtab.get_sheet_list(str(path))
            for index in range(max(len(sheets), 1)):
                plumtab.read_sheet_to_csv(str(path), index)
        except RuntimeError as error:
            assert type(error) is plumtab.XlsxError, path.name
            assert str(error).startswith(("XLSX parsing error: ", "Error reading XLSX file: "))
        else:
            converted.append(path.name)
    assert converted == []
    assert strings_files(temp_dir_watch) == []


@pytest.mark.parametrize("style", ["FIXED", "SHORTEST", "DISPLAYED"])
def test_every_corpus_sheet_converts_under_every_number_style(corpus_dir, style):
    options = plumtab.CsvOptions()
    options.number_style = plumtab.NumberStyle.__members__[style]
    failures = []
    for path in sorted((corpus_dir / "files").iterdir()):
        try:
            sheets = plumtab.get_sheet_list(str(path))
        except RuntimeError:
            continue  # the listing is what test_every_sheet_of_every_corpus_file_converts checks
        for index in range(len(sheets)):
            try:
                plumtab.read_sheet_to_csv(str(path), index, options)
            except RuntimeError as error:
                failures.append(f"{path.name}[{index}]: {error}")
    assert failures == []
