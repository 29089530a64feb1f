// The conversions that return CSV as str: one sheet (by position, by name, or the first) and
// several sheets at once.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/core_call.h"
#include "bindings/register.h"
#include "bindings/workbook_argument.h"
#include "core/api/csv_options.h"
#include "core/api/operations.h"

namespace py = pybind11;

namespace quernix::bindings {
namespace {

// Text as a str; bytes that are not UTF-8 raise UnicodeDecodeError.
py::str decodeUtf8(const std::string& text) {
    // Needs the lock, so callers decode after withoutLock has returned or under their own
    // gil_scoped_acquire.
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    if (decoded == nullptr) throw py::error_already_set();
    // The decoder returned a new reference, which the str takes over; borrowing it would leak one
    // reference per text.
    return py::reinterpret_steal<py::str>(decoded);
}

// CSV text as a str, read and written on up to `jobs` threads without the lock: the str is
// filled from the pieces themselves, not from a joined copy. Called with the lock held; text
// that is not UTF-8 is decoded as one, to raise UnicodeDecodeError where the fault lies.
py::str strOf(quernix::CsvText&& text, unsigned jobs) {
    quernix::CsvText::Shape shape;
    {
        const py::gil_scoped_release release;
        shape = text.shape(jobs);
    }
    if (!shape.utf8) return decodeUtf8(text.join());
    PyObject* made = PyUnicode_New(static_cast<Py_ssize_t>(shape.characters),
                                   static_cast<Py_UCS4>(shape.widest));
    if (made == nullptr) throw py::error_already_set();
    auto str = py::reinterpret_steal<py::str>(made);
    // No other thread can reach the str before it is returned.
    const auto width = static_cast<unsigned>(PyUnicode_KIND(made));
    void* const data = PyUnicode_DATA(made);
    {
        const py::gil_scoped_release release;
        text.widen(data, width, shape, jobs);
    }
    return str;
}

}  // namespace

void register_conversion(py::module_& m) {
    m.def("_abandon_conversions", &abandonConversions,
          "Stop every conversion running or started from now on, in any thread, as Ctrl-C "
          "stops one on the main thread (for a program that is leaving)");
    m.def("_set_chunk_size", &quernix::setChunkSize, py::arg("size"),
          "Set the bytes of a worksheet each thread takes at a time when one sheet is converted "
          "on several threads; returns the size it replaces (for tests)");
    m.def(
        "read_sheet_to_csv",
        [](const WorkbookArgument& workbook, const quernix::SheetSelector& sheet,
           const CsvOptions& options, const std::optional<long long>& jobs) {
            const CsvOptions copy = options;
            const unsigned threads = jobsOf(jobs);
            const quernix::WorkbookSource source = workbook.source();
            return strOf(
                withoutLock([&] { return quernix::readSheetText(source, sheet, copy, threads); }),
                threads);
        },
        py::arg("xlsx_path"), py::arg("sheet") = -1,
        py::arg_v("options", CsvOptions(), "CsvOptions()"), py::kw_only(),
        py::arg("jobs") = py::none(),
        "Convert a worksheet from XLSX to CSV string, on `jobs` threads (one per CPU by "
        "default)");
    m.def(
        "read_sheet_to_csv",
        [](const WorkbookArgument& workbook) {
            const quernix::WorkbookSource source = workbook.source();
            return strOf(withoutLock([&] {
                             return quernix::readSheetText(
                                 source, quernix::SheetSelector(int32_t{-1}), CsvOptions(), 1);
                         }),
                         1);
        },
        py::arg("xlsx_path"), "Convert the first worksheet from XLSX to CSV string");
    m.def(
        "read_specific_sheet",
        [](const WorkbookArgument& workbook, const std::string& sheetName,
           const CsvOptions& options, const std::optional<long long>& jobs) {
            const CsvOptions copy = options;
            const unsigned threads = jobsOf(jobs);
            const quernix::WorkbookSource source = workbook.source();
            return strOf(withoutLock([&] {
                             return quernix::readSheetText(
                                 source, quernix::SheetSelector(sheetName), copy, threads);
                         }),
                         threads);
        },
        py::arg("xlsx_path"), py::arg("sheet_name"),
        py::arg_v("options", CsvOptions(), "CsvOptions()"), py::kw_only(),
        py::arg("jobs") = py::none(),
        "Convert a specific worksheet to CSV by name, on `jobs` threads (one per CPU by "
        "default)");
    m.def(
        "read_multiple_sheets",
        [](const WorkbookArgument& workbook, const std::vector<std::string>& sheetNames,
           const CsvOptions& options, const std::optional<long long>& jobs) {
            const CsvOptions copy = options;
            const unsigned threads = jobsOf(jobs);
            // Each name once, in the order given, which decides the error of a failing call.
            std::vector<std::string> names;
            std::map<std::string, std::size_t> positions;
            for (const std::string& name : sheetNames) {
                if (positions.emplace(name, names.size()).second) names.push_back(name);
            }
            // Each text becomes a str as soon as its sheet is done, so that the texts of all
            // sheets are never held twice at once.
            std::vector<py::object> texts(names.size());
            std::vector<KeptError> errors(names.size());
            const auto takeText = [&](std::size_t index, quernix::CsvText&& text) {
                quernix::CsvText owned = std::move(text);
                py::gil_scoped_acquire lock;
                try {
                    // On this thread alone: the others are converting sheets.
                    texts[index] = strOf(std::move(owned), 1);
                } catch (py::error_already_set& error) {
                    errors[index] = keep(error);
                    throw quernix::ConversionStopped{};
                }
            };
            const quernix::WorkbookSource source = workbook.source();
            withoutLockRaisingKept(
                [&] { quernix::readMultipleSheets(source, names, copy, threads, takeText); },
                [&] {
                    for (KeptError& error : errors) raiseIfKept(error);
                });
            // In byte order of the names.
            py::dict result;
            for (const auto& [name, index] : positions) result[decodeUtf8(name)] = texts[index];
            return result;
        },
        py::arg("xlsx_path"), py::arg("sheet_names"),
        py::arg_v("options", CsvOptions(), "CsvOptions()"), py::kw_only(),
        py::arg("jobs") = py::none(),
        "Convert multiple worksheets to CSV by name, `jobs` at once (one per CPU by default)");
}

}  // namespace quernix::bindings
