"""The module's classes and enumerations, as Python callers see them."""

import importlib.metadata
import multiprocessing
import pickle
from concurrent.futures import ProcessPoolExecutor

import pytest
import xlsxwriter

import plumtab
from plumtab import _plumtab

ENUMS = {
    plumtab.Newline: {"LF": 0, "CRLF": 1},
    plumtab.DateMode: {"ISO": 0, "RAW": 1},
    plumtab.SharedStringsMode: {"AUTO": 0, "IN_MEMORY": 1, "EXTERNAL": 2},
    plumtab.MergedHandling: {"NONE": 0, "PROPAGATE": 1},
    plumtab.NumberStyle: {"FIXED": 0, "SHORTEST": 1, "DISPLAYED": 2},
    plumtab.Layout: {"AS_STORED": 0, "GRID": 1},
}


@pytest.mark.parametrize("enum", list(ENUMS), ids=lambda e: e.__name__)
def test_enumerations_behave_as_scoped_enums(enum):
    members = ENUMS[enum]
    assert {name: int(member) for name, member in enum.__members__.items()} == members
    for name, value in members.items():
        member = getattr(enum, name)
        assert repr(member) == f"<{enum.__name__}.{name}: {value}>"
        assert str(member) == f"{enum.__name__}.{name}"
        assert member.name == name and member.value == value
        assert enum(value) == member
        assert member != value  # never equal to a plain int
        assert pickle.loads(pickle.dumps(member)) == member
        assert not hasattr(plumtab, name)
    with pytest.raises(TypeError):
        _ = enum(0) < enum(1)  # no ordering


def test_module_docstring_and_registered_names():
    assert plumtab.__doc__ == "Fast XLSX to CSV converter: a native C++ core with Python bindings"
    assert not hasattr(plumtab, "LF") and not hasattr(plumtab, "PROPAGATE")
    assert (
        plumtab.get_sheet_list.__doc__.splitlines()[-1]
        == "Get metadata for all sheets in an XLSX file without reading sheet content"
    )
    assert plumtab.get_visible_sheets.__doc__.strip().endswith(
        "Get metadata for only visible sheets in an XLSX file"
    )


def test_xlsx_error_is_a_runtime_error_with_the_message_unchanged(tmp_path):
    assert issubclass(plumtab.XlsxError, RuntimeError)
    assert plumtab.XlsxError.__module__ == "plumtab"
    missing = str(tmp_path / "missing.xlsx")
    # Callers that catch RuntimeError, as before the class existed, still catch it.
    with pytest.raises(RuntimeError) as error:
        plumtab.read_sheet_to_csv(missing)
    assert isinstance(error.value, plumtab.XlsxError)
    assert str(error.value) == f"XLSX parsing error: ZIP file does not exist: {missing}"
    # Faults of the arguments keep their own types.
    with pytest.raises(TypeError):
        plumtab.read_sheet_to_csv(missing, 1.5)


def test_csv_options_defaults():
    options = plumtab.CsvOptions()
    assert options.sheet_by_name == ""
    assert options.sheet_by_index == -1
    assert options.delimiter == ","
    assert options.newline == plumtab.Newline.LF
    assert options.include_bom is False
    assert options.date_mode == plumtab.DateMode.ISO
    assert options.quote_all is False
    assert options.shared_strings_mode == plumtab.SharedStringsMode.AUTO
    assert options.merged_handling == plumtab.MergedHandling.NONE
    assert options.include_hidden_rows is True
    assert options.include_hidden_columns is True
    assert options.number_style == plumtab.NumberStyle.FIXED
    assert options.max_entries == 10000
    assert options.max_entry_size == 4 << 30
    assert options.max_total_uncompressed == 16 << 30
    assert options.cell_range == ""
    assert options.max_rows == 0
    assert options.layout == plumtab.Layout.AS_STORED


@pytest.mark.parametrize("good", [";", "\t", "|", " ", "\x00"])
def test_delimiter_accepts_single_ascii_characters(good):
    options = plumtab.CsvOptions()
    options.delimiter = good
    assert options.delimiter == good


@pytest.mark.parametrize("bad", ["", ";;", "€", "é", "\x80", '"', "\r", "\n", None])
def test_delimiter_refuses_what_cannot_separate_fields(bad):
    options = plumtab.CsvOptions()
    with pytest.raises(ValueError):
        options.delimiter = bad
    assert options.delimiter == ","


@pytest.mark.parametrize(
    ("field", "value"),
    [
        ("sheet_by_index", 2**31),
        ("sheet_by_index", "1"),
        ("max_entries", -1),
        ("max_entries", 2**32),
        ("max_entry_size", 2**64),
        ("max_total_uncompressed", -5),
        ("newline", 1),
        ("cell_range", 5),
        ("max_rows", "5"),
        ("max_rows", 2.0),
        ("layout", 1),
    ],
)
def test_option_fields_refuse_values_out_of_range_or_of_the_wrong_type(field, value):
    options = plumtab.CsvOptions()
    with pytest.raises(TypeError):
        setattr(options, field, value)


@pytest.mark.parametrize(
    "good", ["", "B3:F100", "f100:b3", "$B$3", "b3:", "3:100", "$100:$3", "B:F", "$A:$xfd"]
)
def test_cell_range_takes_every_form_users_write(good):
    options = plumtab.CsvOptions(cell_range=good)
    assert options.cell_range == good
    assert pickle.loads(pickle.dumps(options)).cell_range == good


@pytest.mark.parametrize(
    "bad", ["Sheet1!A1:B2", "B3:F", "3:", ":", " B3", "A0", "XFE1", "A1048577", "B$", "R1C1"]
)
def test_cell_range_refuses_anything_else_quoting_it(bad):
    options = plumtab.CsvOptions(cell_range="B3")
    expected = f"Invalid cell range '{bad}': expected a form such as B3:F100, B3, B3:, 3:100 or B:F"
    with pytest.raises(ValueError) as error:
        options.cell_range = bad
    assert str(error.value) == expected
    assert options.cell_range == "B3"
    with pytest.raises(ValueError, match="Invalid cell range"):
        plumtab.CsvOptions(cell_range=bad)


def test_max_rows_refuses_a_negative_count():
    options = plumtab.CsvOptions(max_rows=2**64 - 1)
    assert options.max_rows == 2**64 - 1
    with pytest.raises(ValueError, match="max_rows must be 0"):
        options.max_rows = -1
    with pytest.raises(ValueError, match="max_rows must be 0"):
        plumtab.CsvOptions(max_rows=-3)
    assert options.max_rows == 2**64 - 1


def test_sheet_metadata_repr_and_defaults():
    sheet = plumtab.SheetMetadata()
    assert (sheet.name, sheet.sheet_id, sheet.visible, sheet.target) == ("", 0, False, "")
    sheet.name, sheet.sheet_id, sheet.visible = "Q1", 3, True
    assert repr(sheet) == "SheetMetadata(name='Q1', sheet_id=3, visible=True)"
    sheet.visible = False
    assert repr(sheet) == "SheetMetadata(name='Q1', sheet_id=3, visible=False)"


def _options_unlike_the_defaults():
    options = plumtab.CsvOptions()
    options.delimiter = ";"
    options.newline = plumtab.Newline.CRLF
    options.include_bom = True
    options.date_mode = plumtab.DateMode.RAW
    options.quote_all = True
    options.shared_strings_mode = plumtab.SharedStringsMode.EXTERNAL
    options.merged_handling = plumtab.MergedHandling.PROPAGATE
    options.include_hidden_rows = False
    options.include_hidden_columns = False
    options.number_style = plumtab.NumberStyle.SHORTEST
    options.cell_range = "$a$2:D5"
    options.max_rows = 3
    options.layout = plumtab.Layout.GRID
    return options


def test_options_and_metadata_pickle_with_every_field():
    options = _options_unlike_the_defaults()
    options.sheet_by_name = "Données"
    options.sheet_by_index = 4
    options.max_entries = 7
    options.max_entry_size = 8
    options.max_total_uncompressed = 9
    copy = pickle.loads(pickle.dumps(options))
    fields = [name for name in dir(options) if not name.startswith("_")]
    assert len(fields) == 18
    assert [getattr(copy, f) for f in fields] == [getattr(options, f) for f in fields]

    sheet = plumtab.SheetMetadata()
    sheet.name, sheet.sheet_id, sheet.visible, sheet.target = "S", 2, True, "worksheets/s.xml"
    again = pickle.loads(pickle.dumps(sheet))
    assert (again.name, again.sheet_id, again.visible, again.target) == (
        "S",
        2,
        True,
        "worksheets/s.xml",
    )


def test_options_by_keyword_and_a_repr_of_what_differs():
    assert repr(plumtab.CsvOptions()) == "CsvOptions()"
    options = plumtab.CsvOptions(delimiter=";", number_style=plumtab.NumberStyle.SHORTEST)
    assert repr(options) == "CsvOptions(delimiter=';', number_style=NumberStyle.SHORTEST)"
    # Every field by keyword; the repr, evaluated, rebuilds the object.
    unlike = _options_unlike_the_defaults()
    fields = [name for name in dir(unlike) if not name.startswith("_")]
    unlike.sheet_by_name, unlike.max_entries = "Q'1", 7
    every = plumtab.CsvOptions(**{name: getattr(unlike, name) for name in fields})
    again = eval(repr(every), vars(plumtab))
    for copy in (every, again):
        assert [getattr(copy, f) for f in fields] == [getattr(unlike, f) for f in fields]


@pytest.mark.parametrize(
    ("fields", "error", "message"),
    [
        ({"delimeter": ";"}, TypeError, "unexpected keyword argument 'delimeter'"),
        ({"delimiter": ";;"}, ValueError, "delimiter must be a single character"),
        ({"max_entries": -1}, TypeError, None),
        ({"newline": 1}, TypeError, None),
    ],
)
def test_options_by_keyword_are_checked_as_the_fields_are(fields, error, message):
    with pytest.raises(error, match=message):
        plumtab.CsvOptions(**fields)
    with pytest.raises(TypeError):
        plumtab.CsvOptions(";")  # keywords only


@pytest.mark.parametrize("size", [14, 15], ids=["before number_style", "before cell_range"])
def test_options_pickled_before_later_fields_existed_still_load(size):
    options = _options_unlike_the_defaults()
    old_state = options.__getstate__()[:size]
    copy = plumtab.CsvOptions.__new__(plumtab.CsvOptions)
    copy.__setstate__(old_state)
    expected_style = plumtab.NumberStyle.FIXED if size == 14 else options.number_style
    assert copy.number_style == expected_style
    assert (copy.cell_range, copy.max_rows, copy.layout) == ("", 0, plumtab.Layout.AS_STORED)
    assert copy.delimiter == ";" and copy.max_total_uncompressed == options.max_total_uncompressed
    for broken in (old_state[:13], options.__getstate__()[:16], options.__getstate__()[:17]):
        with pytest.raises(RuntimeError, match="Invalid CsvOptions state"):
            plumtab.CsvOptions.__new__(plumtab.CsvOptions).__setstate__(broken)


def test_a_pickled_bad_range_is_refused():
    state = list(_options_unlike_the_defaults().__getstate__())
    state[15] = "Sheet1!A1"
    with pytest.raises(ValueError, match="Invalid cell range 'Sheet1!A1'"):
        plumtab.CsvOptions.__new__(plumtab.CsvOptions).__setstate__(tuple(state))


def _convert_in_worker(path, sheet, options):
    # Runs in another process: the options arrive there by pickling.
    return plumtab.read_sheet_to_csv(path, sheet, options), pickle.dumps(options)


def test_options_shipped_to_a_worker_process_give_the_same_csv(tmp_path):
    path = str(tmp_path / "book.xlsx")
    with xlsxwriter.Workbook(path) as book:
        book.add_worksheet("First").write_string(0, 0, "first")
        sheet = book.add_worksheet("Data")
        date = book.add_format({"num_format": "yyyy-mm-dd"})
        sheet.merge_range("A1:B1", "title")
        sheet.write_row(1, 0, ["a;b", 'q"uote', "two\nlines"])
        sheet.write_number(2, 0, 45351, date)
        sheet.write_row(3, 0, ["hidden row"])
        sheet.set_row(3, None, None, {"hidden": True})
        sheet.write_string(4, 3, "hidden column")
        sheet.set_column("D:D", None, None, {"hidden": True})

    options = _options_unlike_the_defaults()
    options.max_entry_size = 1 << 20
    local = plumtab.read_sheet_to_csv(path, 1, options)
    assert local != plumtab.read_sheet_to_csv(path, 1)

    # A fresh interpreter, so nothing is inherited from this process's memory.
    context = multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(max_workers=1, mp_context=context) as pool:
        remote, state = pool.submit(_convert_in_worker, path, 1, options).result(timeout=120)
    assert remote == local
    assert state == pickle.dumps(options)


def test_every_native_name_is_exported_unchanged():
    public = [name for name in dir(_plumtab) if not name.startswith("_")]
    # The file functions are Python around private native ones; the output-name helpers are
    # Python alone.
    written_in_python = [
        "make_directory_inside",
        "path_inside",
        "unique_file_names",
        "workbook_stem",
        "write_multiple_sheets",
        "write_sheet_to_csv",
    ]
    assert sorted(plumtab.__all__) == sorted(public + written_in_python)
    for name in public:
        assert getattr(plumtab, name) is getattr(_plumtab, name)
    for name in plumtab.__all__:
        assert getattr(plumtab, name).__module__ == "plumtab"


def test_version_is_the_installed_distribution_version():
    assert plumtab.__version__ == importlib.metadata.version("plumtab")
