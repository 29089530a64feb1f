// plumtab.XlsxError and its subclasses by kind: what withoutLock (core_call.h) raises for a
// failure of the core. The kind travels with the error from the core; no message is read.

#include <pybind11/pybind11.h>

#include <exception>

#include "bindings/core_call.h"
#include "bindings/register.h"

namespace py = pybind11;

namespace quernix::bindings {
namespace {

// The classes, kept for the life of the process (the module holds a reference too).
PyObject* g_xlsxError = nullptr;
PyObject* g_fileNotFound = nullptr;
PyObject* g_sheetNotFound = nullptr;
PyObject* g_limit = nullptr;

PyObject* classFor(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::FILE_NOT_FOUND:
            return g_fileNotFound;
        case ErrorKind::SHEET_NOT_FOUND:
            return g_sheetNotFound;
        case ErrorKind::LIMIT:
            return g_limit;
        case ErrorKind::OTHER:
            break;
    }
    return g_xlsxError;
}

// A new exception class of the module, with `bases` (a class or a tuple of classes).
PyObject* addClass(py::module_& m, const char* name, const char* doc, PyObject* bases) {
    const std::string qualified = m.attr("__name__").cast<std::string>() + "." + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
    if (type == nullptr) throw py::error_already_set();
    m.add_object(name, py::handle(type));
    return type;
}

}  // namespace

void register_errors(py::module_& m) {
    g_xlsxError = addClass(m, "XlsxError",
                           "A workbook that cannot be read or converted: its message says why",
                           PyExc_RuntimeError);
    const py::tuple fileBases =
        py::make_tuple(py::handle(g_xlsxError), py::handle(PyExc_FileNotFoundError));
    g_fileNotFound =
        addClass(m, "XlsxFileNotFoundError", "The workbook does not exist", fileBases.ptr());
    const py::tuple sheetBases =
        py::make_tuple(py::handle(g_xlsxError), py::handle(PyExc_LookupError));
    g_sheetNotFound =
        addClass(m, "SheetNotFoundError", "No sheet of that name, or the index is out of range",
                 sheetBases.ptr());
    g_limit = addClass(m, "XlsxLimitError",
                       "An archive limit (max_entries, max_entry_size, max_total_uncompressed) or "
                       "the output allowance of a sheet was exceeded",
                       g_xlsxError);
    // pybind11's translator type takes the pointer by value.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const WorkbookError& error) {
            PyErr_SetString(classFor(error.kind), error.what());
        }
    });
}

}  // namespace quernix::bindings
