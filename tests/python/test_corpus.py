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


@pytest.fixture
def small_chunks():
    """Cuts every worksheet into chunks of a few hundred bytes, so that every real sheet is read
    by several threads."""
    previous = plumtab._plumtab._set_chunk_size(700)
    yield
    plumtab._plumtab._set_chunk_size(previous)


def outcome(path, index, options, jobs):
    try:
        return plumtab.read_sheet_to_csv(path, index, options, jobs=jobs)
    except RuntimeError as error:
        return (type(error), str(error))


@pytest.mark.parametrize("folder", ["files", "odd"])
def test_every_corpus_sheet_converts_alike_on_one_thread_and_on_two(
    corpus_dir, small_chunks, folder
):
    plain = plumtab.CsvOptions()
    shaped = plumtab.CsvOptions(
        merged_handling=plumtab.MergedHandling.PROPAGATE,
        include_hidden_rows=False,
        include_hidden_columns=False,
        number_style=plumtab.NumberStyle.DISPLAYED,
    )
    differ = []
    for path in sorted((corpus_dir / folder).iterdir()):
        try:
            count = max(len(plumtab.get_sheet_list(str(path))), 1)
        except RuntimeError:
            count = 1
        for index in range(count):
            for options in (plain, shaped):
                one = outcome(str(path), index, options, 1)
                if outcome(str(path), index, options, 2) != one:
                    differ.append(f"{path.name}[{index}] {options!r}")
    assert differ == []
