#pragma once

// The workbook argument of the module's functions (`xlsx_path`): WorkbookArgument and its
// pybind11 converter, which takes a path (as FsPath does), a binary file object, or a workbook
// that _hold_workbook read from one. The converter only sorts the argument; a file object is read
// by source(), in the function's body, before the core call.

#include <pybind11/pybind11.h>

#include <optional>

#include "bindings/fs_path.h"
#include "core/api/workbook_source.h"

namespace quernix::bindings {

// A workbook read once from a file object by plumtab._hold_workbook, which every function takes
// in place of the object: for a stream that can be read only once and has to serve several
// calls (the command line's standard input).
struct HeldWorkbook {
    quernix::WorkbookSource source;
};

struct WorkbookArgument {
    std::optional<quernix::WorkbookSource> ready;  // a path or a held workbook
    pybind11::object file;                         // otherwise, a binary file object

    // What the core reads. A file object is read now, with the lock held: through its
    // descriptor from its position when it has one on a regular file, else with read() from its
    // position to its end, gathered in memory up to 64 MiB and beyond that in an unlinked
    // temporary file. A seekable object is left at the position it had.
    quernix::WorkbookSource source() const;
};

// Whether a file object deals in str: an io.TextIOBase, or anything with an `encoding`.
bool isTextStream(pybind11::handle stream);

// Sorts a workbook argument; false for what is neither a path nor a file object. Raises
// TypeError for a text stream, and for bytes that hold an archive instead of naming a file.
bool loadWorkbookArgument(pybind11::handle source, bool convert, WorkbookArgument& argument);

}  // namespace quernix::bindings

namespace pybind11::detail {

template <>
struct type_caster<quernix::bindings::WorkbookArgument> {
    PYBIND11_TYPE_CASTER(quernix::bindings::WorkbookArgument,
                         const_name("str | bytes | bytearray | os.PathLike | BinaryIO"));

    bool load(handle source, bool convert) {
        return quernix::bindings::loadWorkbookArgument(source, convert, value);
    }
};

}  // namespace pybind11::detail
