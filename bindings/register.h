#pragma once

// The areas of the Python module, each registered by its register_<area>.cpp. module.cpp calls
// them in the order written here: pybind11 writes a function's signature, and converts its
// default arguments, when the function is registered, so every type a signature names is
// registered first.

#include <pybind11/pybind11.h>

namespace quernix::bindings {

// plumtab.XlsxError, the exception of the core's failures.
void register_errors(pybind11::module_& m);
// A workbook held once from a file object (the workbook argument of every function), and the
// test of a text stream.
void register_inputs(pybind11::module_& m);
// The options' enums and CsvOptions, with its pickling.
void register_options(pybind11::module_& m);
// SheetMetadata, with its pickling, and the functions that list a workbook's sheets.
void register_listing(pybind11::module_& m);
// The functions that return sheets' CSV as str.
void register_conversion(pybind11::module_& m);
// The functions that write sheets' CSV to the outputs the package's file functions open.
void register_files(pybind11::module_& m);

}  // namespace quernix::bindings
