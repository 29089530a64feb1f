// The Python module: argument and result conversion around the core's public operations, with
// the interpreter lock released for the whole core call. Each area is registered by its own
// register_<area>.cpp (register.h); their shared helpers are in core_call.h, the path argument's
// converter in fs_path.h, the workbook argument's in workbook_argument.h.

#include <pybind11/pybind11.h>

#include "bindings/register.h"

PYBIND11_MODULE(_plumtab, m) {
    using namespace quernix::bindings;

    m.doc() = "Fast XLSX to CSV converter: a native C++ core with Python bindings";

    register_errors(m);
    register_inputs(m);
    register_options(m);
    register_listing(m);
    register_conversion(m);
    register_files(m);
}
