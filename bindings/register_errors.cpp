// plumtab.XlsxError: what withoutLock (core_call.h) raises for a failure of the core.

#include <pybind11/pybind11.h>

#include "bindings/core_call.h"
#include "bindings/register.h"

namespace py = pybind11;

namespace quernix::bindings {

void register_errors(py::module_& m) {
    py::register_exception<WorkbookError>(m, "XlsxError", PyExc_RuntimeError).doc() =
        "A workbook that cannot be read or converted: its message says why";
}

}  // namespace quernix::bindings
