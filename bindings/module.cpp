// The Python module: argument and result conversion around the core's public operations, with
// the interpreter lock released for the whole core call.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/api/csv_options.h"
#include "core/api/operations.h"
#include "core/api/sheet_metadata.h"

namespace py = pybind11;
using quernix::CsvOptions;
using quernix::SheetMetadata;

namespace {

// A file-system path as the core takes it: the bytes of os.fsencode(os.fspath(arg)).
struct FsPath {
    std::string bytes;
};

}  // namespace

namespace pybind11::detail {

template <>
struct type_caster<FsPath> {
    PYBIND11_TYPE_CASTER(FsPath, const_name("str | bytes | bytearray | os.PathLike"));

    bool load(handle source, bool) {
        object path = reinterpret_borrow<object>(source);
        if (!PyUnicode_Check(path.ptr()) && !PyBytes_Check(path.ptr()) &&
            !PyByteArray_Check(path.ptr())) {
            // os.PathLike: __fspath__ gives str or bytes.
            PyObject* fspath = PyOS_FSPath(path.ptr());
            if (fspath == nullptr) {
                PyErr_Clear();
                return false;
            }
            path = reinterpret_steal<object>(fspath);
        }
        if (PyUnicode_Check(path.ptr())) {
            object encoded = reinterpret_steal<object>(PyUnicode_EncodeFSDefault(path.ptr()));
            if (!encoded) {
                PyErr_Clear();
                return false;
            }
            value.bytes.assign(PyBytes_AS_STRING(encoded.ptr()),
                               static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
        } else if (PyBytes_Check(path.ptr())) {
            value.bytes.assign(PyBytes_AS_STRING(path.ptr()),
                               static_cast<std::size_t>(PyBytes_GET_SIZE(path.ptr())));
        } else {
            value.bytes.assign(PyByteArray_AS_STRING(path.ptr()),
                               static_cast<std::size_t>(PyByteArray_GET_SIZE(path.ptr())));
        }
        return true;
    }

    static handle cast(const FsPath& path, return_value_policy, handle) {
        return PyBytes_FromStringAndSize(path.bytes.data(),
                                         static_cast<Py_ssize_t>(path.bytes.size()));
    }
};

}  // namespace pybind11::detail

namespace {

void setDelimiter(CsvOptions& options, const py::object& value) {
    if (value.is_none()) throw py::value_error("delimiter must be a single character, not None");
    if (!py::isinstance<py::str>(value)) throw py::type_error("delimiter must be a str");
    const auto text = value.cast<std::u32string>();
    if (text.size() != 1) throw py::value_error("delimiter must be a single character");
    const char32_t code = text[0];
    if (code >= 128) throw py::value_error("delimiter must be an ASCII character");
    if (code == '"' || code == '\r' || code == '\n')
        throw py::value_error("delimiter cannot be a double quote, carriage return or line feed");
    options.delimiter = static_cast<char>(code);
}

// CSV text as a str; bytes that are not UTF-8 raise UnicodeDecodeError.
py::str decodeUtf8(const std::string& text) {
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

// A failure of a core operation (a bad workbook, an unreadable file), raised in Python as
// plumtab.XlsxError, a RuntimeError.
struct WorkbookError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs the core operation `call` with the interpreter lock released; the lock is taken back
// when it returns or throws.
template <typename Call>
auto withoutLock(Call&& call) -> decltype(call()) {
    py::gil_scoped_release release;
    try {
        return call();
    } catch (const std::runtime_error& error) {
        throw WorkbookError(error.what());
    }
}

// A Python error caught on a converting thread, kept until the call raises it on the caller's.
// Set and cleared with the lock held.
using KeptError = std::unique_ptr<py::error_already_set>;

KeptError keep(py::error_already_set& error) {
    return std::make_unique<py::error_already_set>(std::move(error));
}

// Raises the kept error, if there is one, on the calling thread.
void raiseIfKept(KeptError& kept) {
    if (!kept) return;
    KeptError error = std::move(kept);
    throw py::error_already_set(std::move(*error));
}

// Where one sheet's CSV goes: a file descriptor opened by the caller (given as a tuple of the
// descriptor and the path to name in errors), written without the lock, or a binary file object,
// whose write is called with the lock taken for each piece.
class OutputTarget {
public:
    explicit OutputTarget(const py::object& target) {
        if (py::isinstance<py::tuple>(target)) {
            const auto pair = target.cast<py::tuple>();
            fd_ = pair[0].cast<int>();
            path_ = pair[1];
        } else if (py::hasattr(target, "write")) {
            write_ = target.attr("write");
        } else {
            throw py::type_error(
                "output must be a path or a binary file object with a write method");
        }
    }

    quernix::CsvOutput output() {
        return [this](const char* data, std::size_t size) {
            if (fd_ >= 0) {
                writeToDescriptor(data, size);
            } else {
                writeToObject(data, size);
            }
        };
    }

    // Raises what stopped this output, if anything did.
    void raiseIfFailed() {
        raiseIfKept(error_);
        if (errorNumber_ != 0) {
            errno = errorNumber_;
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path_.ptr());
            throw py::error_already_set();
        }
    }

private:
    void writeToDescriptor(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                errorNumber_ = errno;
                throw quernix::ConversionStopped{};
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    void writeToObject(const char* data, std::size_t size) {
        py::gil_scoped_acquire lock;
        try {
            const py::bytes piece(data, size);
            py::object rest = piece;
            // A raw file may take only part of what it is given, and says how much.
            for (;;) {
                const py::object taken = write_(rest);
                if (taken.is_none()) return;
                const auto count = taken.cast<Py_ssize_t>();
                const Py_ssize_t left = py::len(rest);
                if (count >= left) return;
                if (count < 0) throw py::value_error("write() returned a negative count");
                rest = py::memoryview(rest)[py::slice(count, left, 1)];
            }
        } catch (py::error_already_set& error) {
            error_ = keep(error);
            throw quernix::ConversionStopped{};
        } catch (const py::builtin_exception& error) {
            error.set_error();
            py::error_already_set raised;
            error_ = keep(raised);
            throw quernix::ConversionStopped{};
        }
    }

    int fd_ = -1;
    py::object path_;
    py::object write_;
    KeptError error_;
    int errorNumber_ = 0;
};

// A progress(done, total) callable, called with the lock taken.
class ProgressCallback {
public:
    explicit ProgressCallback(py::object callable) : callable_(std::move(callable)) {
        if (!callable_.is_none() && !PyCallable_Check(callable_.ptr()))
            throw py::type_error("progress must be callable or None");
    }

    quernix::ProgressReport report() {
        if (callable_.is_none()) return {};
        return [this](uint64_t done, uint64_t total) {
            py::gil_scoped_acquire lock;
            try {
                callable_(done, total);
            } catch (py::error_already_set& error) {
                error_ = keep(error);
                throw quernix::ConversionStopped{};
            }
        };
    }

    void raiseIfFailed() { raiseIfKept(error_); }

private:
    py::object callable_;
    KeptError error_;
};

unsigned jobsOf(const std::optional<long long>& jobs) {
    if (!jobs) return 0;
    if (*jobs < 1) throw py::value_error("jobs must be a positive integer or None");
    return static_cast<unsigned>(std::min<long long>(*jobs, 1024));
}

// Runs `call` as withoutLock does. When a callback stopped it, raises the callback's error
// instead: progress first, then the first output in order that failed (which is the sheet whose
// failure stopped the call, since the sheets before it ran to their end).
template <typename Call>
auto withCallbacks(Call&& call, ProgressCallback& progress,
                   std::vector<std::unique_ptr<OutputTarget>>& targets) -> decltype(call()) {
    try {
        return withoutLock(std::forward<Call>(call));
    } catch (const quernix::ConversionStopped&) {
        progress.raiseIfFailed();
        for (auto& target : targets) target->raiseIfFailed();
        throw std::logic_error("conversion stopped without a cause");
    }
}

}  // namespace

PYBIND11_MODULE(_plumtab, m) {
    m.doc() = "Fast XLSX to CSV converter: a native C++ core with Python bindings";

    py::register_exception<WorkbookError>(m, "XlsxError", PyExc_RuntimeError).doc() =
        "A workbook that cannot be read or converted: its message says why";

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

    py::class_<SheetMetadata>(m, "SheetMetadata")
        .def(py::init<>())
        .def_readwrite("name", &SheetMetadata::name)
        .def_readwrite("sheet_id", &SheetMetadata::sheet_id)
        .def_readwrite("visible", &SheetMetadata::visible)
        .def_readwrite("target", &SheetMetadata::target)
        .def("__repr__", [](const SheetMetadata& sheet) { return quernix::toString(sheet); })
        .def(py::pickle(
            [](const SheetMetadata& sheet) {
                return py::make_tuple(sheet.name, sheet.sheet_id, sheet.visible, sheet.target);
            },
            [](const py::tuple& state) {
                if (state.size() != 4) throw std::runtime_error("Invalid SheetMetadata state");
                return SheetMetadata{state[0].cast<std::string>(), state[1].cast<int32_t>(),
                                     state[2].cast<bool>(), state[3].cast<std::string>()};
            }));

    py::class_<CsvOptions>(m, "CsvOptions")
        .def(py::init<>())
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
        .def(py::pickle(
            [](const CsvOptions& o) {
                return py::make_tuple(
                    o.sheet_by_name, o.sheet_by_index, std::string(1, o.delimiter), o.newline,
                    o.include_bom, o.date_mode, o.quote_all, o.shared_strings_mode,
                    o.merged_handling, o.include_hidden_rows, o.include_hidden_columns,
                    o.max_entries, o.max_entry_size, o.max_total_uncompressed, o.number_style);
            },
            [](const py::tuple& state) {
                // Fourteen fields are the state written before number_style existed.
                if (state.size() != 14 && state.size() != 15)
                    throw std::runtime_error("Invalid CsvOptions state");
                CsvOptions o;
                o.sheet_by_name = state[0].cast<std::string>();
                o.sheet_by_index = state[1].cast<int32_t>();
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
                if (state.size() == 15) o.number_style = state[14].cast<CsvOptions::NumberStyle>();
                return o;
            }));

    // The options are copied while the lock is held, so another thread changing the caller's
    // object cannot race with the conversion.
    m.def(
        "read_sheet_to_csv",
        [](const FsPath& path, const quernix::SheetSelector& sheet, const CsvOptions& options) {
            const CsvOptions copy = options;
            return decodeUtf8(
                withoutLock([&] { return quernix::readSheetToCsv(path.bytes, sheet, copy); }));
        },
        py::arg("xlsx_path"), py::arg("sheet") = -1,
        py::arg_v("options", CsvOptions(), "CsvOptions()"),
        "Convert a worksheet from XLSX to CSV string");
    m.def(
        "read_sheet_to_csv",
        [](const FsPath& path) {
            return decodeUtf8(
                withoutLock([&] { return quernix::readFirstSheetToCsv(path.bytes); }));
        },
        py::arg("xlsx_path"), "Convert the first worksheet from XLSX to CSV string");
    m.def(
        "get_sheet_list",
        [](const FsPath& path, const std::optional<CsvOptions>& options) {
            const CsvOptions copy = options.value_or(CsvOptions());
            return withoutLock([&] { return quernix::getSheetList(path.bytes, copy); });
        },
        py::arg("xlsx_path"), py::arg("options") = py::none(),
        "Get metadata for all sheets in an XLSX file without reading sheet content");
    m.def(
        "get_visible_sheets",
        [](const FsPath& path, const std::optional<CsvOptions>& options) {
            const CsvOptions copy = options.value_or(CsvOptions());
            return withoutLock([&] { return quernix::getVisibleSheets(path.bytes, copy); });
        },
        py::arg("xlsx_path"), py::arg("options") = py::none(),
        "Get metadata for only visible sheets in an XLSX file");
    m.def(
        "read_specific_sheet",
        [](const FsPath& path, const std::string& sheetName, const CsvOptions& options) {
            const CsvOptions copy = options;
            return decodeUtf8(withoutLock(
                [&] { return quernix::readSpecificSheet(path.bytes, sheetName, copy); }));
        },
        py::arg("xlsx_path"), py::arg("sheet_name"),
        py::arg_v("options", CsvOptions(), "CsvOptions()"),
        "Convert a specific worksheet to CSV by name");
    m.def(
        "read_multiple_sheets",
        [](const FsPath& path, const std::vector<std::string>& sheetNames,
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
            try {
                withoutLock([&] {
                    quernix::readMultipleSheets(path.bytes, names, copy, threads,
                                                [&](std::size_t index, std::string&& text) {
                                                    const std::string owned = std::move(text);
                                                    py::gil_scoped_acquire lock;
                                                    try {
                                                        texts[index] = decodeUtf8(owned);
                                                    } catch (py::error_already_set& error) {
                                                        errors[index] = keep(error);
                                                        throw quernix::ConversionStopped{};
                                                    }
                                                });
                });
            } catch (const quernix::ConversionStopped&) {
                for (KeptError& error : errors) raiseIfKept(error);
                throw std::logic_error("conversion stopped without a cause");
            }
            // In byte order of the names.
            py::dict result;
            for (const auto& [name, index] : positions) result[decodeUtf8(name)] = texts[index];
            return result;
        },
        py::arg("xlsx_path"), py::arg("sheet_names"),
        py::arg_v("options", CsvOptions(), "CsvOptions()"), py::kw_only(),
        py::arg("jobs") = py::none(),
        "Convert multiple worksheets to CSV by name, `jobs` at once (one per CPU by default)");
    // The file functions of the package call these with each path already opened as a
    // temporary file (a tuple of its descriptor and the target path) or a file object.
    m.def(
        "_write_sheet",
        [](const FsPath& path, const py::object& output, const quernix::SheetSelector& sheet,
           const CsvOptions& options, const py::object& progress) {
            const CsvOptions copy = options;
            ProgressCallback callback(progress);
            std::vector<std::unique_ptr<OutputTarget>> targets;
            targets.push_back(std::make_unique<OutputTarget>(output));
            const quernix::CsvOutput sink = targets[0]->output();
            const quernix::ProgressReport report = callback.report();
            return withCallbacks(
                [&] { return quernix::writeSheetToCsv(path.bytes, sheet, copy, sink, report); },
                callback, targets);
        },
        py::arg("xlsx_path"), py::arg("output"), py::arg("sheet"), py::arg("options"),
        py::arg("progress"));
    m.def(
        "_write_sheets",
        [](const FsPath& path, const std::vector<std::string>& sheetNames,
           const std::vector<py::object>& outputs, const CsvOptions& options,
           const std::optional<long long>& jobs, const py::object& progress) {
            if (sheetNames.size() != outputs.size())
                throw py::value_error("one output per sheet name");
            const CsvOptions copy = options;
            const unsigned threads = jobsOf(jobs);
            ProgressCallback callback(progress);
            std::vector<std::unique_ptr<OutputTarget>> targets;
            std::vector<quernix::SheetOutput> sheets;
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                targets.push_back(std::make_unique<OutputTarget>(outputs[i]));
                sheets.push_back({sheetNames[i], targets.back()->output()});
            }
            const quernix::ProgressReport report = callback.report();
            return withCallbacks(
                [&] {
                    return quernix::writeMultipleSheets(path.bytes, sheets, copy, threads, report);
                },
                callback, targets);
        },
        py::arg("xlsx_path"), py::arg("sheet_names"), py::arg("outputs"), py::arg("options"),
        py::arg("jobs"), py::arg("progress"));
}
