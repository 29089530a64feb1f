// The listing of a workbook's sheets: SheetMetadata, with its pickling, and the functions that
// return it.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "bindings/core_call.h"
#include "bindings/register.h"
#include "bindings/workbook_argument.h"
#include "core/api/csv_options.h"
#include "core/api/operations.h"
#include "core/api/sheet_metadata.h"

namespace py = pybind11;

namespace quernix::bindings {

// Binds the sheet metadata record and two functions that return such records to Python. Both
// functions take the same steps: settle the options, turn the workbook argument into a source,
// then run the core call inside withoutLock. The record pickles as a plain tuple read back by
// position, so the two pickling lambdas have to change together.
void register_listing(py::module_& m) {
    py::class_<SheetMetadata>(m, "SheetMetadata")
        .def(py::init<>())
        .def_readwrite("name", &SheetMetadata::name)
        .def_readwrite("sheet_id", &SheetMetadata::sheet_id)
        .def_readwrite("visible", &SheetMetadata::visible)
        .def_readwrite("target", &SheetMetadata::target)
        .def("__repr__", [](const SheetMetadata& sheet) { return quernix::toString(sheet); })
        .def(py::pickle(
            [](const SheetMetadata& sheet) {
                // The order here is the pickled format: state[0] is the name and state[3] the
                // target when it is read back.
                return py::make_tuple(sheet.name, sheet.sheet_id, sheet.visible, sheet.target);
            },
            [](const py::tuple& state) {
                // Checked before indexing, so a tuple of three or five items raises RuntimeError.
                if (state.size() != 4) throw std::runtime_error("Invalid SheetMetadata state");
                return SheetMetadata{state[0].cast<std::string>(), state[1].cast<int32_t>(),
                                     state[2].cast<bool>(), state[3].cast<std::string>()};
            }));

    m.def(
        "get_sheet_list",
        [](const WorkbookArgument& workbook, const std::optional<CsvOptions>& options) {
            // None and an omitted argument both give the defaults.
            const CsvOptions copy = options.value_or(CsvOptions());
            // Stays outside withoutLock, because source() may call the file object's Python
            // methods, which need the lock.
            const quernix::WorkbookSource source = workbook.source();
            return withoutLock([&] { return quernix::getSheetList(source, copy); });
        },
        py::arg("xlsx_path"), py::arg("options") = py::none(),
        "Get metadata for all sheets in an XLSX file without reading sheet content");
    m.def(
        "get_visible_sheets",
        [](const WorkbookArgument& workbook, const std::optional<CsvOptions>& options) {
            const CsvOptions copy = options.value_or(CsvOptions());
            const quernix::WorkbookSource source = workbook.source();
            return withoutLock([&] { return quernix::getVisibleSheets(source, copy); });
        },
        py::arg("xlsx_path"), py::arg("options") = py::none(),
        "Get metadata for only visible sheets in an XLSX file");
}

}  // namespace quernix::bindings
