// The workbook argument: sorting it (workbook_argument.h) and reading a file object before the
// core call.

#include "bindings/workbook_argument.h"

#include <pybind11/pybind11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "bindings/core_call.h"
#include "core/api/operations.h"

namespace py = pybind11;

namespace quernix::bindings {
namespace {

// What one read() asks for.
constexpr Py_ssize_t kReadSize = Py_ssize_t{1} << 20;

// A bytes or bytearray argument that begins as a ZIP archive does and names no file is a
// workbook's content passed where its path belongs.
void refuseArchiveBytes(py::handle source) {
    std::string bytes;
    if (PyBytes_Check(source.ptr())) {
        bytes.assign(PyBytes_AS_STRING(source.ptr()),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(source.ptr())));
    } else if (PyByteArray_Check(source.ptr())) {
        bytes.assign(PyByteArray_AS_STRING(source.ptr()),
                     static_cast<std::size_t>(PyByteArray_GET_SIZE(source.ptr())));
    } else {
        return;
    }
    if (bytes.compare(0, 4, "PK\x03\x04", 4) != 0) return;
    struct stat status {};
    const bool namesFile =
        bytes.find('\0') == std::string::npos && ::stat(bytes.c_str(), &status) == 0;
    if (!namesFile)
        throw py::type_error(
            "xlsx_path holds the bytes of a workbook, not a path: pass io.BytesIO(data) to read "
            "a workbook from memory");
}

// The name messages give a file object's workbook: its `name` when that is a str, as a path's
// bytes; else "<stream>".
std::string nameOf(const py::object& file) {
    const py::object name = py::getattr(file, "name", py::none());
    if (!PyUnicode_Check(name.ptr())) return "<stream>";
    const auto encoded = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(name.ptr()));
    if (!encoded) throw py::error_already_set();
    return std::string(PyBytes_AS_STRING(encoded.ptr()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
}

// The object's descriptor when it has one on a regular file; else -1.
int regularFileDescriptor(const py::object& file) {
    if (!py::hasattr(file, "fileno")) return -1;
    int fd = -1;
    try {
        fd = file.attr("fileno")().cast<int>();
    } catch (const py::error_already_set&) {
        return -1;  // io.BytesIO and others say they have none
    } catch (const py::cast_error&) {
        return -1;
    }
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return fd;
}

// The position of a seekable object, to go back to once it has been read; none otherwise.
std::optional<py::object> seekablePosition(const py::object& file) {
    if (!py::hasattr(file, "seek") || !py::hasattr(file, "tell")) return std::nullopt;
    try {
        if (py::hasattr(file, "seekable") && !py::bool_(file.attr("seekable")()))
            return std::nullopt;
        return py::object(file.attr("tell")());
    } catch (const py::error_already_set&) {
        return std::nullopt;
    }
}

// Hands `sink` what read() gives, to the end of the stream. Python errors, signals included,
// raise error_already_set.
void readToEnd(const py::object& file, const quernix::core::ChunkSink& sink) {
    const py::object read = file.attr("read");
    for (;;) {
        // Between pieces, so that Ctrl-C also stops a long stream whose read() is builtin code
        // that returns without running signal handlers.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        py::object piece = read(kReadSize);
        if (PyByteArray_Check(piece.ptr())) {
            const auto size = static_cast<std::size_t>(PyByteArray_GET_SIZE(piece.ptr()));
            if (size == 0) return;
            sink(PyByteArray_AS_STRING(piece.ptr()), size);
            continue;
        }
        if (!PyBytes_Check(piece.ptr())) {
            if (!PyObject_CheckBuffer(piece.ptr())) {
                PyErr_Format(PyExc_TypeError,
                             "read() of the workbook's file object must return bytes, not %.100s",
                             Py_TYPE(piece.ptr())->tp_name);
                throw py::error_already_set();
            }
            piece = py::reinterpret_steal<py::object>(PyBytes_FromObject(piece.ptr()));
            if (!piece) throw py::error_already_set();
        }
        const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(piece.ptr()));
        if (size == 0) return;
        sink(PyBytes_AS_STRING(piece.ptr()), size);
    }
}

quernix::WorkbookSource readFileObject(const py::object& file) {
    std::string name = nameOf(file);
    const int fd = regularFileDescriptor(file);
    if (fd >= 0) {
        // What the object has buffered for writing is in the file before it is read by position.
        if (py::hasattr(file, "flush")) file.attr("flush")();
        // The object's own position: a buffered reader's descriptor is ahead of it.
        const long long offset = py::hasattr(file, "tell")
                                     ? file.attr("tell")().cast<long long>()
                                     : static_cast<long long>(::lseek(fd, 0, SEEK_CUR));
        if (offset < 0) throw py::value_error("tell() of the workbook's file object is negative");
        return withLock([&] {
            return quernix::WorkbookSource::fromDescriptor(fd, static_cast<uint64_t>(offset),
                                                           std::move(name));
        });
    }
    const std::optional<py::object> start = seekablePosition(file);
    KeptError failure;
    const auto read = [&](const quernix::core::ChunkSink& sink) {
        try {
            readToEnd(file, sink);
        } catch (py::error_already_set& error) {
            failure = keep(error);
            throw quernix::ConversionStopped{};
        }
    };
    try {
        quernix::WorkbookSource source =
            withLock([&] { return quernix::WorkbookSource::fromStream(read, std::move(name)); });
        if (start) file.attr("seek")(*start);
        return source;
    } catch (const quernix::ConversionStopped&) {
        raiseIfKept(failure);
        throw std::logic_error("reading a file object stopped without a cause");
    }
}

}  // namespace

bool isTextStream(py::handle stream) {
    // Kept for the life of the process, never released after the interpreter has gone.
    static const py::handle textBase =
        py::object(py::module_::import("io").attr("TextIOBase")).release();
    return py::isinstance(stream, textBase) || py::hasattr(stream, "encoding");
}

bool loadWorkbookArgument(py::handle source, bool convert, WorkbookArgument& argument) {
    refuseArchiveBytes(source);
    py::detail::make_caster<FsPath> path;
    if (path.load(source, convert)) {
        argument.ready = quernix::WorkbookSource(py::detail::cast_op<FsPath&>(path).bytes);
        return true;
    }
    if (py::isinstance<HeldWorkbook>(source)) {
        argument.ready = source.cast<const HeldWorkbook&>().source;
        return true;
    }
    if (!py::hasattr(source, "read")) return false;
    if (isTextStream(source))
        throw py::type_error(
            "xlsx_path is a text-mode file object: open the workbook in binary mode ('rb')");
    argument.file = py::reinterpret_borrow<py::object>(source);
    return true;
}

quernix::WorkbookSource WorkbookArgument::source() const {
    if (ready) return *ready;
    return readFileObject(file);
}

}  // namespace quernix::bindings
