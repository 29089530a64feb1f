// The options: the enums of CsvOptions' fields and CsvOptions itself, with the delimiter's
// checks and the pickling of its state.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "bindings/register.h"
#include "core/api/csv_options.h"

namespace py = pybind11;

namespace quernix::bindings {
namespace {

// Builds the Python options class and its enums, and applies the same checks however a value gets
// in: by assignment, constructor keyword or unpickling. The three setters check first and store
// last, so a refused value leaves the old one in place. The constructor reaches them through
// Python's setattr, while unpickling calls them directly. One table of names serves the keywords
// and the repr, but the pickled tuple has its own order. A new field therefore needs an entry in
// the table, a property, and a place in both halves of the pickling.
void setDelimiter(CsvOptions& options, const py::object& value) {
    // Tested before the type, so None raises ValueError where another non-string raises TypeError.
    if (value.is_none()) throw py::value_error("delimiter must be a single character, not None");
    if (!py::isinstance<py::str>(value)) throw py::type_error("delimiter must be a str");
    // UTF-32 gives one element per code point. 'é' therefore has size 1 and is refused below as
    // non-ASCII, not as too long; in UTF-8 it would count as two.
    const auto text = value.cast<std::u32string>();
    if (text.size() != 1) throw py::value_error("delimiter must be a single character");
    const char32_t code = text[0];
    if (code >= 128) throw py::value_error("delimiter must be an ASCII character");
    // CSV itself uses these three for quoting and ending rows, so a field boundary could not be
    // told from them.
    if (code == '"' || code == '\r' || code == '\n')
        throw py::value_error("delimiter cannot be a double quote, carriage return or line feed");
    // Lossless, since the code is below 128 by now.
    options.delimiter = static_cast<char>(code);
}

// The check throws before the assignment, so a malformed range leaves the earlier one standing.
void setCellRange(CsvOptions& options, const std::string& text) {
    checkCellRange(text);  // std::invalid_argument reaches Python as ValueError
    options.cell_range = text;
}

void setMaxRows(CsvOptions& options, const py::int_& value) {
    // Compared as Python integers, before any narrowing, so -1 gets this message instead of a
    // failed conversion to an unsigned type. A number too large for 64 bits passes here and makes
    // the cast below throw, with max_rows unchanged.
    if (value.cast<py::object>() < py::int_(0))
        throw py::value_error("max_rows must be 0 (no limit) or a number of rows");
    options.max_rows = value.cast<uint64_t>();
}

// The fields, in the order the class lists them, the repr shows them and keywords may give
// them.
constexpr const char* kFields[] = {"sheet_by_name",
                                   "sheet_by_index",
                                   "delimiter",
                                   "newline",
                                   "include_bom",
                                   "date_mode",
                                   "quote_all",
                                   "shared_strings_mode",
                                   "merged_handling",
                                   "include_hidden_rows",
                                   "include_hidden_columns",
                                   "number_style",
                                   "max_entries",
                                   "max_entry_size",
                                   "max_total_uncompressed",
                                   "cell_range",
                                   "max_rows",
                                   "layout"};

// An exact, case-sensitive match. It lets optionsFrom report an unknown keyword as a TypeError, as
// Python does for its own functions, before setattr sees the name.
bool isField(const std::string& name) {
    for (const char* field : kFields) {
        if (name == field) return true;
    }
    return false;
}

// Every field given by keyword is set through its property, with the property's own checks.
std::unique_ptr<CsvOptions> optionsFrom(const py::kwargs& fields) {
    // Owned here until it is returned, so a setter that throws halfway through the keywords still
    // frees the object.
    auto options = std::make_unique<CsvOptions>();
    if (fields.empty()) return options;
    // A temporary Python wrapper that does not own the object. The reference policy matters: the
    // default for a raw pointer takes ownership, and the object would then be deleted twice.
    const py::object view = py::cast(options.get(), py::return_value_policy::reference);
    for (const auto& [key, value] : fields) {
        const auto name = key.cast<std::string>();
        if (!isField(name))
            throw py::type_error("CsvOptions() got an unexpected keyword argument '" + name + "'");
        // For example, CsvOptions(delimiter=';') arrives here as view.delimiter = ';' and so runs
        // setDelimiter.
        py::setattr(view, key, value);
    }
    return options;
}

// The fields that differ from the defaults, as keywords that would rebuild the object.
std::string reprOf(const py::object& self) {
    // Calls the object's own type without arguments, so a Python subclass must be constructible
    // that way for its repr to work.
    const py::object defaults = py::type::of(self)();
    std::string text = "CsvOptions(";
    bool first = true;
    for (const char* field : kFields) {
        const py::object value = self.attr(field);
        // Python equality decides, so a field set explicitly to its default value is left out too.
        if (value.equal(defaults.attr(field))) continue;
        // Enum members show as NumberStyle.SHORTEST, other values as Python writes them.
        const bool member = py::hasattr(value, "__members__");
        // With delimiter ';' and max_rows 10 both differing from the defaults, the text grows to
        // "CsvOptions(delimiter=';'" and then gains ", max_rows=10".
        text += (first ? "" : ", ") + std::string(field) + "=" +
                (member ? py::str(value) : py::repr(value)).cast<std::string>();
        // Reached only after a field was written, so skipped fields leave no stray comma.
        first = false;
    }
    return text + ")";
}

}  // namespace

void register_options(py::module_& m) {
    // The enums come before the class because pybind11 writes signatures as members are defined,
    // and names Python types only for what is already registered. Without export_values() the
    // members are reached as Newline.LF, not as module constants.
    py::enum_<CsvOptions::Newline>(m, "Newline")
        .value("LF", CsvOptions::Newline::LF)
        .value("CRLF", CsvOptions::Newline::CRLF);
    py::enum_<CsvOptions::DateMode>(m, "DateMode")
        .value("ISO", CsvOptions::DateMode::ISO)
        .value("RAW", CsvOptions::DateMode::RAW);
    py::enum_<CsvOptions::SharedStringsMode>(m, "SharedStringsMode")
        .value("AUTO", CsvOptions::SharedStringsMode::AUTO)
        .value("IN_MEMORY", CsvOptions::SharedStringsMode::IN_MEMORY)
        .value("EXTERNAL", CsvOptions::SharedStringsMode::EXTERNAL);
    py::enum_<CsvOptions::MergedHandling>(m, "MergedHandling")
        .value("NONE", CsvOptions::MergedHandling::NONE)
        .value("PROPAGATE", CsvOptions::MergedHandling::PROPAGATE);
    py::enum_<CsvOptions::NumberStyle>(m, "NumberStyle")
        .value("FIXED", CsvOptions::NumberStyle::FIXED)
        .value("SHORTEST", CsvOptions::NumberStyle::SHORTEST)
        .value("DISPLAYED", CsvOptions::NumberStyle::DISPLAYED);
    py::enum_<CsvOptions::Layout>(m, "Layout")
        .value("AS_STORED", CsvOptions::Layout::AS_STORED)
        .value("GRID", CsvOptions::Layout::GRID);

    // Property names must match the table above, since the constructor and the repr look them up
    // by name. Fields bound with def_readwrite get only pybind11's type conversion; the delimiter,
    // range and row limit go through their setters.
    py::class_<CsvOptions>(m, "CsvOptions")
        .def(py::init(&optionsFrom))
        .def("__repr__", &reprOf)
        .def_readwrite("sheet_by_name", &CsvOptions::sheet_by_name)
        .def_readwrite("sheet_by_index", &CsvOptions::sheet_by_index)
        .def_property(
            "delimiter",
            [](const CsvOptions& options) { return std::string(1, options.delimiter); },
            &setDelimiter)
        .def_readwrite("newline", &CsvOptions::newline)
        .def_readwrite("include_bom", &CsvOptions::include_bom)
        .def_readwrite("date_mode", &CsvOptions::date_mode)
        .def_readwrite("quote_all", &CsvOptions::quote_all)
        .def_readwrite("shared_strings_mode", &CsvOptions::shared_strings_mode)
        .def_readwrite("merged_handling", &CsvOptions::merged_handling)
        .def_readwrite("include_hidden_rows", &CsvOptions::include_hidden_rows)
        .def_readwrite("include_hidden_columns", &CsvOptions::include_hidden_columns)
        .def_readwrite("number_style", &CsvOptions::number_style)
        .def_readwrite("max_entries", &CsvOptions::max_entries)
        .def_readwrite("max_entry_size", &CsvOptions::max_entry_size)
        .def_readwrite("max_total_uncompressed", &CsvOptions::max_total_uncompressed)
        .def_property(
            "cell_range", [](const CsvOptions& options) { return options.cell_range; },
            &setCellRange,
            "The block of the sheet to write: 'B3:F100', 'B3', 'B3:' (to the end), '3:100' "
            "(rows) or 'B:F' (columns); '' for the whole sheet. Anything else raises "
            "ValueError.")
        .def_property(
            "max_rows", [](const CsvOptions& options) { return options.max_rows; }, &setMaxRows,
            "Rows written at most (0: no limit); the worksheet is read no further than they "
            "need.")
        .def_readwrite("layout", &CsvOptions::layout,
                       "AS_STORED: the rows the file stores, each up to its last cell. GRID: "
                       "every row as wide, rows the file leaves out written empty.")
        .def(py::pickle(
            [](const CsvOptions& o) {
                // The order differs from the table's: number_style follows the first fourteen
                // fields, and the range, row limit and layout come last. Older states are prefixes
                // of this one, so a new field belongs at the end, with its new length accepted
                // below.
                return py::make_tuple(
                    o.sheet_by_name, o.sheet_by_index, std::string(1, o.delimiter), o.newline,
                    o.include_bom, o.date_mode, o.quote_all, o.shared_strings_mode,
                    o.merged_handling, o.include_hidden_rows, o.include_hidden_columns,
                    o.max_entries, o.max_entry_size, o.max_total_uncompressed, o.number_style,
                    o.cell_range, o.max_rows, o.layout);
            },
            [](const py::tuple& state) {
                // Fourteen fields are the state written before number_style existed, fifteen
                // the state before the range, the row limit and the layout.
                if (state.size() != 14 && state.size() != 15 && state.size() != 18)
                    throw std::runtime_error("Invalid CsvOptions state");
                // Starts from the defaults, which the fields missing from a shorter state keep.
                CsvOptions o;
                o.sheet_by_name = state[0].cast<std::string>();
                o.sheet_by_index = state[1].cast<int32_t>();
                // The pickled delimiter is a one-character str, so the property's setter can take
                // it and repeat its checks.
                setDelimiter(o, state[2]);
                o.newline = state[3].cast<CsvOptions::Newline>();
                o.include_bom = state[4].cast<bool>();
                o.date_mode = state[5].cast<CsvOptions::DateMode>();
                o.quote_all = state[6].cast<bool>();
                o.shared_strings_mode = state[7].cast<CsvOptions::SharedStringsMode>();
                o.merged_handling = state[8].cast<CsvOptions::MergedHandling>();
                o.include_hidden_rows = state[9].cast<bool>();
                o.include_hidden_columns = state[10].cast<bool>();
                o.max_entries = state[11].cast<uint32_t>();
                o.max_entry_size = state[12].cast<uint64_t>();
                o.max_total_uncompressed = state[13].cast<uint64_t>();
                // A state of 14 has no index 14 and skips this; states of 15 and 18 both carry it.
                if (state.size() >= 15) o.number_style = state[14].cast<CsvOptions::NumberStyle>();
                // Lengths 16 and 17 were refused above, so indices 15 to 17 are present together
                // or not at all.
                if (state.size() == 18) {
                    // The range and the row limit pass their setters again, so a state altered to
                    // hold a malformed range or a negative limit raises instead of loading.
                    setCellRange(o, state[15].cast<std::string>());
                    setMaxRows(o, state[16].cast<py::int_>());
                    o.layout = state[17].cast<CsvOptions::Layout>();
                }
                return o;
            }));
}

}  // namespace quernix::bindings
