// The writing of sheets' CSV to files: where each sheet goes (OutputTarget), the progress
// callable, and the functions behind the package's file functions (plumtab/_files.py).

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Runs `call` as withoutLock does. When a callback stopped it, raises the callback's error
// instead: progress first, then the first output in order that failed (which is the sheet whose
// failure stopped the call, since the sheets before it ran to their end).
template <typename Call>
auto withCallbacks(Call&& call, ProgressCallback& progress,
                   std::vector<std::unique_ptr<OutputTarget>>& targets) -> decltype(call()) {
    return withoutLockRaisingKept(std::forward<Call>(call), [&] {
        progress.raiseIfFailed();
        for (auto& target : targets) target->raiseIfFailed();
    });
}

}  // namespace

void register_files(py::module_& m) {
    // The file functions of the package call these with each path already opened as a
    // temporary file (a tuple of its descriptor and the target path) or a file object.
    m.def(
        "_write_sheet",
        [](const WorkbookArgument& workbook, const py::object& output,
           const quernix::SheetSelector& sheet, const CsvOptions& options,
           const std::optional<long long>& jobs, const py::object& progress) {
            const CsvOptions copy = options;
            const unsigned threads = jobsOf(jobs);
            ProgressCallback callback(progress);
            std::vector<std::unique_ptr<OutputTarget>> targets;
            targets.push_back(std::make_unique<OutputTarget>(output));
            const quernix::CsvOutput sink = targets[0]->output();
            const quernix::ProgressReport report = callback.report();
            const quernix::WorkbookSource source = workbook.source();
            return withCallbacks(
                [&] {
                    return quernix::writeSheetToCsv(source, sheet, copy, sink, report, threads);
                },
                callback, targets);
        },
        py::arg("xlsx_path"), py::arg("output"), py::arg("sheet"), py::arg("options"),
        py::arg("jobs"), py::arg("progress"));
    m.def(
        "_write_sheets",
        [](const WorkbookArgument& workbook, const std::vector<std::string>& sheetNames,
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
            const quernix::WorkbookSource source = workbook.source();
            return withCallbacks(
                [&] { return quernix::writeMultipleSheets(source, sheets, copy, threads, report); },
                callback, targets);
        },
        py::arg("xlsx_path"), py::arg("sheet_names"), py::arg("outputs"), py::arg("options"),
        py::arg("jobs"), py::arg("progress"));
}

}  // namespace quernix::bindings
