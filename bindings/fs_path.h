#pragma once

// The path and name argument of the module's functions: FsPath and its pybind11 converter, which
// takes what os.fsencode takes and hands the core the bytes of the path.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace quernix::bindings {

// A file-system path as the core takes it: the bytes of os.fsencode(os.fspath(arg)).
struct FsPath {
    std::string bytes;
};

}  // namespace quernix::bindings

namespace pybind11::detail {

template <>
struct type_caster<quernix::bindings::FsPath> {
    PYBIND11_TYPE_CASTER(quernix::bindings::FsPath,
                         const_name("str | bytes | bytearray | os.PathLike"));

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

    static handle cast(const quernix::bindings::FsPath& path, return_value_policy, handle) {
        return PyBytes_FromStringAndSize(path.bytes.data(),
                                         static_cast<Py_ssize_t>(path.bytes.size()));
    }
};

}  // namespace pybind11::detail
