// What the workbook argument (workbook_argument.h) needs registered: a workbook held once from a
// file object, for several calls, and the test of a text stream, which the package's file
// functions apply to their outputs too.

#include <pybind11/pybind11.h>

#include "bindings/register.h"
#include "bindings/workbook_argument.h"

namespace py = pybind11;

namespace quernix::bindings {

void register_inputs(py::module_& m) {
    // Registered for the workbook argument to recognise; it has nothing to call.
    static_cast<void>(py::class_<HeldWorkbook>(m, "_HeldWorkbook",
                                               "A workbook read once from a file object, which "
                                               "every function takes in place of the object"));
    m.def(
        "_hold_workbook",
        [](const WorkbookArgument& workbook) { return HeldWorkbook{workbook.source()}; },
        py::arg("xlsx_path"),
        "Read a workbook from a file object once, for several calls (a path is only kept)");
    m.def(
        "_is_text_stream", [](const py::object& stream) { return isTextStream(stream); },
        py::arg("stream"), "Whether a file object deals in str rather than bytes");
}

}  // namespace quernix::bindings
